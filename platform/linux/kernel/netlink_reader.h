// The kernel's links, their addresses and default routes of both families, read over rtnetlink on a
// socket of our own (rtnetlink_socket.h); the changes a release or renewal makes go through libnl-route-3.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/kernel/link_snapshot.h"

namespace linuxnet {

enum class LinkDetail { LinksOnly, WithAddressesAndGateways };

// Every link of this network namespace in ifindex order. False, with the reason in error, when a dump
// cannot be made.
bool ReadLinks(LinkDetail detail, std::vector<LinkSnapshot>* links, std::string* error);
// The link of that index with its addresses and default routes, or nothing when no link has it. False,
// with the reason in error, when a dump cannot be made.
bool ReadLink(int index, std::optional<LinkSnapshot>* link, std::string* error);

// The interface through which the kernel routes each destination, over one socket; 0 for a
// destination without a route.
std::vector<int> RouteInterfacesFor(const std::vector<Nameserver>& destinations);

// Puts back the IPv4 addresses (with what is left of their lifetimes since the snapshot was taken,
// secondsSince ago) and the default routes of a link that it has lost; what it still has is left alone.
// The addresses put back are added to restored, when given.
bool RestoreIpv4(const LinkSnapshot& link, std::int64_t secondsSince, std::vector<Ipv4Address>* restored,
                 std::string* error);
// Gives an address of a link the valid and preferred lifetime of address.validLifetime, or removes it.
bool ReplaceIpv4Address(int index, const Ipv4Address& address, std::string* error);
bool RemoveIpv4Address(int index, const Ipv4Address& address, std::string* error);

}  // namespace linuxnet
