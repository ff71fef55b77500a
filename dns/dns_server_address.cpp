/*
 * Turns the server text into a socket address on port 53 and later tells whether a datagram came
 * from that address. Resolve or the IPv4 constructor fills the address and its length, which a
 * caller hands to its send or connect call. IsSourceOf then compares a received source with the
 * same stored address, by the rules of its family.
 */
#include "dns/dns_server_address.h"

#include <netdb.h>
#include <cstring>

#include "platform/winsock.h"

namespace {

constexpr WORD kDnsPort = 53;

bool IsIpv6Literal(const char* text) {
    return std::strchr(text, ':') != nullptr;
}

}  // namespace

CDnsServerAddress::CDnsServerAddress(const sockaddr_in& ipv4) : m_length(sizeof ipv4) {
    std::memcpy(&m_address, &ipv4, sizeof ipv4);
}

// The reset comes first, so a failed call leaves length 0 rather than the former server.
bool CDnsServerAddress::Resolve(const char* dnsServer) {
    *this = CDnsServerAddress{};
    if (!dnsServer) {
        return false;
    }
    // A literal only: an IPv6 text is never handed to a name look-up.
    if (IsIpv6Literal(dnsServer)) {
        addrinfo hints{};
        hints.ai_family = AF_INET6;
        hints.ai_socktype = SOCK_DGRAM;
        hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
        addrinfo* found = nullptr;
        if (::getaddrinfo(dnsServer, "53", &hints, &found) != 0 || !found) {
            return false;
        }
        std::memcpy(&m_address, found->ai_addr, found->ai_addrlen);
        m_length = found->ai_addrlen;
        ::freeaddrinfo(found);
        return true;
    }
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(kDnsPort);
    server.sin_addr.s_addr = inet_addr(dnsServer);
    if (server.sin_addr.s_addr == INADDR_NONE && !GetHostAddressIPv4(dnsServer, &server.sin_addr)) {
        return false;
    }
    *this = CDnsServerAddress(server);
    return true;
}

bool CDnsServerAddress::IsSourceOf(const sockaddr_storage& source) const {
    if (source.ss_family != m_address.ss_family) {
        return false;
    }
    if (source.ss_family == AF_INET) {
        const auto& from = reinterpret_cast<const sockaddr_in&>(source);
        const auto& server = reinterpret_cast<const sockaddr_in&>(m_address);
        return from.sin_addr.s_addr == server.sin_addr.s_addr && from.sin_port == server.sin_port;
    }
    const auto& from = reinterpret_cast<const sockaddr_in6&>(source);
    const auto& server = reinterpret_cast<const sockaddr_in6&>(m_address);
    // Compared field by field, so a differing flow label does not matter. A stored zone of 0
    // accepts any link; fe80::1%2 accepts only scope id 2.
    return std::memcmp(&from.sin6_addr, &server.sin6_addr, sizeof from.sin6_addr) == 0 &&
           from.sin6_port == server.sin6_port &&
           (server.sin6_scope_id == 0 || from.sin6_scope_id == server.sin6_scope_id);
}
