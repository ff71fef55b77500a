// The header block and the text part of a message, made from the message's fields and a time alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mail/text_encoding.h"
#include "platform/cstring.h"
#include "platform/datetime.h"

inline constexpr char kMimeBoundary[] = "QZ_MAIL_PaRt_BoUnDaRy_05151998";
inline constexpr char kMimePreamble[] = "This is a multi-part message in MIME format.";

// What the composition reads; views of texts that outlive the composed message.
struct MessageFields {
    std::string_view fromDisplay;  // the whole From value: display name and address
    std::string_view toDisplay;
    std::string_view subject;
    std::string_view body;
    std::string_view charset;       // the body's charset name as given; empty: none is named
    std::string_view localCharset;  // named instead for a body of 8-bit bytes that came without one
    std::string_view contentType = "text/plain";  // "multipart/mixed" for a message with attachments
    bool multipart = false;                       // the message carries attachments
    std::string_view boundary = kMimeBoundary;
    std::string_view preamble = kMimePreamble;
    std::string_view messageIdDomain;  // empty: no Message-ID field
    std::uint64_t messageIdBits = 0;   // its random part: drawn by the session, fixed by a test
    bool eightBitMime = false;         // the server takes 8bit data (RFC 6152): an 8-bit body may go as it is
};

// The text part: what stands before the body, the body itself (not copied), and what follows it.
struct TextPart {
    std::string head;  // multipart: the preamble, the first delimiter and the part's own header
    std::string_view body;
    TextEncoding encoding = TextEncoding::kNone;  // how the body goes onto the wire
    // Base64 carries the line break that ends a single-part body inside its encoding, where the other
    // forms have it in the tail.
    bool lineBreakInEncoding = false;
    std::string tail;  // the CR LF after the body; multipart: the delimiter of the first attachment
    size_t Size() const { return head.size() + body.size() + tail.size(); }
};

struct ComposedMessage {
    CString header;  // Date to Content-Type (and its transfer encoding), and the empty line after them
    TextPart text;
};

// The message sent at time, its Date in the process's local zone. A body of 7-bit bytes goes as it is;
// one with 8-bit bytes is encoded and its charset named, or, with eightBitMime, goes as 8bit data when
// it is (IsEightBitData). False, with nothing composed, when a header
// line is longer than FormatText allows: the header is never sent short of a line.
bool ComposeMessage(const MessageFields& fields, const CTime& time, ComposedMessage* message);
