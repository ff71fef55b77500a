// The one bounds-checked reader of received DNS messages. Every fetch names an offset from the
// message's start and fails, reading nothing, when a byte it needs lies at or past the message's end.
#pragma once

#include "platform/wintypes.h"

// RFC 4343: an ASCII letter as its lower case, any other byte as it is; names compare through it.
inline BYTE FoldDnsCase(BYTE b) {
    return b >= 'A' && b <= 'Z' ? static_cast<BYTE>(b + ('a' - 'A')) : b;
}

class CDnsReader {
  public:
    CDnsReader(const BYTE* start, int length) : m_start(start), m_length(start && length > 0 ? length : 0) {}

    int GetLength() const { return m_length; }

    // True when the count bytes from offset lie inside the message (count 0 may sit at its end).
    bool Contains(int offset, int count) const {
        return offset >= 0 && count >= 0 && offset <= m_length && count <= m_length - offset;
    }

    bool ReadByte(int offset, BYTE* value) const {
        if (!Contains(offset, 1)) {
            return false;
        }
        *value = m_start[offset];
        return true;
    }

    // RFC 1035 section 2.3.2: 16-bit values are in network order.
    bool ReadWord(int offset, WORD* value) const {
        if (!Contains(offset, 2)) {
            return false;
        }
        *value = static_cast<WORD>(m_start[offset] << 8 | m_start[offset + 1]);
        return true;
    }

    // True when the count bytes from offset equal bytes, ASCII letters compared without case (RFC 4343).
    bool EqualsIgnoringCase(int offset, const BYTE* bytes, int count) const {
        if (!Contains(offset, count)) {
            return false;
        }
        for (int i = 0; i < count; ++i) {
            if (FoldDnsCase(m_start[offset + i]) != FoldDnsCase(bytes[i])) {
                return false;
            }
        }
        return true;
    }

  private:
    const BYTE* m_start;
    int m_length;
};
