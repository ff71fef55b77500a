// What one refresh learns of the kernel's links, before it is laid out in the IP Helper structures.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace linuxnet {

inline constexpr std::uint32_t kForeverLifetime = 0xFFFFFFFFu;

struct Ipv4Address {
    std::uint32_t address = 0;  // network byte order
    int prefixLength = 0;
    std::uint32_t validLifetime = kForeverLifetime;  // seconds left, as the kernel reports it
};

using Ipv6Bytes = std::array<std::uint8_t, 16>;  // network order

struct Ipv6Address {
    Ipv6Bytes address{};
    int prefixLength = 0;
    unsigned scope = 0;  // RT_SCOPE_*
};

// Whether the kernel names a link's parent device (5.16 and later do): a link without one is virtual.
enum class ParentDevice { Unknown, None, Present };

struct LinkSnapshot {
    int index = 0;
    std::string name;
    unsigned arpType = 0;  // ARPHRD_*
    bool up = false;
    std::vector<std::uint8_t> hardwareAddress;
    std::vector<Ipv4Address> addresses;      // kernel order
    std::vector<std::uint32_t> gateways;     // default routes through this link, route order
    std::vector<Ipv6Address> ipv6Addresses;  // kernel order
    std::vector<Ipv6Bytes> ipv6Gateways;     // IPv6 default routes through this link, route order
    ParentDevice parent = ParentDevice::Unknown;
    std::string kind;  // of a virtual link made through rtnetlink ("veth", "bridge"), else ""
};

// A name server of either family; a link-local IPv6 one carries the index of its link.
struct Nameserver {
    int family = 0;          // AF_INET or AF_INET6
    std::uint32_t ipv4 = 0;  // network order, for AF_INET
    Ipv6Bytes ipv6{};        // for AF_INET6
    std::string zone;        // the text after "%" of a link-local IPv6 address, as written
    std::uint32_t scopeId = 0;
};

std::string DottedQuad(std::uint32_t networkOrder);
void WriteDottedQuad(std::uint32_t networkOrder, char* out);  // 16 bytes at most, the NUL included
std::uint32_t PrefixMask(int prefixLength);                   // network byte order
bool ParseDottedQuad(const std::string& text, std::uint32_t* networkOrder);

}  // namespace linuxnet
