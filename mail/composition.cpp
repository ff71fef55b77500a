#include "mail/composition.h"

#include "mail/message_id.h"
#include "mail/textformat.h"

namespace {

int Length(std::string_view text) {
    return static_cast<int>(text.size());
}

// The charset parameter of a Content-Type field, its value quoted (RFC 2045 section 5.1).
std::string CharsetParameter(std::string_view charset) {
    return "charset=\"" + std::string(charset) + "\"";
}

// The charset parameter of the top-level Content-Type field, which stands between "; " and
// " boundary=" (RFC 2045 section 5.1); the empty text without a charset.
std::string CharsetSlot(std::string_view charset) {
    return charset.empty() ? std::string() : CharsetParameter(charset) + ";";
}

// The charset to name: the one given; for a body of 8-bit bytes without one, the process's.
std::string_view BodyCharset(const MessageFields& fields, TextEncoding encoding) {
    return !fields.charset.empty() || encoding == TextEncoding::kNone ? fields.charset : fields.localCharset;
}

// One header line of the block by FormatText, or false when it would exceed FormatText's limit (its
// result is then the empty text, and these lines are never empty).
bool AppendLine(CString& header, const CString& line) {
    header += line;
    return !line.IsEmpty();
}

TextPart ComposeTextPart(const MessageFields& fields, TextEncoding encoding, std::string_view charset) {
    TextPart part;
    part.body = fields.body;
    part.encoding = encoding;
    part.lineBreakInEncoding = encoding == TextEncoding::kBase64 && !fields.multipart;
    part.tail = "\r\n";
    if (fields.multipart) {
        const std::string delimiter = "--" + std::string(fields.boundary) + "\r\n";
        part.head = std::string(fields.preamble) + "\r\n\r\n" + delimiter + "Content-Type: text/plain";
        if (!charset.empty()) {  // the part's own Content-Type names the body's charset
            part.head += "; " + CharsetParameter(charset);
        }
        part.head += "\r\nContent-Transfer-Encoding: ";
        part.head += encoding == TextEncoding::kNone ? "7Bit" : TextEncodingName(encoding);
        part.head += "\r\n\r\n";
        part.tail += delimiter;  // opens the first attachment part
    }
    return part;
}

// The transfer encoding of a single-part message's body, in the message header; empty for 7-bit text.
std::string TopLevelEncoding(const MessageFields& fields, TextEncoding encoding) {
    if (fields.multipart || encoding == TextEncoding::kNone) {
        return std::string();
    }
    return std::string("Content-Transfer-Encoding: ") + TextEncodingName(encoding) + "\r\n";
}

// How the body goes: as it is when 7-bit, or 8-bit where the server takes 8bit data; else encoded.
TextEncoding BodyEncoding(const MessageFields& fields) {
    const TextEncoding encoding = ChooseTextEncoding(fields.body);
    if (encoding != TextEncoding::kNone && fields.eightBitMime && IsEightBitData(fields.body)) {
        return TextEncoding::kEightBit;
    }
    return encoding;
}

}  // namespace

bool ComposeMessage(const MessageFields& fields, const CTime& time, ComposedMessage* message) {
    const TextEncoding encoding = BodyEncoding(fields);
    const std::string_view charset = BodyCharset(fields, encoding);
    // RFC 5322 section 3.3, with the local zone's offset in force at that time (daylight saving included)
    CString header = "Date: " + time.Format("%a, %d %b %Y %H:%M:%S %z") + "\r\n";
    if (!fields.messageIdDomain.empty() &&
        !AppendLine(
            header,
            FormatText("Message-ID: %s\r\n",
                       FormatMessageId(time, fields.messageIdBits, fields.messageIdDomain).GetString()))) {
        return false;
    }
    const std::string slot = CharsetSlot(charset);
    const std::string transferEncoding = TopLevelEncoding(fields, encoding);
    const bool whole =
        AppendLine(header, FormatText("From: %.*s\r\nTo: %.*s\r\n", Length(fields.fromDisplay),
                                      fields.fromDisplay.data(), Length(fields.toDisplay),
                                      fields.toDisplay.data())) &&
        AppendLine(header, FormatText("Subject: %.*s\r\n", Length(fields.subject), fields.subject.data())) &&
        AppendLine(header,
                   FormatText("X-Mailer: Dovrin\r\nMIME-Version: 1.0\r\nContent-Type: %.*s; %s "
                              "boundary=%.*s\r\n%s\r\n",
                              Length(fields.contentType), fields.contentType.data(), slot.c_str(),
                              Length(fields.boundary), fields.boundary.data(), transferEncoding.c_str()));
    if (!whole) {
        return false;
    }
    message->header = std::move(header);
    message->text = ComposeTextPart(fields, encoding, charset);
    return true;
}
