#include "mail/transparency.h"

#include <cstring>

namespace {

// Hands text to out with single bytes put in before some of its positions; the runs between them go
// out as views of text itself, so nothing is copied.
class Insertions {
  public:
    Insertions(std::string_view text, const CTransparency::Sink& out) : m_text(text), m_out(out) {}

    bool Before(size_t pos, const char* byte) {
        const bool ok =
            (pos == m_sent || m_out(m_text.substr(m_sent, pos - m_sent))) && m_out(std::string_view(byte, 1));
        m_sent = pos;
        return ok;
    }
    bool Rest() { return m_sent == m_text.size() || m_out(m_text.substr(m_sent)); }

  private:
    std::string_view m_text;
    const CTransparency::Sink& m_out;
    size_t m_sent = 0;  // bytes of text already handed out
};

// Position of the first byte of data at or after pos that is CR or LF, else length. *lf caches the
// first LF at or after the position, so each line costs two memchr however its breaks fall.
size_t NextLineBreakByte(const char* data, size_t pos, size_t length, size_t* lf) {
    if (*lf < pos) {
        const void* found = std::memchr(data + pos, '\n', length - pos);
        *lf = found ? static_cast<size_t>(static_cast<const char*>(found) - data) : length;
    }
    const void* cr = std::memchr(data + pos, '\r', *lf - pos);
    return cr ? static_cast<size_t>(static_cast<const char*>(cr) - data) : *lf;
}

}  // namespace

bool CTransparency::Apply(std::string_view text, const Sink& out) {
    Insertions output(text, out);
    const char* const data = text.data();
    const size_t length = text.size();
    size_t lf = 0;
    for (size_t pos = 0; pos < length;) {
        const char c = data[pos];
        if (c == '\n') {
            if (!m_bCrBefore && !output.Before(pos, "\r")) {  // a bare LF
                return false;
            }
            m_bCrBefore = false;
            m_bLineStart = true;
            ++pos;
            continue;
        }
        if (m_bCrBefore) {  // the CR before was bare: it ends a line of its own
            if (!output.Before(pos, "\n")) {
                return false;
            }
            m_bLineStart = true;
        }
        if (m_bLineStart && c == '.' && !output.Before(pos, ".")) {
            return false;
        }
        m_bLineStart = false;
        m_bCrBefore = c == '\r';
        pos = c == '\r' ? pos + 1 : NextLineBreakByte(data, pos + 1, length, &lf);
    }
    return output.Rest();
}

std::string_view CTransparency::EndOfData() const {
    if (m_bCrBefore) {
        return "\n.\r\n";
    }
    return m_bLineStart ? ".\r\n" : "\r\n.\r\n";
}
