#include "dns/idna.h"

#include <dlfcn.h>
#include <iconv.h>
#include <idn2.h>
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/codepage.h"

namespace {

// Nontransitional UTS #46 processing (RFC 5895's mapping, as browsers and resolvers do it today), the
// input normalised to NFC first. Not IDN2_USE_STD3_ASCII_RULES: libidn2 2.3 drops the characters that
// rule disallows instead of refusing them, so the host name rule is kept here instead.
constexpr int kIdnaFlags = IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT;

// libidn2 is opened when the first name that is not plain ASCII is converted: with its Unicode tables it
// is a tenth of the memory a send to an ASCII domain needs, which it never uses.
#define KESTRANO_IDN2_FUNCTIONS(X) X(idn2_lookup_u8) X(idn2_to_unicode_8z8z) X(idn2_strerror) X(idn2_free)

struct Idn2 {
#define KESTRANO_IDN2_POINTER(name) decltype(&::name) name = nullptr;
    KESTRANO_IDN2_FUNCTIONS(KESTRANO_IDN2_POINTER)
#undef KESTRANO_IDN2_POINTER
};

const Idn2* OpenIdn2() {
    static const Idn2* const opened = []() -> const Idn2* {
        void* library = dlopen("libidn2.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            return nullptr;
        }
        static Idn2 functions;
        bool complete = true;
#define KESTRANO_IDN2_BIND(name)                                                 \
    functions.name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name)); \
    complete = complete && functions.name;
        KESTRANO_IDN2_FUNCTIONS(KESTRANO_IDN2_BIND)
#undef KESTRANO_IDN2_BIND
        return complete ? &functions : nullptr;
    }();
    return opened;
}

constexpr const char* kNoIdn2 =
    "international domain names need libidn2 (libidn2.so.0), which cannot be loaded";

struct IdnFree {
    void operator()(void* p) const {
        if (p) {
            OpenIdn2()->idn2_free(p);  // only what the library gave, so it is open
        }
    }
};
using IdnText = std::unique_ptr<char, IdnFree>;

// text from one character set to another; false when a byte sequence is no character of the source or
// a character has no place in the target: nothing is replaced or guessed.
bool ConvertStrictly(std::string_view text, const std::string& from, const std::string& to,
                     std::string* out) {
    const iconv_t cd = ::iconv_open(to.c_str(), from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return false;
    }
    out->clear();
    char buffer[256];
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    bool ok = true;
    while (ok && inLeft > 0) {
        char* at = buffer;
        size_t outLeft = sizeof buffer;
        ok = ::iconv(cd, &in, &inLeft, &at, &outLeft) != static_cast<size_t>(-1) || errno == E2BIG;
        out->append(buffer, static_cast<size_t>(at - buffer));
    }
    ::iconv_close(cd);
    return ok;
}

std::string Charset() {
    return CodePageCharset(CP_ACP);
}

std::string NotOfTheCodePage(std::string_view text) {
    return "\"" + std::string(text) + "\" is not text of this locale's character set (" + Charset() + ")";
}

bool IsHostNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// RFC 1123 section 2.1 and RFC 5891 section 4.2.3.1: letters, digits, hyphens, and the dots between labels.
std::string WhyNotHostCharacters(std::string_view text, const char* how) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x80 && !IsHostNameCharacter(c)) {
            return std::string("it holds \"") + c + "\"" + how +
                   ", and a host name holds only letters, digits, hyphens and dots";
        }
    }
    return "";
}

// An empty label anywhere but after a final dot (the root).
bool HasEmptyLabel(std::string_view ascii) {
    const std::string_view inner =
        ascii.empty() || ascii.back() != '.' ? ascii : ascii.substr(0, ascii.size() - 1);
    return inner.empty() || inner.front() == '.' || inner.back() == '.' ||
           inner.find("..") != std::string_view::npos;
}

