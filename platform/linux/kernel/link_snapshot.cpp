// The texts of addresses and masks as the refresh and the DHCP clients' files write them.
#include "platform/linux/kernel/link_snapshot.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace linuxnet {

// inet_ntop's text, without the printf that it formats each address with: a refresh writes thousands.
// At most 15 characters and a NUL go to out.
void WriteDottedQuad(std::uint32_t networkOrder, char* out) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&networkOrder);
    for (int i = 0; i < 4; ++i) {
        const unsigned byte = bytes[i];
        if (i > 0) {
            *out++ = '.';
        }
        if (byte >= 100) {
            *out++ = static_cast<char>('0' + byte / 100);
        }
        if (byte >= 10) {
            *out++ = static_cast<char>('0' + byte / 10 % 10);
        }
        *out++ = static_cast<char>('0' + byte % 10);
    }
    *out = '\0';
}

std::string DottedQuad(std::uint32_t networkOrder) {
    char text[INET_ADDRSTRLEN];
    WriteDottedQuad(networkOrder, text);
    return text;
}

std::uint32_t PrefixMask(int prefixLength) {
    if (prefixLength <= 0) {
        return 0;
    }
    if (prefixLength >= 32) {
        return 0xFFFFFFFFu;
    }
    return htonl(~((1u << (32 - prefixLength)) - 1));
}

bool ParseDottedQuad(const std::string& text, std::uint32_t* networkOrder) {
    in_addr address{};
    if (inet_pton(AF_INET, text.c_str(), &address) != 1) {
        return false;
    }
    *networkOrder = address.s_addr;
    return true;
}

}  // namespace linuxnet
