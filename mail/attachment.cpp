/*
 * Builds the text of one attachment part: a header block ended by an empty line, then the Base64
 * lines. The bytes of the name choose the header's form: a single 8-bit byte sends it to
 * ExtendedParameterValue, otherwise ParameterValue decides between bare and quoted. The functions
 * share no state, and the lines are made in one buffer that is refilled for each chunk handed out.
 */
#include "mail/attachment.h"

#include <cstring>
#include <string>

#include "mail/base64.h"
#include "platform/file.h"

namespace {

constexpr size_t kLineBytes = 57;        // input bytes of one 76-character line (RFC 2045 section 6.8)
constexpr size_t kLinesPerChunk = 1024;  // about 78 KiB of text handed out at a time

// RFC 2045 section 5.1: token characters are US-ASCII, not SPACE, not controls, not tspecials.
bool IsTokenCharacter(unsigned char c) {
    return c > 0x20 && c < 0x7F && !std::strchr("()<>@,;:\\\"/[]?=", c);
}

bool HoldsEightBitByte(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return true;
        }
    }
    return false;
}

}  // namespace

DWORD QueryFileSize(const char* path) {
    if (!path || !*path) {
        return 0xFFFFFFFF;
    }
    CFileStatus status;
    status.m_size = 0;
    try {
        if (!CFile::GetStatus(path, status)) {
            return 0;
        }
    } catch (...) {
        return 0;
    }
    // Clamped before the cast: 4294967296 bytes would otherwise wrap to 0 and look like an empty
    // file.
    return status.m_size >= 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<DWORD>(status.m_size);
}

std::string_view AttachmentName(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

CString ParameterValue(std::string_view name) {
    bool token = true;
    for (const char c : name) {
        token = token && IsTokenCharacter(static_cast<unsigned char>(c));
    }
    if (token) {
        return CString(name);
    }
    std::string quoted = "\"";
    for (const char c : name) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    return CString(quoted + "\"");
}

CString ExtendedParameterValue(std::string_view name, std::string_view charset) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string value = std::string(charset) + "''";
    for (const char c : name) {
        const unsigned char byte = static_cast<unsigned char>(c);
        // These three pass as token characters but have a meaning in the extended form, so they
        // are escaped too: a%b becomes a%25b.
        if (IsTokenCharacter(byte) && byte != '*' && byte != '\'' && byte != '%') {
            value += c;
        } else {
            value += {'%', kHex[byte >> 4], kHex[byte & 15]};
        }
    }
    return CString(std::move(value));
}

CString AttachmentPartHeader(std::string_view name, std::string_view charset) {
    CString header;
    if (HoldsEightBitByte(name)) {
        const CString value = ExtendedParameterValue(name, charset);
        header.Format(
            "Content-Type: application/octet-stream; file*=%s; name*=%s\r\nContent-Transfer-Encoding: "
            "base64\r\nContent-Disposition: attachment; filename*=%s\r\n\r\n",
            value.GetString(), value.GetString(), value.GetString());
        return header;
    }
    const CString value = ParameterValue(name);
    header.Format(
        "Content-Type: application/octet-stream; file=%s\r\nContent-Transfer-Encoding: base64\r\n"
        "Content-Disposition: attachment; filename=%s\r\n\r\n",
        value.GetString(), value.GetString());
    return header;
}

bool EncodeBase64Lines(const unsigned char* data, size_t length,
                       const std::function<bool(std::string_view)>& out) {
    std::string chunk;
    // Room for 76 characters and CR LF per line; the end of the text adds at most 4 more.
    chunk.reserve(kLinesPerChunk * 78 + 4);
    for (size_t done = 0;;) {
        chunk.clear();
        for (size_t lines = 0; lines < kLinesPerChunk && done < length; ++lines) {
            // 57 is a multiple of 3, so only the last line can be short or carry "=" padding.
            const size_t take = length - done < kLineBytes ? length - done : kLineBytes;
            const size_t at = chunk.size();
            // Grown by a full line for EncodeTo to write into, then cut to what it wrote: 10 last
            // bytes keep 16 characters.
            chunk.resize(at + 76);
            chunk.resize(at + CBase64::EncodeTo(data + done, take, chunk.data() + at));
            done += take;
            chunk += "\r\n";  // between lines, and the first of the two after the last
        }
        // Tested after filling, so 58368 bytes (1024 full lines) end in the first chunk and no
        // empty one follows. The view given to out holds only during the call, as the next round
        // overwrites it.
        if (done == length) {
            chunk += length == 0 ? "\r\n\r\n" : "\r\n";
            return out(chunk);
        }
        if (!out(chunk)) {
            return false;
        }
    }
}
