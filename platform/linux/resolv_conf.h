// The IPv4 name servers of a resolv.conf, in file order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace linuxnet {

std::vector<std::uint32_t> ParseResolvConfNameservers(std::string_view text);  // network byte order
// Reads the file at path; an unreadable file has no name servers.
std::vector<std::uint32_t> ReadResolvConfNameservers(const std::string& path);

}  // namespace linuxnet
