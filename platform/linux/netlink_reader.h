// The kernel's links, IPv4 addresses and default routes, read over rtnetlink (libnl-route-3).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/linux/link_snapshot.h"

namespace linuxnet {

enum class LinkDetail { LinksOnly, WithAddressesAndGateways };

// Every link of this network namespace in ifindex order. False, with the reason in error, when a dump
// cannot be made.
bool ReadLinks(LinkDetail detail, std::vector<LinkSnapshot>* links, std::string* error);

// The interface through which the kernel routes destination (network byte order); 0 when there is none.
int RouteInterfaceFor(std::uint32_t destination);

}  // namespace linuxnet
