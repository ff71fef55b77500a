// What an attachment part is made of, apart from the session: the file's size, the name the part
// shows, the part header and the Base64 lines.
#pragma once

#include <functional>
#include <string_view>

#include "platform/cstring.h"
#include "platform/wintypes.h"

// The largest file that is attached (5 MiB); one byte more is refused.
inline constexpr DWORD kMaxAttachmentBytes = 5242880;

// The size of the file at path: 0xFFFFFFFF for a null or empty path, and for a file of 4 GiB or more
// (which must not pass for a small one); 0 when its status cannot be read.
DWORD QueryFileSize(const char* path);

// The name the part shows: the path's text after its last "/", the separator of this platform; a path
// without one is its own name, and one that ends in "/" gives the empty name.
std::string_view AttachmentName(std::string_view path);

// The name as a parameter value (RFC 2045 section 5.1, RFC 2183): itself when it is made of token
// characters only (or is empty), otherwise a quoted string with '"' and '\' escaped, so that a receiver
// reads a name with blanks whole.
CString ParameterValue(std::string_view name);

// The name as an extended parameter value (RFC 2231 section 4): charset, an empty language, and the
// bytes of the name with every one that is not an attribute character written as "%XX".
CString ExtendedParameterValue(std::string_view name, std::string_view charset);

// The part header: Content-Type, Content-Transfer-Encoding and Content-Disposition, and the empty line.
// A name of ASCII bytes stands as ParameterValue gives it; a name with 8-bit bytes, in the code page
// whose MIME name is charset, in the extended form, as "file*=" and "name*=", and "filename*=".
CString AttachmentPartHeader(std::string_view name, std::string_view charset);

// The Base64 text of length bytes at data in lines of 76 characters, CR LF between the lines and
// "\r\n\r\n" after the last, handed to out some hundreds of lines at a time; false as soon as out is.
bool EncodeBase64Lines(const unsigned char* data, size_t length,
                       const std::function<bool(std::string_view)>& out);
