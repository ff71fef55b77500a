#include "dns/dns_name.h"

#include <cstring>

#include "dns/dns_reader.h"

namespace {

// RFC 1035 section 2.3.4.
constexpr int kMaxLabelLength = 63;
// The longest text: four labels of 250 bytes in all, every byte escaped to four characters, three dots.
static_assert(4 * (kMaxDnsNameLength - 5) + 3 < kDnsNameTextCapacity - 1);

// RFC 1035 section 4.1.4: the top two bits of a length byte.
constexpr BYTE kLabelBits = 0x00;
constexpr BYTE kPointerBits = 0xC0;

// RFC 1035 section 5.1: the label bytes that would read as something else in a dotted text.
const char* EscapeOf(BYTE c) {
    switch (c) {
        case '.':
            return "\\.";  // else it reads as a separator
        case '\\':
            return "\\\\";  // else it reads as an escape
        case '\0':
            return "\\000";  // else it ends the text
        default:
            return nullptr;
    }
}

// The dotted text being written, inside the capacity given: a label must end below the limit, and an
// escape's extra characters must fit in the room the label's later bytes leave.
class CNameText {
  public:
    CNameText(char* text, int capacity) : m_text(text), m_limit(capacity - 1) {}

    // The separator before every label but the first, then room for the label's bytes.
    bool StartLabel(int length) {
        if (m_out > 0) {
            if (m_out >= m_limit) {
                return false;
            }
            m_text[m_out++] = '.';
        }
        return m_out + length < m_limit;
    }

    // One label byte, with bytesLeft bytes of the label still to come after it.
    bool Put(BYTE c, int bytesLeft) {
        // Bytes above the backslash, the lower-case letters among them, stand as they are.
        const char* escape = c > '\\' ? nullptr : EscapeOf(c);
        if (!escape) {
            m_text[m_out++] = static_cast<char>(c);
            return true;
        }
        const int length = static_cast<int>(std::strlen(escape));
        if (m_out + bytesLeft + length - 1 >= m_limit) {
            return false;
        }
        std::memcpy(m_text + m_out, escape, static_cast<size_t>(length));
        m_out += length;
        return true;
    }

    void Finish() { m_text[m_out] = '\0'; }

  private:
    char* m_text;
    int m_limit;
    int m_out = 0;
};

// Where the walk through a name stands.
struct NameWalk {
    int start;          // the name's position in the message
    int at;             // the next length byte
    int followed = 0;   // label and pointer bytes followed; reaching the message length means a loop
    int occupied = -1;  // the bytes the name takes at start, known at its first pointer or its end
    int octets = 1;     // the name's own length on the wire, its root byte counted in advance
};

bool CopyLabel(const CDnsReader& message, int length, NameWalk& walk, CNameText& text) {
    walk.octets += length + 1;
    if (walk.octets > kMaxDnsNameLength || !text.StartLabel(length)) {
        return false;
    }
    walk.followed += length + 1;
    for (int left = length - 1; left >= 0; --left) {
        BYTE c = 0;
        if (!message.ReadByte(walk.at, &c) || !text.Put(c, left)) {
            return false;
        }
        ++walk.at;
    }
    return true;
}

// RFC 1035 section 4.1.4: the rest of the name is at an offset from the start of the message.
bool FollowPointer(const CDnsReader& message, BYTE first, NameWalk& walk) {
    BYTE second = 0;
    if (!message.ReadByte(walk.at, &second)) {
        return false;
    }
    ++walk.at;
    if (walk.occupied < 0) {
        walk.occupied = walk.at - walk.start;
    }
    const int target = (first & 0x3F) << 8 | second;
    if (!message.Contains(target, 1)) {
        return false;
    }
    walk.at = target;
    walk.followed += 2;
    return walk.followed < message.GetLength();
}

}  // namespace

int EncodeDnsName(const char* domain, BYTE* name) {
    const int length = static_cast<int>(std::strlen(domain));
    int lengthByte = 0;  // where the length of the label being copied goes
    for (int i = 0; i < length; ++i) {
        if (domain[i] == '.') {
            name[lengthByte] = static_cast<BYTE>(i - lengthByte);
            lengthByte = i + 1;
        } else {
            name[i + 1] = static_cast<BYTE>(domain[i]);
        }
    }
    name[lengthByte] = static_cast<BYTE>(length - lengthByte);
    name[length + 1] = 0;
    return length + 1;
}

int ExpandDnsName(const BYTE* start, const BYTE* end, const BYTE* position, char* text, int capacity) {
    if (!start || !end || !position || end < start || position < start) {
        return -1;
    }
    const auto length = end - start;
    if (length > 0x7FFFFFFF || position - start > length) {
        return -1;
    }
    return ExpandDnsName(CDnsReader(start, static_cast<int>(length)), static_cast<int>(position - start),
                         text, capacity);
}

int ExpandDnsName(const CDnsReader& message, int offset, char* text, int capacity) {
    if (!text || capacity < 1) {
        return -1;
    }
    CNameText out(text, capacity);
    NameWalk walk{offset, offset};
    for (;;) {
        BYTE b = 0;
        if (!message.ReadByte(walk.at, &b)) {
            return -1;
        }
        ++walk.at;
        if (b == 0) {
            out.Finish();
            return walk.occupied >= 0 ? walk.occupied : walk.at - offset;
        }
        bool followed = false;
        switch (b & 0xC0) {
            case kLabelBits:
                followed = CopyLabel(message, b, walk, out);
                break;
            case kPointerBits:
                followed = FollowPointer(message, b, walk);
                break;
            default:
                break;  // RFC 1035 section 4.1.4 reserves the bits 01 and 10
        }
        if (!followed) {
            return -1;
        }
    }
}

bool HoldsEscapedByte(const char* text) {
    return std::strchr(text, '\\') != nullptr;
}

int CheckDomainText(const char* domain) {
    if (!domain) {
        return -1;
    }
    int length = static_cast<int>(strnlen(domain, kMaxDnsNameLength + 1));
    if (length > 0 && domain[length - 1] == '.') {
        --length;
    }
    if (length == 0 || length + 2 > kMaxDnsNameLength) {
        return -1;
    }
    int label = 0;
    for (int i = 0; i <= length; ++i) {
        if (i == length || domain[i] == '.') {
            if (label == 0 || label > kMaxLabelLength) {
                return -1;
            }
            label = 0;
        } else {
            ++label;
        }
    }
    return length;
}
