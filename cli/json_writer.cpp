#include "cli/json_writer.h"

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

void AppendEscape(std::string& out, unsigned int codePoint) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04x", codePoint);
    out += escape;
}

}  // namespace

// A value or key inside an open object or array follows its predecessor after a comma.
void JsonWriter::BeforeValue() {
    if (m_needsComma) {
        m_text += ',';
    }
}

// After a value: the next one in the same object or array needs a comma.
JsonWriter& JsonWriter::AfterValue() {
    m_needsComma = m_depth > 0;
    return *this;
}

JsonWriter& JsonWriter::Open(char bracket) {
    BeforeValue();
    m_text += bracket;
    ++m_depth;
    m_needsComma = false;
    return *this;
}

JsonWriter& JsonWriter::Close(char bracket) {
    m_text += bracket;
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
// and are short, and go out in one append.
void JsonWriter::AppendQuoted(std::string_view text, char trail) {
    char piece[kShortText + 4];
    if (text.size() > kShortText || PlainLength(text) != text.size()) {
        BeforeValue();
        AppendEscaped(text);
        if (trail != '\0') {
            m_text += trail;
        }
        return;
    }
    size_t length = 0;
    if (m_needsComma) {
        piece[length++] = ',';
    }
    piece[length++] = '"';
    std::memcpy(piece + length, text.data(), text.size());
    length += text.size();
    piece[length++] = '"';
    if (trail != '\0') {
        piece[length++] = trail;
    }
    m_text.append(piece, length);
}

void JsonWriter::AppendEscaped(std::string_view text) {
    m_text += '"';
    for (size_t at = 0; at < text.size();) {
        const size_t run = PlainLength(text.substr(at));
        if (run > 0) {  // a run of plain bytes in one append
            m_text.append(text.substr(at, run));
            at += run;
            continue;
        }
        const unsigned char byte = static_cast<unsigned char>(text[at]);
        const size_t length = Utf8SequenceLength(text, at);
        if (length == 0) {
            AppendEscape(m_text, byte);  // not UTF-8: the byte's own value as a code point
            ++at;
        } else if (byte == '"' || byte == '\\') {
            m_text += '\\';
            m_text += static_cast<char>(byte);
            ++at;
        } else if (byte < 0x20 || byte == 0x7F) {
            static const char* const kShort[] = {"\\b", "\\t", "\\n", nullptr, "\\f", "\\r"};
            const char* shortForm = byte >= 8 && byte <= 13 ? kShort[byte - 8] : nullptr;
            shortForm ? (void)(m_text += shortForm) : AppendEscape(m_text, byte);
            ++at;
        } else {
            m_text.append(text.substr(at, length));
            at += length;
        }
    }
    m_text += '"';
}

JsonWriter& JsonWriter::Number(long long value) {
    BeforeValue();
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, value);
    m_text.append(digits, written.ptr);
    return AfterValue();
}

JsonWriter& JsonWriter::Fraction(double value) {
    BeforeValue();
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", value);
    m_text += text;
    return AfterValue();
}

JsonWriter& JsonWriter::Bool(bool value) {
    BeforeValue();
    m_text += value ? "true" : "false";
    return AfterValue();
}

void JsonWriter::Flush(std::FILE* out) {
    std::fwrite(m_text.data(), 1, m_text.size(), out);
    m_text.clear();
}

JsonWriter& JsonWriter::Null() {
    BeforeValue();
    m_text += "null";
    return AfterValue();
}
