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
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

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

}  // namespace linuxnet
