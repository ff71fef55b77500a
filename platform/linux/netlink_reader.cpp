// rtnetlink dumps through libnl-route-3: links, then addresses and routes, joined on the ifindex.
#include "platform/linux/netlink_reader.h"

#include <linux/if.h>
#include <linux/rtnetlink.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>
#include <netlink/route/addr.h>
#include <netlink/route/link.h>
#include <netlink/route/nexthop.h>
#include <netlink/route/route.h>
#include <arpa/inet.h>
#include <netlink/errno.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <type_traits>

namespace linuxnet {
namespace {

struct SocketFree {
    void operator()(nl_sock* sock) const { nl_socket_free(sock); }
};
struct CacheFree {
    void operator()(nl_cache* cache) const { nl_cache_free(cache); }
};
using Socket = std::unique_ptr<nl_sock, SocketFree>;
using Cache = std::unique_ptr<nl_cache, CacheFree>;

Socket Connect(std::string* error) {
    Socket sock(nl_socket_alloc());
    if (!sock) {
        *error = "rtnetlink: cannot allocate a socket";
        return nullptr;
    }
    if (const int rc = nl_connect(sock.get(), NETLINK_ROUTE); rc < 0) {
        *error = std::string("rtnetlink: connect failed: ") + nl_geterror(rc);
        return nullptr;
    }
    return sock;
}

std::uint32_t Ipv4Of(nl_addr* address) {
    std::uint32_t value = 0;
    if (address && nl_addr_get_family(address) == AF_INET && nl_addr_get_len(address) == sizeof value) {
        std::memcpy(&value, nl_addr_get_binary_addr(address), sizeof value);
    }
    return value;
}

void AddAddresses(nl_sock* sock, std::map<int, LinkSnapshot*>& byIndex, std::string* error, bool* ok) {
    nl_cache* raw = nullptr;
    if (const int rc = rtnl_addr_alloc_cache(sock, &raw); rc < 0) {
        *error = std::string("rtnetlink: address dump failed: ") + nl_geterror(rc);
        *ok = false;
        return;
    }
    Cache cache(raw);
    for (nl_object* object = nl_cache_get_first(cache.get()); object; object = nl_cache_get_next(object)) {
        auto* address = reinterpret_cast<rtnl_addr*>(object);
        if (rtnl_addr_get_family(address) != AF_INET) {
            continue;
        }
        const auto link = byIndex.find(rtnl_addr_get_ifindex(address));
        if (link == byIndex.end()) {
            continue;
        }
        Ipv4Address entry;
        entry.address = Ipv4Of(rtnl_addr_get_local(address));
        entry.prefixLength = rtnl_addr_get_prefixlen(address);
        entry.validLifetime = rtnl_addr_get_valid_lifetime(address);
        link->second->addresses.push_back(entry);
    }
}

// Default routes of the main table; each nexthop with a gateway counts for its own link.
void AddGateways(nl_sock* sock, std::map<int, LinkSnapshot*>& byIndex, std::string* error, bool* ok) {
    nl_cache* raw = nullptr;
    if (const int rc = rtnl_route_alloc_cache(sock, AF_INET, 0, &raw); rc < 0) {
        *error = std::string("rtnetlink: route dump failed: ") + nl_geterror(rc);
        *ok = false;
        return;
    }
    Cache cache(raw);
    for (nl_object* object = nl_cache_get_first(cache.get()); object; object = nl_cache_get_next(object)) {
        auto* route = reinterpret_cast<rtnl_route*>(object);
        nl_addr* destination = rtnl_route_get_dst(route);
        if (rtnl_route_get_table(route) != RT_TABLE_MAIN || rtnl_route_get_type(route) != RTN_UNICAST ||
            (destination && nl_addr_get_prefixlen(destination) != 0)) {
            continue;
        }
        for (int n = 0; n < rtnl_route_get_nnexthops(route); ++n) {
            rtnl_nexthop* hop = rtnl_route_nexthop_n(route, n);
            const std::uint32_t gateway = Ipv4Of(rtnl_route_nh_get_gateway(hop));
            const auto link = byIndex.find(rtnl_route_nh_get_ifindex(hop));
            if (gateway != 0 && link != byIndex.end()) {
                link->second->gateways.push_back(gateway);
            }
        }
    }
}

}  // namespace

bool ReadLinks(LinkDetail detail, std::vector<LinkSnapshot>* links, std::string* error) {
    links->clear();
    Socket sock = Connect(error);
    if (!sock) {
        return false;
    }
    nl_cache* raw = nullptr;
    if (const int rc = rtnl_link_alloc_cache(sock.get(), AF_UNSPEC, &raw); rc < 0) {
        *error = std::string("rtnetlink: link dump failed: ") + nl_geterror(rc);
        return false;
    }
    Cache cache(raw);
    for (nl_object* object = nl_cache_get_first(cache.get()); object; object = nl_cache_get_next(object)) {
        auto* link = reinterpret_cast<rtnl_link*>(object);
        LinkSnapshot snapshot;
        snapshot.index = rtnl_link_get_ifindex(link);
        const char* name = rtnl_link_get_name(link);
        snapshot.name = name ? name : "";
        snapshot.arpType = rtnl_link_get_arptype(link);
        snapshot.up = (rtnl_link_get_flags(link) & IFF_UP) != 0;
        if (nl_addr* hardware = rtnl_link_get_addr(link)) {
            const auto* bytes = static_cast<const std::uint8_t*>(nl_addr_get_binary_addr(hardware));
            snapshot.hardwareAddress.assign(bytes, bytes + nl_addr_get_len(hardware));
        }
        links->push_back(std::move(snapshot));
    }
    std::sort(links->begin(), links->end(),
              [](const LinkSnapshot& a, const LinkSnapshot& b) { return a.index < b.index; });
    if (detail == LinkDetail::LinksOnly) {
        return true;
    }
    std::map<int, LinkSnapshot*> byIndex;
    for (LinkSnapshot& link : *links) {
        byIndex[link.index] = &link;
    }
    bool ok = true;
    AddAddresses(sock.get(), byIndex, error, &ok);
    if (ok) {
        AddGateways(sock.get(), byIndex, error, &ok);
    }
    return ok;
}

namespace {

int ReadRouteOif(nl_msg* message, void* arg) {
    nlattr* attributes[RTA_MAX + 1] = {};
    if (nlmsg_parse(nlmsg_hdr(message), sizeof(rtmsg), attributes, RTA_MAX, nullptr) == 0 &&
        attributes[RTA_OIF]) {
        *static_cast<int*>(arg) = static_cast<int>(nla_get_u32(attributes[RTA_OIF]));
    }
    return NL_OK;
}

}  // namespace

std::vector<int> RouteInterfacesFor(const std::vector<std::uint32_t>& destinations) {
    std::vector<int> interfaces(destinations.size(), 0);
    std::string error;
    Socket sock = destinations.empty() ? nullptr : Connect(&error);
    if (!sock) {
        return interfaces;
    }
    // One answer per request: the route, or an error for an unreachable destination; no extra ACK that
    // the next request would read as its own.
    nl_socket_disable_auto_ack(sock.get());
    for (size_t i = 0; i < destinations.size(); ++i) {
        std::unique_ptr<nl_msg, void (*)(nl_msg*)> message(nlmsg_alloc_simple(RTM_GETROUTE, 0), nlmsg_free);
        rtmsg header{};
        header.rtm_family = AF_INET;
        header.rtm_dst_len = 32;
        if (!message || nlmsg_append(message.get(), &header, sizeof header, NLMSG_ALIGNTO) < 0 ||
            nla_put_u32(message.get(), RTA_DST, destinations[i]) < 0 ||
            nl_send_auto(sock.get(), message.get()) < 0) {
            continue;
        }
        nl_socket_modify_cb(sock.get(), NL_CB_VALID, NL_CB_CUSTOM, ReadRouteOif, &interfaces[i]);
        // An unreachable destination answers with an error, which leaves its entry at 0.
        nl_recvmsgs_default(sock.get());
    }
    return interfaces;
}

namespace {

template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, std::integral_constant<decltype(Free), Free>>;

Owned<nl_addr, nl_addr_put> Ipv4NlAddress(std::uint32_t address, int prefixLength) {
    Owned<nl_addr, nl_addr_put> built(nl_addr_build(AF_INET, &address, sizeof address));
    if (built) {
        nl_addr_set_prefixlen(built.get(), prefixLength);
    }
    return built;
}

bool AddAddress(nl_sock* sock, int index, const Ipv4Address& entry, std::int64_t secondsSince) {
    Owned<rtnl_addr, rtnl_addr_put> address(rtnl_addr_alloc());
    auto local = Ipv4NlAddress(entry.address, entry.prefixLength);
    if (!address || !local) {
        return false;
    }
    rtnl_addr_set_ifindex(address.get(), index);
    rtnl_addr_set_local(address.get(), local.get());
    if (entry.prefixLength > 0 && entry.prefixLength < 31) {
        const std::uint32_t host = htonl((1u << (32 - entry.prefixLength)) - 1);
        auto broadcast = Ipv4NlAddress(entry.address | host, 32);
        if (broadcast) {
            rtnl_addr_set_broadcast(address.get(), broadcast.get());
        }
    }
    if (entry.validLifetime != kForeverLifetime) {
        const std::int64_t left = std::max<std::int64_t>(1, std::int64_t{entry.validLifetime} - secondsSince);
        rtnl_addr_set_valid_lifetime(address.get(), static_cast<std::uint32_t>(left));
        rtnl_addr_set_preferred_lifetime(address.get(), static_cast<std::uint32_t>(left));
    }
    const int rc = rtnl_addr_add(sock, address.get(), 0);
    return rc == 0 || rc == -NLE_EXIST;
}

bool AddDefaultRoute(nl_sock* sock, int index, std::uint32_t gateway) {
    Owned<rtnl_route, rtnl_route_put> route(rtnl_route_alloc());
    auto destination = Ipv4NlAddress(0, 0);
    auto via = Ipv4NlAddress(gateway, 32);
    rtnl_nexthop* hop = rtnl_route_nh_alloc();
    if (!route || !destination || !via || !hop) {
        if (hop) {
            rtnl_route_nh_free(hop);
        }
        return false;
    }
    rtnl_route_set_family(route.get(), AF_INET);
    rtnl_route_set_table(route.get(), RT_TABLE_MAIN);
    rtnl_route_set_dst(route.get(), destination.get());
    rtnl_route_set_protocol(route.get(), RTPROT_BOOT);
    rtnl_route_set_scope(route.get(), RT_SCOPE_UNIVERSE);
    rtnl_route_set_type(route.get(), RTN_UNICAST);
    rtnl_route_nh_set_ifindex(hop, index);
    rtnl_route_nh_set_gateway(hop, via.get());
    rtnl_route_add_nexthop(route.get(), hop);  // the route owns it now
    const int rc = rtnl_route_add(sock, route.get(), 0);
    return rc == 0 || rc == -NLE_EXIST;
}

}  // namespace

bool RestoreIpv4(const LinkSnapshot& link, std::int64_t secondsSince, std::string* error) {
    std::vector<LinkSnapshot> now;
    if (!ReadLinks(LinkDetail::WithAddressesAndGateways, &now, error)) {
        return false;
    }
    const auto current = std::find_if(now.begin(), now.end(), [&](const LinkSnapshot& l) { return l.index == link.index; });
    if (current == now.end()) {
        *error = "the link " + link.name + " is gone";
        return false;
    }
    Socket sock = Connect(error);
    if (!sock) {
        return false;
    }
    bool ok = true;
    for (const Ipv4Address& address : link.addresses) {
        const bool held = std::any_of(current->addresses.begin(), current->addresses.end(),
                                      [&](const Ipv4Address& a) { return a.address == address.address; });
        if (!held && !AddAddress(sock.get(), link.index, address, secondsSince)) {
            *error = "cannot put back the address " + DottedQuad(address.address);
            ok = false;
        }
    }
    for (const std::uint32_t gateway : link.gateways) {
        if (std::find(current->gateways.begin(), current->gateways.end(), gateway) == current->gateways.end() &&
            !AddDefaultRoute(sock.get(), link.index, gateway)) {
            *error = "cannot put back the default route via " + DottedQuad(gateway);
            ok = false;
        }
    }
    return ok;
}

}  // namespace linuxnet
