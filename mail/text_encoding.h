// The text part's transfer encoding: on a session that negotiated no 8BITMIME (RFC 6152), where only
// 7-bit lines may travel, the encoding a body needs and its encoders; and the charset name of this
// process.
#pragma once

#include <functional>
#include <string_view>

#include "platform/cstring.h"

// kEightBit: the body goes as it is, marked 8bit, on a session that negotiated 8BITMIME.
enum class TextEncoding { kNone, kQuotedPrintable, kBase64, kEightBit };

// kNone when no byte is 0x80 or above: such a body goes as it is. Otherwise quoted-printable while at
// most one byte in six is 8-bit (its text is then no longer than Base64's), else Base64.
TextEncoding ChooseTextEncoding(std::string_view text);

// Whether text may go as 8bit data (RFC 2045 section 2.8): no NUL, and no line longer than 998 octets
// between its line breaks (CR LF, a bare LF or a bare CR alike).
bool IsEightBitData(std::string_view text);

// The value of the Content-Transfer-Encoding field (RFC 2045 section 6.1): "quoted-printable", "base64",
// "8bit".
const char* TextEncodingName(TextEncoding encoding);

// Hands out text in encoding, some tens of KiB at a time, with its line breaks (CR LF, a bare LF or a
// bare CR alike) as CR LF, the canonical form of text (RFC 2045 section 6.1), and one line break more
// at its end when lineBreakAfter is set. Quoted-printable keeps the line breaks, in lines of at most 76
// characters (section 6.7); Base64 lines are 76 characters, joined by CR LF, none after the last
// (section 6.8). False as soon as out returns false.
bool EncodeText(std::string_view text, TextEncoding encoding, bool lineBreakAfter,
                const std::function<bool(std::string_view)>& out);

// The MIME name (RFC 2978) of the process's code page: "UTF-8", "GB18030", "GBK", ...; "unknown-8bit"
// (RFC 1428) for plain ASCII, which holds no 8-bit byte.
CString ProcessMimeCharset();
