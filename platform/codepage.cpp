#include "platform/codepage.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>

#include "platform/cstring.h"

namespace {

bool SameCharset(const std::string& a, const std::string& b) {
    auto norm = [](const std::string& name) {
        std::string out;
        for (char c : name) {
            if (c != '-' && c != '_') {
                out += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
            }
        }
        return out;
    };
    return norm(a) == norm(b);
}

// One pass of iconv over the whole text; unconvertible input bytes are replaced one at a time.
std::string Iconv(iconv_t cd, std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 2 + 8);
    char buffer[1024];
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    while (inLeft > 0) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        const size_t n = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, static_cast<size_t>(outPtr - buffer));
        if (n != static_cast<size_t>(-1) || errno == E2BIG) {
            continue;
        }
        out += '?';  // EILSEQ or a sequence cut off at the end (EINVAL)
        ++in;
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    iconv(cd, nullptr, nullptr, &outPtr, &outLeft);  // the shift back to the initial state, if any
    out.append(buffer, static_cast<size_t>(outPtr - buffer));
    return out;
}

}  // namespace

std::string CodePageCharset(UINT codePage) {
    if (codePage == CP_ACP) {
        codePage = GetAnsiCodePage();
    }
    switch (codePage) {
        case CP_ACP:
            return nl_langinfo(CODESET);
        case CP_GBK:
            return "CP936";
        case CP_UTF8:
            return "UTF-8";
        case 1200:
            return "UTF-16LE";
        default:
            return "CP" + std::to_string(codePage);
    }
}

std::string ConvertCodePage(std::string_view text, UINT fromCodePage, UINT toCodePage) {
    const std::string from = CodePageCharset(fromCodePage);
    const std::string to = CodePageCharset(toCodePage);
    if (text.empty() || SameCharset(from, to)) {
        return std::string(text);
    }
    // glibc puts "?" for a character the target lacks when asked to transliterate.
    const iconv_t cd = iconv_open((to + "//TRANSLIT").c_str(), from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return std::string(text);  // an unknown character set: the bytes go on unchanged
    }
    std::string out = Iconv(cd, text);
    iconv_close(cd);
    return out;
}