// The A-label form of a UTF-8 domain; false with why (a reason that names no domain).
bool Utf8DomainToAscii(std::string_view utf8, std::string* ascii, std::string* why) {
    if (IsAsciiText(utf8)) {
        *ascii = std::string(utf8);
        return true;
    }
    if (!(*why = WhyNotHostCharacters(utf8, "")).empty()) {
        return false;
    }
    const Idn2* idn2 = OpenIdn2();
    if (!idn2) {
        *why = kNoIdn2;
        return false;
    }
    char* found = nullptr;
    const std::string text(utf8);
    const int rc = idn2->idn2_lookup_u8(reinterpret_cast<const uint8_t*>(text.c_str()),
                                        reinterpret_cast<uint8_t**>(&found), kIdnaFlags);
    const IdnText owned(found);
    if (rc != IDN2_OK || !found) {
        *why = idn2->idn2_strerror(rc);
        return false;
    }
    // The mapping may make one of them out of another character (a full-width "＿" is "_").
    if (!(*why = WhyNotHostCharacters(found, " once mapped")).empty()) {
        return false;
    }
    if (HasEmptyLabel(found)) {
        *why = "it has an empty label";
        return false;
    }
    *ascii = found;
    return true;
}

bool HasALabel(std::string_view domain) {
    for (size_t start = 0; start < domain.size();) {
        if (domain.size() - start >= 4 && ::strncasecmp(domain.data() + start, "xn--", 4) == 0) {
            return true;
        }
        const size_t dot = domain.find('.', start);
        start = dot == std::string_view::npos ? domain.size() : dot + 1;
    }
    return false;
}

std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return lower;
}

}  // namespace

bool IsAsciiText(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool DomainToAscii(std::string_view domain, std::string* ascii, std::string* error) {
    if (IsAsciiText(domain)) {
        *ascii = std::string(domain);
        return true;
    }
    std::string utf8, why;
    if (!ConvertStrictly(domain, Charset(), "UTF-8", &utf8)) {
        *error = NotOfTheCodePage(domain);
        return false;
    }
    if (!Utf8DomainToAscii(utf8, ascii, &why)) {
        *error = "\"" + std::string(domain) + "\" is not a valid domain name: " + why;
        return false;
    }
    return true;
}

std::string DomainToUnicode(std::string_view asciiDomain, bool utf8) {
    const std::string given(asciiDomain);
    if (!IsAsciiText(asciiDomain) || !HasALabel(asciiDomain)) {
        return given;
    }
    const Idn2* idn2 = OpenIdn2();
    if (!idn2) {
        return given;
    }
    char* found = nullptr;
    const int rc = idn2->idn2_to_unicode_8z8z(given.c_str(), &found, 0);
    const IdnText decoded(found);
    std::string again, why, shown;
    // Shown only when it is a valid name whose A-labels are these: nothing else passes for it.
    if (rc != IDN2_OK || !found || !Utf8DomainToAscii(found, &again, &why) || again != Lower(given)) {
        return given;
    }
    if (utf8) {
        return found;
    }
    return ConvertStrictly(found, "UTF-8", Charset(), &shown) ? shown : given;
}

bool EnvelopeAddress(std::string_view address, bool smtpUtf8, std::string* envelope, std::string* error) {
    if (IsAsciiText(address)) {
        *envelope = std::string(address);
        return true;
    }
    std::string utf8, domain, why;
    if (!ConvertStrictly(address, Charset(), "UTF-8", &utf8)) {
        *error = NotOfTheCodePage(address);
        return false;
    }
    const size_t at = utf8.find('@');  // in UTF-8 no byte of another character is an "@"
    const std::string_view local = std::string_view(utf8).substr(0, at);
    if (!IsAsciiText(local) && !smtpUtf8) {
        *error = "the local part of \"" + std::string(address) +
                 "\" is not ASCII: it needs SMTPUTF8 (RFC 6531), which this delivery does not use";
        return false;
    }
    if (at == std::string::npos) {
        *envelope = utf8;
        return true;
    }
    if (!Utf8DomainToAscii(std::string_view(utf8).substr(at + 1), &domain, &why)) {
        *error = "the domain of \"" + std::string(address) + "\" is not a valid domain name: " + why;
        return false;
    }
    *envelope = std::string(local) + "@" + domain;
    return true;
}
