#include "mail/transparency.h"

#include <cstring>

bool CTransparency::StartsLine(std::string_view text, size_t pos) const {
    const char before = pos >= 1 ? text[pos - 1] : m_prev[1];
    const char twoBefore = pos >= 2 ? text[pos - 2] : (pos == 1 ? m_prev[1] : m_prev[0]);
    return twoBefore == '\r' && before == '\n';
}

std::string_view CTransparency::Apply(std::string_view text, std::string& spare) {
    if (text.empty()) {
        return text;
    }
    const char* const data = text.data();
    const size_t length = text.size();
    size_t copied = 0;  // bytes of text already in spare
    bool stuffed = false;
    // Candidates are the first byte and every byte after an LF; the CR before the LF is checked there.
    for (size_t pos = 0; pos < length;) {
        if (data[pos] == '.' && StartsLine(text, pos)) {
            if (!stuffed) {
                spare.clear();
                spare.reserve(length + length / 64 + 16);
                stuffed = true;
            }
            spare.append(data + copied, pos - copied);
            spare += '.';
            copied = pos;
        }
        const void* lf = std::memchr(data + pos, '\n', length - pos);
        if (!lf) {
            break;
        }
        pos = static_cast<size_t>(static_cast<const char*>(lf) - data) + 1;
    }
    if (length >= 2) {
        m_prev[0] = data[length - 2];
        m_prev[1] = data[length - 1];
    } else {
        m_prev[0] = m_prev[1];
        m_prev[1] = data[0];
    }
    if (!stuffed) {
        return text;
    }
    spare.append(data + copied, length - copied);
    return spare;
}
