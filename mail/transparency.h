// The bytes of one message's data as they go onto the wire: every line ended with CR LF (RFC 5321
// section 2.3.8) and the leading-period rule of section 4.5.2, over the blocks of the data in turn.
#pragma once

#include <functional>
#include <string_view>

// A bare LF and a bare CR each go out as CR LF, so that a receiver which ends lines at a bare LF sees
// the same lines as one which ends them only at CR LF; then a line that begins with "." goes out with
// one more in front. Text written with CR LF and no leading period goes out as it is. The state follows
// the bytes across blocks, so the data may be cut anywhere: the same bytes go out.
class CTransparency {
  public:
    // Receives the output in order: runs of the block itself and the single bytes put between them.
    // Returns false to stop.
    using Sink = std::function<bool(std::string_view)>;

    // The data begins: the next byte starts a line.
    void Reset() { m_bLineStart = true, m_bCrBefore = false; }

    // Hands the bytes to send for text to out, in one linear pass; false as soon as out returns false.
    bool Apply(std::string_view text, const Sink& out);

    // The end of the data (RFC 5321 section 4.1.1.4): the line break that its last line still lacks,
    // then "." CR LF.
    std::string_view EndOfData() const;

  private:
    bool m_bLineStart = true;  // the bytes sent so far end with CR LF, or none were sent
    bool m_bCrBefore = false;  // the last byte sent is a CR whose LF is still to come
};
