// The IPv6 side of an adapter record, from its GetAdaptersAddresses entry: addresses, default gateways
// and DNS servers, and the order in which the MX lookup asks the DNS servers of both families.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <utility>

#include "netinfo/netinfo.h"

namespace {

template <typename T>
T ItemOr(const CArrayOf<T>& items, int i, T otherwise) {
    return i >= 0 && i < items.GetSize() ? items[i] : otherwise;
}

// Null for a missing address, one too short to hold a sockaddr_in6, or another family; the length
// is checked before the cast so that callers can read every field of the result.
const sockaddr_in6* Ipv6Of(const SOCKET_ADDRESS& address) {
    if (!address.lpSockaddr || address.iSockaddrLength < static_cast<int>(sizeof(sockaddr_in6)) ||
        address.lpSockaddr->sa_family != AF_INET6) {
        return nullptr;
    }
    return reinterpret_cast<const sockaddr_in6*>(address.lpSockaddr);
}

CString Ipv6Text(const sockaddr_in6& address) {
    return FormatIpv6Address(address.sin6_addr.s6_addr);
}

// The longest run of two or more zero groups, the first of equal ones (RFC 5952 section 4.2); [start,
// end), empty when there is none.
std::pair<int, int> ZeroRun(const unsigned (&groups)[8]) {
    std::pair<int, int> longest{0, 0};
    for (int i = 0; i < 8;) {
        int end = i;
        while (end < 8 && groups[end] == 0) {
            ++end;
        }
        // The strict comparison keeps the first of equal runs: for 2001:db8:0:0:1:0:0:1 the run
        // [2, 4) is found first and [5, 7) does not replace it.
        if (end - i > longest.second - longest.first) {
            longest = {i, end};
        }
        i = end > i ? end : i + 1;
    }
    // A single zero group is not shortened. The pair {8, 8} matches no group index, so the caller
    // then writes all eight groups with plain separators.
    return longest.second - longest.first >= 2 ? longest : std::pair<int, int>{8, 8};
}

// A group in lower-case hexadecimal without leading zeros (RFC 5952 sections 4.1 and 4.3).
char* AppendGroup(char* out, unsigned group) {
    static const char kDigits[] = "0123456789abcdef";
    int shift = 12;
    // Skips leading zero digits but stops at the last one, so 0x0db8 starts at shift 8 and gives
    // "db8", while a zero group still gives "0".
    while (shift > 0 && (group >> shift) == 0) {
        shift -= 4;
    }
    for (; shift >= 0; shift -= 4) {
        *out++ = kDigits[(group >> shift) & 0xF];
    }
    return out;
}

}  // namespace

CString FormatIpv6Address(const BYTE* bytes) {
    // The longest text built by hand, eight groups of four digits with seven colons, is 39
    // characters and fits.
    char text[INET6_ADDRSTRLEN] = {};
    // inet_ntop writes the addresses of ::/80 with an embedded dotted quad (::1.2.3.4, ::ffff:1.2.3.4).
    if (std::all_of(bytes, bytes + 10, [](BYTE b) { return b == 0; })) {
        return inet_ntop(AF_INET6, bytes, text, sizeof text) ? CString(text) : CString();
    }
    unsigned groups[8];
    for (int i = 0; i < 8; ++i) {
        // The high byte comes first: 0x20, 0x01 becomes 0x2001.
        groups[i] = static_cast<unsigned>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    }
    const auto [runStart, runEnd] = ZeroRun(groups);
    char* out = text;
    for (int i = 0; i < 8; ++i) {
        if (i == runStart) {
            *out++ = ':';  // "::" stands for the run and the separators on both sides of it
            *out++ = ':';
            // The loop's increment then lands on runEnd, the first group after the run. For
            // 2001:db8::1 the run is [2, 7), so i becomes 6 and group 7 is written next; a run
            // that reaches 8 ends the loop.
            i = runEnd - 1;
            continue;
        }
        // The group right after the run gets no separator, since "::" already supplied it.
        if (i > 0 && i != runEnd) {
            *out++ = ':';
        }
        out = AppendGroup(out, groups[i]);
    }
    return CString(text, static_cast<int>(out - text));
}

CString AddressScopeName(BYTE scope) {
    switch (scope) {
        case IP_SCOPE_GLOBAL:
            return "global";
        case IP_SCOPE_SITE:
            return "site";
        case IP_SCOPE_LINK:
            return "link";
        case IP_SCOPE_HOST:
            return "host";
        default: {
            CString number;
            number.Format("%u", static_cast<unsigned>(scope));
            return number;
        }
    }
}

