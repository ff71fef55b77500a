/*
 * Encodes a text body as quoted-printable or Base64 without holding the whole result, and picks
 * between the two by counting 8-bit bytes. The encoders turn the text's line breaks into CR LF and
 * put their output into a ChunkedOutput, which hands it to the caller's function in pieces. Once
 * that function returns false, nothing more is handed out and the encoders' loops stop early. The
 * closing Flush in EncodeText sends the remainder and gives the result of the whole run.
 */
#include "mail/text_encoding.h"

#include <strings.h>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "mail/base64.h"
#include "platform/codepage.h"

namespace {

constexpr size_t kChunkBytes = 64 * 1024;
constexpr int kQuotedLineLimit = 76;     // RFC 2045 section 6.7, rule 5, the soft break's "=" included
constexpr size_t kBase64LineBytes = 57;  // input of one 76-character line (section 6.8)

// The encoded text gathered and handed out in chunks.
class ChunkedOutput {
  public:
    explicit ChunkedOutput(const std::function<bool(std::string_view)>& out) : m_out(out) {
        // Put appends before it tests the size, so a chunk can pass kChunkBytes: by up to 2 bytes
        // with 3-byte quoted-printable tokens, which the reserve covers, and by more with a Base64
        // line, when the string grows.
        m_chunk.reserve(kChunkBytes + 8);
    }
    void Put(std::string_view bytes) {
        m_chunk += bytes;
        if (m_chunk.size() >= kChunkBytes) {
            Flush();
        }
    }
    // A failure sticks: m_ok never returns to true, and later text is dropped without calling
    // m_out again.
    bool Flush() {
        if (m_ok && !m_chunk.empty()) {
            m_ok = m_out(m_chunk);
        }
        m_chunk.clear();
        return m_ok;
    }
    bool Ok() const { return m_ok; }

  private:
    const std::function<bool(std::string_view)>& m_out;
    std::string m_chunk;
    bool m_ok = true;
};

bool IsLineBreak(char c) {
    return c == '\r' || c == '\n';
}

// The position after the line break at pos: a CR LF pair counts as one.
size_t PastLineBreak(std::string_view text, size_t pos) {
    // text[pos] must be a CR or LF. CR CR LF counts as two breaks, the lone CR and then the pair.
    return text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n' ? pos + 2 : pos + 1;
}

class QuotedPrintable {
  public:
    explicit QuotedPrintable(ChunkedOutput& out) : m_out(out) {}

    // A blank before a line break or the end must be encoded: transports may strip it (rule 3).
    void Byte(unsigned char c, bool lastOfLine) {
        // "a =" at the end of the text comes out as "a =3D", but "a " as "a=20".
        const bool literal = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !lastOfLine);
        if (literal) {
            const char one = static_cast<char>(c);
            Token(std::string_view(&one, 1));
            return;
        }
        static const char kHex[] = "0123456789ABCDEF";
        const char escaped[3] = {'=', kHex[c >> 4], kHex[c & 15]};
        Token(std::string_view(escaped, 3));
    }
    void LineBreak() {
        m_out.Put("\r\n");
        m_column = 0;
    }

  private:
    void Token(std::string_view token) {
        // With 73 characters on the line, a 3-character escape would make 76, over the 75 allowed,
        // so the soft break goes first. Tokens arrive whole, so an escape is never split across
        // lines.
        if (m_column + static_cast<int>(token.size()) > kQuotedLineLimit - 1) {
            m_out.Put("=\r\n");  // a soft line break, leaving room for its "="
            m_column = 0;
        }
        m_out.Put(token);
        m_column += static_cast<int>(token.size());
    }

    ChunkedOutput& m_out;
    int m_column = 0;
};

void EncodeQuotedPrintable(std::string_view text, bool lineBreakAfter, ChunkedOutput& out) {
    QuotedPrintable encoder(out);
    for (size_t pos = 0; pos < text.size() && out.Ok();) {
        if (IsLineBreak(text[pos])) {
            encoder.LineBreak();
            pos = PastLineBreak(text, pos);
            continue;
        }
        const bool lastOfLine = pos + 1 == text.size() || IsLineBreak(text[pos + 1]);
        encoder.Byte(static_cast<unsigned char>(text[pos]), lastOfLine);
        ++pos;
    }
    if (lineBreakAfter) {
        encoder.LineBreak();
    }
}

// Regroups input of any length into 57-byte groups, one per output line. As 57 is a multiple of 3,
// "=" padding can occur only in the last line, which Finish must write.
class Base64Lines {
  public:
    explicit Base64Lines(ChunkedOutput& out) : m_out(out) {}

    void Put(std::string_view bytes) {
        while (!bytes.empty()) {
            const size_t take = std::min(kBase64LineBytes - m_held, bytes.size());
            std::memcpy(m_group + m_held, bytes.data(), take);
            m_held += take;
            bytes.remove_prefix(take);
            if (m_held == kBase64LineBytes) {
                Line();
            }
        }
    }
    void Finish() {
        if (m_held > 0) {
            Line();
        }
    }

  private:
    void Line() {
        // The break goes before each line but the first, so none follows the last, even when the
        // input fills its final group exactly.
        if (!m_first) {
            m_out.Put("\r\n");
        }
        m_first = false;
        char line[76];
        m_out.Put(std::string_view(line, CBase64::EncodeTo(m_group, m_held, line)));
        m_held = 0;
    }

