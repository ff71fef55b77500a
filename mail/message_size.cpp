/*
 * Works out sizes by arithmetic or by counting encoder output, without building the outgoing text.
 * ComposedMessageSize puts the head, the tail and an unencoded body through CanonicalTextSize, and
 * takes the header block at its length as it stands.
 */
#include "mail/message_size.h"

#include "mail/text_encoding.h"

std::uint64_t CanonicalTextSize(std::string_view text) {
    std::uint64_t size = text.size();
    for (size_t pos = text.find_first_of("\r\n"); pos != std::string_view::npos;
         pos = text.find_first_of("\r\n", pos + 1)) {
        if (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') {
            ++pos;  // a CR LF pair as it stands
        } else {
            // A bare CR or LF gains one octet: "a\r\r\nb" holds 5 bytes and counts as 6.
            ++size;
        }
    }
    return size;
}

std::uint64_t Base64LinesSize(std::uint64_t length) {
    if (length == 0) {
        return 4;  // the two line breaks alone
    }
    constexpr std::uint64_t kLineBytes = 57;  // 76 characters a line
    // For 58 bytes: 80 characters, 4 for the breaks of two lines, and 2 more make 86.
    return 4 * ((length + 2) / 3) + 2 * ((length + kLineBytes - 1) / kLineBytes) + 2;
}

std::uint64_t ComposedMessageSize(const ComposedMessage& message) {
    const TextPart& text = message.text;
    std::uint64_t body = 0;
    if (text.encoding == TextEncoding::kNone || text.encoding == TextEncoding::kEightBit) {
        body = CanonicalTextSize(text.body);
    } else {
        // The same EncodeText call that CSmtpSession::SendBody sends with, so both see the same
        // encoded bytes.
        EncodeText(text.body, text.encoding, text.lineBreakInEncoding, [&body](std::string_view encoded) {
            body += encoded.size();
            return true;
        });
    }
    return message.header.GetLength() + CanonicalTextSize(text.head) + body + CanonicalTextSize(text.tail);
}