// Everything held from an earlier entry is dropped first, so a repeated call replaces rather than
// adds. Addresses of other families are skipped: the IPv4 side was filled by the constructor. The
// merged lookup list is rebuilt last, because it is made from the lists filled here.
void CNetAdapterInfo::SetAddresses(const IP_ADAPTER_ADDRESSES& entry) {
    m_ipv6Addresses.RemoveAll();
    m_ipv6Gateways.RemoveAll();
    m_ipv6DnsServers.RemoveAll();
    m_ipv6DnsPlaces.RemoveAll();
    for (const IP_ADAPTER_UNICAST_ADDRESS* node = entry.FirstUnicastAddress; node; node = node->Next) {
        if (const sockaddr_in6* address = Ipv6Of(node->Address)) {
            m_ipv6Addresses.Add({Ipv6Text(*address), node->OnLinkPrefixLength, node->Scope});
        }
    }
    for (const IP_ADAPTER_GATEWAY_ADDRESS* node = entry.FirstGatewayAddress; node; node = node->Next) {
        if (const sockaddr_in6* address = Ipv6Of(node->Address)) {
            m_ipv6Gateways.Add(Ipv6Text(*address));
        }
    }
    // Counts the IPv4 DNS servers passed so far. For a configuration listing IPv4 A, IPv6 B, IPv4
    // C, the place stored for B is 1.
    int ipv4Before = 0;
    for (const IP_ADAPTER_DNS_SERVER_ADDRESS* node = entry.FirstDnsServerAddress; node; node = node->Next) {
        const sockaddr_in6* address = Ipv6Of(node->Address);
        if (!address) {
            ipv4Before += node->Address.lpSockaddr && node->Address.lpSockaddr->sa_family == AF_INET ? 1 : 0;
            continue;
        }
        CString text = Ipv6Text(*address);
        if (address->sin6_scope_id != 0) {  // RFC 4007 section 11: the zone after "%"
            CString zone;
            zone.Format("%u", static_cast<unsigned>(address->sin6_scope_id));
            // A zone equal to this adapter's own index is written as the adapter's name, any other
            // as its number: "fe80::1%eth0" against "fe80::1%7".
            text += "%" + (address->sin6_scope_id == GetIndex() ? GetAdapterName() : zone);
        }
        m_ipv6DnsServers.Add(text);
        // Added together with the server's text, so both arrays share one index. The places never
        // decrease, which lets PlaceLookupDnsServers merge with a single cursor.
        m_ipv6DnsPlaces.Add(ipv4Before);
    }
    PlaceLookupDnsServers();
}

// With no IPv6 server this is GetDnsServer's list as it stands, whatever the addresses read said.
void CNetAdapterInfo::PlaceLookupDnsServers() {
    // Rebuilds the list from scratch, as it runs once in the constructor, when no IPv6 server is
    // known yet, and again after each SetAddresses.
    m_lookupDnsServers.RemoveAll();
    int next = 0;
    for (int i = 0; i < m_dnsServers.GetSize(); ++i) {
        // An IPv6 server goes in once as many IPv4 ones as its place says are out. With IPv4
        // servers A and C and B at place 1, i = 0 adds A, then i = 1 adds B before C.
        for (; next < m_ipv6DnsServers.GetSize() && m_ipv6DnsPlaces[next] <= i; ++next) {
            m_lookupDnsServers.Add(m_ipv6DnsServers[next]);
        }
        m_lookupDnsServers.Add(m_dnsServers[i]);
    }
    // What remains has a place beyond the last IPv4 index, such as 2 after two IPv4 servers; with
    // no IPv4 server at all, the whole IPv6 list is added here.
    for (; next < m_ipv6DnsServers.GetSize(); ++next) {
        m_lookupDnsServers.Add(m_ipv6DnsServers[next]);
    }
}

int CNetAdapterInfo::GetIpv6AddressCount() const {
    return m_ipv6Addresses.GetSize();
}
CString CNetAdapterInfo::GetIpv6Address(int i) const {
    return i >= 0 && i < m_ipv6Addresses.GetSize() ? m_ipv6Addresses[i].address : CString();
}
int CNetAdapterInfo::GetIpv6PrefixLength(int i) const {
    // The out-of-range answer is -1 because 0 is a valid prefix length.
    return i >= 0 && i < m_ipv6Addresses.GetSize() ? m_ipv6Addresses[i].prefixLength : -1;
}
CString CNetAdapterInfo::GetIpv6Scope(int i) const {
    return i >= 0 && i < m_ipv6Addresses.GetSize() ? AddressScopeName(m_ipv6Addresses[i].scope) : CString();
}
int CNetAdapterInfo::GetIpv6GatewayCount() const {
    return m_ipv6Gateways.GetSize();
}
CString CNetAdapterInfo::GetIpv6Gateway(int j) const {
    return ItemOr(m_ipv6Gateways, j, CString());
}
int CNetAdapterInfo::GetIpv6DnsServerCount() const {
    return m_ipv6DnsServers.GetSize();
}
CString CNetAdapterInfo::GetIpv6DnsServer(int j) const {
    return ItemOr(m_ipv6DnsServers, j, CString());
}
int CNetAdapterInfo::GetLookupDnsServerCount() const {
    return m_lookupDnsServers.GetSize();
}
CString CNetAdapterInfo::GetLookupDnsServer(int j) const {
    return ItemOr(m_lookupDnsServers, j, CString());
}
