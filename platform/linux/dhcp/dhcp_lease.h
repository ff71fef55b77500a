// DHCPv4 leases as each client keeps them: parsers of their files and outputs.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace linuxnet {

inline constexpr std::int64_t kNeverExpires = 0x7FFFFFFF;        // an infinite lease, as far as 32 bits reach
inline constexpr std::int64_t kUnknownTime = -1;                 // a time or duration the lease does not tell
inline constexpr std::uint64_t kMaxLeaseSeconds = 0xFFFFFFFFu;   // RFC 2132 9.2: 32 bits
inline constexpr std::uint64_t kMaxEpochSeconds = 253402300799;  // 9999-12-31 23:59:59 UTC

struct DhcpLease {
    std::uint32_t address = 0;  // network byte order; 0 when the lease does not say
    std::string server;
    std::int64_t leaseTime = kUnknownTime;  // seconds
    std::int64_t obtained = kUnknownTime;   // seconds since 1970, UTC
    std::int64_t expires = kUnknownTime;    // seconds since 1970, UTC, or kNeverExpires
    std::vector<std::string> winsServers;
    std::vector<std::uint32_t> routers;  // option 3 (RFC 2132 section 3.5), network byte order, in its order
};

// The DHCP facts of one adapter, as far as its client's lease tells them.
struct DhcpFacts {
    bool enabled = false;
    std::string server;
    std::int64_t obtained = -1;  // seconds since 1970, UTC; -1 when unknown
    std::int64_t expires = -1;   // -1 when unknown, 0x7FFFFFFF for a lease without end
    std::vector<std::string> winsServers;
};

// dhclient's lease log: the last "lease { ... }" block for interfaceName (a later block replaces an
// earlier one; a release appends one whose expiry is the release time). A date or duration out of range
// leaves that value unknown.
std::optional<DhcpLease> ParseDhclientLeases(std::string_view text, std::string_view interfaceName);
// The same for every interface of the log at once.
std::map<std::string, DhcpLease> ParseDhclientLeasesByInterface(std::string_view text);

// dhcpcd's lease file: the raw DHCP reply (RFC 2131 layout, RFC 2132 options). It carries no time of
// its own; fileTime (when dhcpcd wrote it) is when the lease was obtained.
std::optional<DhcpLease> ParseDhcpcdLease(std::string_view reply, std::int64_t fileTime);

// systemd-networkd's lease file: KEY=value lines, or a JSON object in newer versions. The file holds
// relative times only, so obtained and expires stay 0 and leaseTime is LIFETIME.
std::optional<DhcpLease> ParseNetworkdLease(std::string_view text);

// NetworkManager's internal client keeps only ADDRESS= in its lease file.
std::optional<DhcpLease> ParseNetworkManagerLease(std::string_view text);

// "a,b" or "a, b" or "a b": the dotted-quad addresses in order; other words are dropped.
std::vector<std::string> SplitAddressList(std::string_view text);

}  // namespace linuxnet
