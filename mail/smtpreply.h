// The bytes of SMTP replies as they arrive, cut into whole replies (RFC 5321 section 4.2).
#pragma once

#include <string>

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
