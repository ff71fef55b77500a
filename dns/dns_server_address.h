// Where a DNS query goes: port 53 of a server of either family.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

class CDnsServerAddress {
  public:
    CDnsServerAddress() = default;
    // An IPv4 server's address and port, as the callers of the IPv4-only form give it.
    CDnsServerAddress(const sockaddr_in& ipv4);  // NOLINT(google-explicit-constructor)

    // The server text: a dotted IPv4 address, an IPv6 address (a link-local one with "%" and its zone,
    // RFC 4007 section 11), or a host name, looked up for IPv4 and its first address taken. False when
    // it is none of these; nothing is sent then.
    bool Resolve(const char* dnsServer);

    const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&m_address); }
    socklen_t Length() const { return m_length; }
    int Family() const { return m_address.ss_family; }
    // True when a datagram from source came from this address and port (for a link-local IPv6 server,
    // over its link).
    bool IsSourceOf(const sockaddr_storage& source) const;

  private:
    sockaddr_storage m_address{};
    socklen_t m_length = 0;
};
