// The bytes of SMTP replies as they arrive, cut into whole replies (RFC 5321 section 4.2).
#pragma once

#include <string>
#include <string_view>

#include "platform/cstring.h"

// A reply is one or more lines; every line but the last has a hyphen after its three-digit code
// ("250-..."), and any other complete line ends the reply. A line ends with LF, the CR before it being
// optional, so a peer that sends bare LF does not stall the session. Bytes after a reply stay for the
// next one.
class CSmtpReplyBuffer {
  public:
    // A reply longer than this fails, whether it has ended or not.
    static constexpr int kMaxReplyBytes = 64 * 1024;

    void Append(const char* bytes, int count) { m_bytes.append(bytes, static_cast<size_t>(count)); }
    void Clear() { m_bytes.clear(), m_nLineStart = 0; }
    int GetLength() const { return static_cast<int>(m_bytes.size()); }

    // The byte count of the first whole reply held, 0 while its last line is still to come. Each byte
    // is looked at once however the reply is split.
    int CompleteReplyLength();

    // Removes the first length bytes and returns them.
    CString Take(int length);

  private:
    static bool IsContinuationLine(const char* line, size_t length);

    std::string m_bytes;
    size_t m_nLineStart = 0;  // start of the first line of the reply not yet known to be complete
};

// The code of a whole reply (RFC 5321 section 4.2.1): the three digits of its last line, followed there
// by a blank or the line's end, which every line of the reply must carry. The empty view for a reply
// that breaks either rule: such a reply accepts nothing.
std::string_view ReplyCode(std::string_view reply);

// The reply as a failure text shows it: without the line break that ends it.
std::string_view ReplyText(std::string_view reply);
