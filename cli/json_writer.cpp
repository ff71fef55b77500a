#include "cli/json_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace {

// Length of the UTF-8 sequence that starts at text[at], or 0 when the bytes there are not one.
size_t Utf8SequenceLength(std::string_view text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    size_t length = 0;
    unsigned int minimum = 0;
    unsigned int point = 0;
    if (lead < 0x80) {
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, minimum = 0x80, point = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, minimum = 0x800, point = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, minimum = 0x10000, point = lead & 0x07;
    } else {
        return 0;
    }
    if (at + length > text.size()) {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            return 0;
        }
        point = point << 6 | (byte(at + i) & 0x3F);
    }
    // Overlong forms, UTF-16 surrogates and values past Unicode are not UTF-8 (RFC 3629 section 3).
    const bool valid = point >= minimum && point <= 0x10FFFF && !(point >= 0xD800 && point <= 0xDFFF);
    return valid ? length : 0;
}

// Bytes that need no escape: printable ASCII other than the quote and the backslash.
constexpr std::array<bool, 256> kPlain = [] {
    std::array<bool, 256> plain{};
    for (int byte = 0x20; byte < 0x7F; ++byte) {
        plain[byte] = byte != '"' && byte != '\\';
    }
    return plain;
}();

// How many bytes at the start of text need no escape.
size_t PlainLength(std::string_view text) {
    size_t length = 0;
    while (length < text.size() && kPlain[static_cast<unsigned char>(text[length])]) {
        ++length;
    }
    return length;
}

// The \u escape of a code point below 0x100.
std::string_view EscapeOf(unsigned int codePoint, char (&escape)[8]) {
    std::snprintf(escape, sizeof escape, "\\u%04x", codePoint);
    return {escape, 6};
}

}  // namespace

// A value or key inside an open object or array follows its predecessor after a comma.
void JsonWriter::BeforeValue() {
    if (m_needsComma) {
        Put(',');
    }
}

// The storage only grows, so that a document flushed in pieces is built in the same bytes each time.
void JsonWriter::Grow(size_t bytes) {
    m_text.resize(std::max(m_text.size() * 2, m_used + bytes + 4 * kShortText));
}

void JsonWriter::Put(char c) {
    *Room(1) = c;
    ++m_used;
}

void JsonWriter::Put(std::string_view text) {
    std::memcpy(Room(text.size()), text.data(), text.size());
    m_used += text.size();
}

// After a value: the next one in the same object or array needs a comma.
JsonWriter& JsonWriter::AfterValue() {
    m_needsComma = m_depth > 0;
    return *this;
}

JsonWriter& JsonWriter::Open(char bracket) {
    BeforeValue();
    Put(bracket);
    ++m_depth;
    m_needsComma = false;
    return *this;
}

JsonWriter& JsonWriter::Close(char bracket) {
    Put(bracket);
    --m_depth;
    return AfterValue();
}

JsonWriter& JsonWriter::BeginObject() {
    return Open('{');
}

JsonWriter& JsonWriter::EndObject() {
    return Close('}');
}

JsonWriter& JsonWriter::BeginArray() {
    return Open('[');
}

JsonWriter& JsonWriter::EndArray() {
    return Close(']');
}

JsonWriter& JsonWriter::Key(std::string_view name) {
    AppendQuoted(name, ':');
    m_needsComma = false;  // the value follows the colon directly
    return *this;
}

JsonWriter& JsonWriter::String(std::string_view text) {
    AppendQuoted(text, '\0');
    return AfterValue();
}

// The separator before, the quoted text and trail (unless NUL): most names and addresses need no escape
// and are short, and are copied as they are checked, straight into the text.
void JsonWriter::AppendQuoted(std::string_view text, char trail) {
    if (text.size() <= kShortText) {
        char* const start = Room(text.size() + 4);
        char* out = start;
        if (m_needsComma) {
            *out++ = ',';
        }
        *out++ = '"';
        size_t at = 0;
        while (at < text.size() && kPlain[static_cast<unsigned char>(text[at])]) {
            *out++ = text[at++];
        }
        if (at == text.size()) {
            *out++ = '"';
            if (trail != '\0') {
                *out++ = trail;
            }
            m_used += static_cast<size_t>(out - start);
            return;
        }
    }
    BeforeValue();  // a long text, or one with a byte to escape: what was copied above is written over
    AppendEscaped(text);
    if (trail != '\0') {
        Put(trail);
    }
}

void JsonWriter::AppendEscaped(std::string_view text) {
    Put('"');
    char escape[8];
    for (size_t at = 0; at < text.size();) {
        const size_t run = PlainLength(text.substr(at));
        if (run > 0) {  // a run of plain bytes in one append
            Put(text.substr(at, run));
            at += run;
            continue;
        }
        const unsigned char byte = static_cast<unsigned char>(text[at]);
        const size_t length = Utf8SequenceLength(text, at);
        if (length == 0) {
            Put(EscapeOf(byte, escape));  // not UTF-8: the byte's own value as a code point
            ++at;
        } else if (byte == '"' || byte == '\\') {
            Put('\\');
            Put(static_cast<char>(byte));
            ++at;
        } else if (byte < 0x20 || byte == 0x7F) {
            static const char* const kShort[] = {"\\b", "\\t", "\\n", nullptr, "\\f", "\\r"};
            const char* shortForm = byte >= 8 && byte <= 13 ? kShort[byte - 8] : nullptr;
            Put(shortForm ? std::string_view(shortForm) : EscapeOf(byte, escape));
            ++at;
        } else {
            Put(text.substr(at, length));
            at += length;
        }
    }
    Put('"');
}

JsonWriter& JsonWriter::Number(long long value) {
    BeforeValue();
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, value);
    Put(std::string_view(digits, static_cast<size_t>(written.ptr - digits)));
    return AfterValue();
}

JsonWriter& JsonWriter::Fraction(double value) {
    BeforeValue();
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", value);
    Put(text);
    return AfterValue();
}

JsonWriter& JsonWriter::Bool(bool value) {
    BeforeValue();
    Put(value ? "true" : "false");
    return AfterValue();
}

void JsonWriter::Flush(std::FILE* out) {
    std::fwrite(m_text.data(), 1, m_used, out);
    m_used = 0;
}

JsonWriter& JsonWriter::Null() {
    BeforeValue();
    Put("null");
    return AfterValue();
}
