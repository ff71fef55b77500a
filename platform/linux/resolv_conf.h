// The name servers of a resolv.conf, in file order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/kernel/link_snapshot.h"

namespace linuxnet {

// IPv4 and IPv6 servers alike; a link-local IPv6 server keeps the zone written after its "%" (an
// interface name or index), to be matched to a link by whoever knows the links. scopeId stays 0.
std::vector<Nameserver> ParseNameservers(std::string_view text);
// Reads the file at path; an unreadable file has no name servers.
std::vector<Nameserver> ReadNameservers(const std::string& path);

std::vector<std::uint32_t> ParseResolvConfNameservers(std::string_view text);  // IPv4 only, network order

}  // namespace linuxnet
