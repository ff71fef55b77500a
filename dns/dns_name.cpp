#include "dns/dns_name.h"

#include <cstring>

#include "dns/dns_reader.h"

namespace {

// RFC 1035 section 2.3.4.
constexpr int kMaxLabelLength = 63;
constexpr int kMaxEncodedNameLength = 255;

// RFC 1035 section 4.1.4: the top two bits of a length byte.
constexpr BYTE kLabelBits = 0x00;
constexpr BYTE kPointerBits = 0xC0;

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
    // 1. The text keeps one byte below the limit for its NUL.
    const int limit = capacity - 1;
    int out = 0;        // o: where the next text byte goes
    int followed = 0;   // t: label and pointer bytes followed, bounded by the message length
    int occupied = -1;  // r: the bytes the name takes at offset, known at its first pointer or its end
    int at = offset;
    for (;;) {
        // 2.
        BYTE b = 0;
        if (!message.ReadByte(at, &b)) {
            return -1;
        }
        ++at;
        // 3.
        if (b == 0) {
            text[out] = '\0';
            return occupied >= 0 ? occupied : at - offset;
        }
        switch (b & 0xC0) {
            case kLabelBits: {
                // 4.1
                if (out > 0) {
                    if (out >= limit) {
                        return -1;
                    }
                    text[out++] = '.';
                }
                // 4.2, 4.3
                if (out + b >= limit) {
                    return -1;
                }
                followed += b + 1;
                // 4.4: k counts the label bytes still to come after the one being copied.
                for (int k = b - 1; k >= 0; --k) {
                    BYTE c = 0;
                    if (!message.ReadByte(at, &c)) {
                        return -1;
                    }
                    if (c == '.') {
                        if (out + k + 1 >= limit) {
                            return -1;
                        }
                        text[out++] = '\\';
                    }
                    text[out++] = static_cast<char>(c);
                    ++at;
                }
                break;
            }
            case kPointerBits: {
                // 5.
                BYTE low = 0;
                if (!message.ReadByte(at, &low)) {
                    return -1;
                }
                ++at;
                if (occupied < 0) {
                    occupied = at - offset;
                }
                const int target = (b & 0x3F) * 256 + low;
                if (!message.Contains(target, 1)) {
                    return -1;
                }
                at = target;
                followed += 2;
                if (followed >= message.GetLength()) {
                    return -1;  // a pointer loop
                }
                break;
            }
            default:
                // 6. RFC 1035 section 4.1.4 reserves the bits 01 and 10.
                return -1;
        }
    }
}

int CheckDomainText(const char* domain) {
    if (!domain) {
        return -1;
    }
    int length = static_cast<int>(strnlen(domain, kMaxEncodedNameLength + 1));
    if (length > 0 && domain[length - 1] == '.') {
        --length;
    }
    if (length == 0 || length + 2 > kMaxEncodedNameLength) {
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
