// The SMTP transparency rule of RFC 5321 section 4.5.2, over the blocks of one message's data.
#pragma once

#include <string>
#include <string_view>

// A line that begins with "." goes out with one more in front. Lines end with CR LF only: a bare CR or
// LF starts no line and passes unchanged. The rule follows the bytes across blocks, so a block need not
// end with CR LF for the next one to be read right.
class CTransparency {
  public:
    // The data begins: the next byte starts a line.
    void Reset() { m_prev[0] = '\r', m_prev[1] = '\n'; }

    // The bytes to send for text: text itself when no line of it begins with ".", else the stuffed
    // copy made in spare. One pass, no step longer than linear.
    std::string_view Apply(std::string_view text, std::string& spare);

  private:
    bool StartsLine(std::string_view text, size_t pos) const;

    char m_prev[2] = {'\r', '\n'};  // the last two bytes that went out
};