    ChunkedOutput& m_out;
    unsigned char m_group[kBase64LineBytes];
    size_t m_held = 0;
    bool m_first = true;
};

void EncodeBase64(std::string_view text, bool lineBreakAfter, ChunkedOutput& out) {
    Base64Lines lines(out);
    for (size_t pos = 0; pos < text.size() && out.Ok();) {
        size_t end = pos;
        while (end < text.size() && !IsLineBreak(text[end])) {
            ++end;
        }
        // Line breaks are content in Base64, so they are made CR LF before encoding: "a", LF, "b"
        // is encoded as the four bytes a, CR, LF, b.
        lines.Put(text.substr(pos, end - pos));
        if (end == text.size()) {
            break;
        }
        lines.Put("\r\n");
        pos = PastLineBreak(text, end);
    }
    if (lineBreakAfter) {
        lines.Put("\r\n");
    }
    lines.Finish();
}

// The count of bytes of 0x80 or above, eight at a time in the lanes of a word, so that a large body
// costs a fraction of its sending.
size_t CountEightBitBytes(std::string_view text) {
    constexpr std::uint64_t kLowBits = 0x0101010101010101ull;
    constexpr std::uint64_t kEvenLanes = 0x00FF00FF00FF00FFull;
    constexpr size_t kRound = 255 * 8;  // each lane counts up to 255 before the lanes are added up
    size_t count = 0;
    size_t pos = 0;
    while (text.size() - pos >= 8) {
        const size_t end = pos + std::min(kRound, (text.size() - pos) / 8 * 8);
        std::uint64_t lanes = 0;
        for (; pos < end; pos += 8) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + pos, sizeof word);
            // Brings each byte's top bit down to the bottom of its own lane; the mask drops the
            // bits shifted in from neighbours. A lane grows by at most 1 per word, so 255 words
            // cannot carry into the next lane.
            lanes += (word >> 7) & kLowBits;
        }
        const std::uint64_t pairs = (lanes & kEvenLanes) + ((lanes >> 8) & kEvenLanes);  // four sums
        // The multiplication adds the four 16-bit sums into the top 16 bits. The total is at most
        // 2,040, so it fits; eight 8-bit bytes in one word give four sums of 2, hence 8.
        count += static_cast<size_t>((pairs * 0x0001000100010001ull) >> 48);
    }
    for (; pos < text.size(); ++pos) {
        count += static_cast<unsigned char>(text[pos]) >> 7;
    }
    return count;
}

}  // namespace

TextEncoding ChooseTextEncoding(std::string_view text) {
    const size_t eightBit = CountEightBitBytes(text);
    if (eightBit == 0) {
        return TextEncoding::kNone;
    }
    // Escaping adds 2 characters per 8-bit byte and Base64 a third overall: 600 bytes with 100 of
    // them take about 800 either way. The division rounds down, so a text under 6 bytes with one
    // such byte gets Base64.
    return eightBit <= text.size() / 6 ? TextEncoding::kQuotedPrintable : TextEncoding::kBase64;
}

bool IsEightBitData(std::string_view text) {
    constexpr size_t kMaxLineOctets = 998;
    size_t lineStart = 0;
    // The explicit length 3 keeps the NUL in the search set. The LF of a CR LF pair is found as a
    // second break ending an empty line, which does no harm.
    for (size_t pos = text.find_first_of(std::string_view("\r\n\0", 3)); pos != std::string_view::npos;
         pos = text.find_first_of(std::string_view("\r\n\0", 3), lineStart)) {
        if (text[pos] == '\0' || pos - lineStart > kMaxLineOctets) {
            return false;
        }
        lineStart = pos + 1;
    }
    return text.size() - lineStart <= kMaxLineOctets;
}

const char* TextEncodingName(TextEncoding encoding) {
    switch (encoding) {
        case TextEncoding::kEightBit:
            return "8bit";
        case TextEncoding::kQuotedPrintable:
            return "quoted-printable";
        case TextEncoding::kBase64:
            return "base64";
        default:
            return "7bit";
    }
}

bool EncodeText(std::string_view text, TextEncoding encoding, bool lineBreakAfter,
                const std::function<bool(std::string_view)>& out) {
    ChunkedOutput chunks(out);
    if (encoding == TextEncoding::kBase64) {
        EncodeBase64(text, lineBreakAfter, chunks);
    } else {
        // Any encoding but kBase64 lands here, so a body meant to go unchanged must not be passed
        // to EncodeText.
        EncodeQuotedPrintable(text, lineBreakAfter, chunks);
    }
    return chunks.Flush();
}

CString ProcessMimeCharset() {
    const std::string codeset = CodePageCharset(CP_ACP);
    // ANSI_X3.4-1968 is glibc's name for ASCII.
    if (codeset.empty() || ::strcasecmp(codeset.c_str(), "ANSI_X3.4-1968") == 0 ||
        ::strcasecmp(codeset.c_str(), "ASCII") == 0 || ::strcasecmp(codeset.c_str(), "US-ASCII") == 0) {
        return "unknown-8bit";
    }
    if (::strcasecmp(codeset.c_str(), "CP936") == 0) {
        return "GBK";  // the IANA name of code page 936
    }
    return CString(codeset);  // the locale's own names are the IANA names: UTF-8, GB18030, GBK, EUC-JP ...
}
