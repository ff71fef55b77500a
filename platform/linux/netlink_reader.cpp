// rtnetlink dumps over one libnl socket: links, then the addresses of both families and the main
// table's IPv4 and IPv6 routes, each read straight from the kernel's messages and joined on the ifindex.
#include "platform/linux/netlink_reader.h"

#include <arpa/inet.h>
#include <linux/if.h>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <netlink/errno.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>
#include <netlink/route/addr.h>
#include <netlink/route/nexthop.h>
#include <netlink/route/route.h>
#include <sys/socket.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <type_traits>

#ifndef NETLINK_GET_STRICT_CHK
// Lets the file build with kernel headers that lack the option.
#define NETLINK_GET_STRICT_CHK 12
#endif

namespace linuxnet {
namespace {

constexpr int kReceiveBuffer = 64 * 1024;  // a few large reads per dump instead of one per page

// Freeing the libnl socket also closes its descriptor, so each early return below gives both back.
struct SocketFree {
    void operator()(nl_sock* sock) const { nl_socket_free(sock); }
};
using Socket = std::unique_ptr<nl_sock, SocketFree>;

// Returns null with the reason in error on failure. One connected socket can serve several
// requests, as long as each answer is read before the next request goes out.
Socket Connect(std::string* error) {
    Socket sock(nl_socket_alloc());
    if (!sock) {
        *error = "rtnetlink: cannot allocate a socket";
        return nullptr;
    }
    // libnl returns its own negative codes, not errno values, so nl_geterror has to turn them into
    // text.
    if (const int rc = nl_connect(sock.get(), NETLINK_ROUTE); rc < 0) {
        *error = std::string("rtnetlink: connect failed: ") + nl_geterror(rc);
        return nullptr;
    }
    // These two calls belong together: without the peek that measures each datagram first, the
    // buffer has to be large enough for any datagram of an answer.
    nl_socket_set_msg_buf_size(sock.get(), kReceiveBuffer);
    nl_socket_disable_msg_peek(sock.get());
    // Lets the kernel filter a dump by the request's header (the route table), where it can (4.20 on).
    const int on = 1;
    // The result is ignored on purpose: a kernel without the option sends more routes than asked
    // for, and DumpDefaultRoutes checks the table of each one itself.
    setsockopt(nl_socket_get_fd(sock.get()), SOL_NETLINK, NETLINK_GET_STRICT_CHK, &on, sizeof on);
    return sock;
}

// Sends one dump request (a header of the message type's own, then attributes) and hands every answer
// to read.
template <typename Header, typename Read>
bool Dump(nl_sock* sock, int type, Header header, const char* what, Read read, std::string* error,
          std::uint32_t extMask = 0) {
    std::unique_ptr<nl_msg, void (*)(nl_msg*)> message(nlmsg_alloc_simple(type, NLM_F_DUMP), nlmsg_free);
    // The type's own header has to precede the attributes, and the order of the tests keeps a null
    // message away from the calls that fill it.
    if (!message || nlmsg_append(message.get(), &header, sizeof header, NLMSG_ALIGNTO) < 0 ||
        (extMask != 0 && nla_put_u32(message.get(), IFLA_EXT_MASK, extMask) < 0)) {
        *error = std::string("rtnetlink: cannot build the ") + what + " dump";
        return false;
    }
    // A callback set made for this dump alone, so the socket keeps no pointer to read after the
    // return.
    std::unique_ptr<nl_cb, void (*)(nl_cb*)> callbacks(nl_cb_alloc(NL_CB_DEFAULT), nl_cb_put);
    if (!callbacks) {
        *error = "rtnetlink: cannot allocate the callbacks";
        return false;
    }
    // libnl takes a plain function pointer, so the lambda captures nothing and gets read through
    // arg. That pointer holds because read is a parameter of Dump and outlives nl_recvmsgs.
    auto call = [](nl_msg* answer, void* arg) {
        (*static_cast<Read*>(arg))(nlmsg_hdr(answer));
        return static_cast<int>(NL_OK);
    };
    nl_cb_set(callbacks.get(), NL_CB_VALID, NL_CB_CUSTOM, call, &read);
    int rc = nl_send_auto(sock, message.get());
    // Receives only after a successful send; otherwise it would wait for an answer that is not
    // coming. For a dump, nl_recvmsgs goes on through the parts until the kernel's end message.
    if (rc >= 0) {
        rc = nl_recvmsgs(sock, callbacks.get());
    }
    if (rc < 0) {
        *error = std::string("rtnetlink: ") + what + " dump failed: " + nl_geterror(rc);
        return false;
    }
    return true;
}

// Gives the address in network byte order, as the kernel sent it, and 0 when the attribute is
// missing or not four bytes long. Callers take 0 as no address.
std::uint32_t Ipv4Attribute(const nlattr* attribute) {
    std::uint32_t value = 0;
    if (attribute && nla_len(attribute) == sizeof value) {
        std::memcpy(&value, nla_data(attribute), sizeof value);
    }
    return value;
}

// Tells a missing or wrongly sized attribute by its result, and then leaves value untouched.
bool Ipv6Attribute(const nlattr* attribute, Ipv6Bytes* value) {
    if (!attribute || nla_len(attribute) != static_cast<int>(value->size())) {
        return false;
    }
    std::memcpy(value->data(), nla_data(attribute), value->size());
    return true;
}

// Linux 5.16 and later name the parent device of every link that has one (IFLA_PARENT_DEV_NAME).
bool KernelNamesParentDevices() {
    // Worked out once per process, as the running kernel does not change. A release such as
    // "5.16.0-generic" yields 5 and 16, and the text after them is ignored. If uname or the parse
    // fails the answer is false, which makes a missing parent count as unknown.
    static const bool names = [] {
        utsname system{};
        int major = 0, minor = 0;
        return uname(&system) == 0 && std::sscanf(system.release, "%d.%d", &major, &minor) == 2 &&
               (major > 5 || (major == 5 && minor >= 16));
    }();
    return names;
}

// Returns an empty string for a link that reports no kind.
std::string LinkKind(nlattr* linkInfo) {
    nlattr* info[IFLA_INFO_MAX + 1] = {};
    if (!linkInfo || nla_parse_nested(info, IFLA_INFO_MAX, linkInfo, nullptr) < 0 || !info[IFLA_INFO_KIND]) {
        return "";
    }
    const auto* text = static_cast<const char*>(nla_data(info[IFLA_INFO_KIND]));
    // The length is bounded by the attribute, so a text without a terminating zero is not read
    // past its end.
    return std::string(text, strnlen(text, static_cast<size_t>(nla_len(info[IFLA_INFO_KIND]))));
}

bool DumpLinks(nl_sock* sock, std::vector<LinkSnapshot>* links, std::string* error) {
    // A link without the parent attribute has no parent only if this kernel would have named one;
    // on an older kernel the same silence proves nothing, hence Unknown.
    const ParentDevice withoutParent =
        KernelNamesParentDevices() ? ParentDevice::None : ParentDevice::Unknown;
    ifinfomsg request{};
    request.ifi_family = AF_UNSPEC;
    // RTEXT_FILTER_SKIP_STATS spares the kernel from sending the traffic counters, which nothing
    // here reads.
    return Dump(
        sock, RTM_GETLINK, request, "link",
        [&](nlmsghdr* header) {
            // The array is indexed by attribute type, so it needs IFLA_MAX + 1 entries, and an
            // attribute that was not sent stays null.
            nlattr* attributes[IFLA_MAX + 1] = {};
            // A message of another type or one that does not parse is skipped alone; the dump goes
            // on.
            if (header->nlmsg_type != RTM_NEWLINK ||
                nlmsg_parse(header, sizeof(ifinfomsg), attributes, IFLA_MAX, nullptr) < 0) {
                return;
            }
            const auto* info = static_cast<const ifinfomsg*>(nlmsg_data(header));
            LinkSnapshot link;
            link.index = info->ifi_index;
            link.arpType = info->ifi_type;
            link.up = (info->ifi_flags & IFF_UP) != 0;
            if (const nlattr* name = attributes[IFLA_IFNAME]) {
                const auto* text = static_cast<const char*>(nla_data(name));
                link.name.assign(text, strnlen(text, static_cast<size_t>(nla_len(name))));
            }
            if (const nlattr* hardware = attributes[IFLA_ADDRESS]) {
                const auto* bytes = static_cast<const std::uint8_t*>(nla_data(hardware));
                // The length comes from the attribute because not every kind of link has the
                // six-byte address of Ethernet.
                link.hardwareAddress.assign(bytes, bytes + nla_len(hardware));
            }
            link.parent = attributes[IFLA_PARENT_DEV_NAME] ? ParentDevice::Present : withoutParent;
            link.kind = LinkKind(attributes[IFLA_LINKINFO]);
            links->push_back(std::move(link));
        },
        error, RTEXT_FILTER_SKIP_STATS);
}

Ipv4Address Ipv4Entry(const ifaddrmsg& info, nlattr** attributes) {
    Ipv4Address entry;
    // On a point-to-point link IFA_ADDRESS is the peer's address and IFA_LOCAL the link's own, so
    // the local one is preferred when both are there.
    entry.address = Ipv4Attribute(attributes[IFA_LOCAL] ? attributes[IFA_LOCAL] : attributes[IFA_ADDRESS]);
    entry.prefixLength = info.ifa_prefixlen;
    // A longer attribute is accepted, as the kernel may append fields; only the known part is
    // copied. Without the attribute validLifetime keeps its default.
    if (const nlattr* cache = attributes[IFA_CACHEINFO];
        cache && nla_len(cache) >= static_cast<int>(sizeof(ifa_cacheinfo))) {
        ifa_cacheinfo times{};
        std::memcpy(&times, nla_data(cache), sizeof times);
        entry.validLifetime = times.ifa_valid;
    }
    return entry;
}

// One dump of both families, as `ip address` makes it.
bool DumpAddresses(nl_sock* sock, std::map<int, LinkSnapshot*>& byIndex, std::string* error) {
    ifaddrmsg request{};
    request.ifa_family = AF_UNSPEC;
    return Dump(
        sock, RTM_GETADDR, request, "address",
        [&](nlmsghdr* header) {
            nlattr* attributes[IFA_MAX + 1] = {};
            if (header->nlmsg_type != RTM_NEWADDR ||
                nlmsg_parse(header, sizeof(ifaddrmsg), attributes, IFA_MAX, nullptr) < 0) {
                return;
            }
            const auto* info = static_cast<const ifaddrmsg*>(nlmsg_data(header));
            const auto link = byIndex.find(static_cast<int>(info->ifa_index));
            // Links and addresses come from separate dumps, so a link created between the two can
            // have addresses here but no entry; those are dropped.
            if (link == byIndex.end()) {
                return;
            }
            Ipv6Address entry;
            if (info->ifa_family == AF_INET) {
                // An IPv6 entry is stored only if its address could be read, while an IPv4 one is
                // stored in either case, with address 0 when the attribute is unusable.
                link->second->addresses.push_back(Ipv4Entry(*info, attributes));
            } else if (info->ifa_family == AF_INET6 &&
                       Ipv6Attribute(attributes[IFA_LOCAL] ? attributes[IFA_LOCAL] : attributes[IFA_ADDRESS],
                                     &entry.address)) {
                entry.prefixLength = info->ifa_prefixlen;
                entry.scope = info->ifa_scope;
                link->second->ipv6Addresses.push_back(entry);
            }
        },
        error);
}

// Default routes of the main table in one family; each nexthop counts for its own link. add(index,
// gateway attribute) for each.
template <typename Add>
bool DumpDefaultRoutes(nl_sock* sock, int family, Add add, std::string* error) {
    rtmsg request{};
    request.rtm_family = static_cast<unsigned char>(family);
    request.rtm_table = RT_TABLE_MAIN;
    return Dump(
        sock, RTM_GETROUTE, request, family == AF_INET ? "route" : "IPv6 route",
        [&](nlmsghdr* header) {
            nlattr* attributes[RTA_MAX + 1] = {};
            if (header->nlmsg_type != RTM_NEWROUTE ||
                nlmsg_parse(header, sizeof(rtmsg), attributes, RTA_MAX, nullptr) < 0) {
                return;
            }
            const auto* route = static_cast<const rtmsg*>(nlmsg_data(header));
            // rtm_table has only eight bits, so a table number such as 1000 fits only in
            // RTA_TABLE, which therefore goes first.
            const std::uint32_t table =
                attributes[RTA_TABLE] ? nla_get_u32(attributes[RTA_TABLE]) : route->rtm_table;
            // A destination length of 0 marks a default route. The unicast test drops defaults
            // such as unreachable or blackhole, which lead to no gateway.
            if (route->rtm_family != family || table != RT_TABLE_MAIN || route->rtm_type != RTN_UNICAST ||
                route->rtm_dst_len != 0) {
                return;
            }
            // A route with a single hop carries its link and gateway directly; one with several
            // carries them in RTA_MULTIPATH instead.
            if (attributes[RTA_OIF]) {
                add(static_cast<int>(nla_get_u32(attributes[RTA_OIF])), attributes[RTA_GATEWAY]);
            }
            if (const nlattr* multipath = attributes[RTA_MULTIPATH]) {
                const auto* hop = static_cast<const rtnexthop*>(nla_data(multipath));
                int left = nla_len(multipath);
                // The tests must run in this order: the remaining bytes have to hold a hop header
                // before rtnh_len may be read. A length below the header size would keep the loop
                // from moving on, and one above left would run past the attribute.
                while (left >= static_cast<int>(sizeof(rtnexthop)) && hop->rtnh_len >= sizeof(rtnexthop) &&
                       hop->rtnh_len <= left) {
                    nlattr* inner[RTA_MAX + 1] = {};
                    // The hop's attributes follow its 8-byte header: with rtnh_len 16, the 8 bytes
                    // left are one IPv4 gateway attribute, 4 of header and 4 of address. A failed
                    // parse is not fatal, since inner starts out as nulls and a missing gateway is
                    // handled by add.
                    nla_parse(inner, RTA_MAX,
                              reinterpret_cast<nlattr*>(RTNH_DATA(const_cast<rtnexthop*>(hop))),
                              hop->rtnh_len - static_cast<int>(sizeof(rtnexthop)), nullptr);
                    add(hop->rtnh_ifindex, inner[RTA_GATEWAY]);
                    // Subtracts the padded length, the same distance RTNH_NEXT moves. left is
                    // signed, so padding missing after the last hop makes it negative and ends the
                    // loop.
                    left -= NLMSG_ALIGN(hop->rtnh_len);
                    hop = RTNH_NEXT(hop);
                }
            }
        },
        error);
}

// Joins the default routes of both families to the links by index. A route on an unknown link, or
// one without a gateway of its family, adds nothing.
bool DumpGateways(nl_sock* sock, std::map<int, LinkSnapshot*>& byIndex, std::string* error) {
    auto linkOf = [&](int index) {
        const auto link = byIndex.find(index);
        return link == byIndex.end() ? nullptr : link->second;
    };
    auto addIpv4 = [&](int index, const nlattr* gateway) {
        LinkSnapshot* link = linkOf(index);
        // Address 0 means the route goes straight out of the device, with no gateway to list.
        if (const std::uint32_t address = Ipv4Attribute(gateway); address != 0 && link) {
            link->gateways.push_back(address);
        }
    };
    auto addIpv6 = [&](int index, const nlattr* gateway) {
        LinkSnapshot* link = linkOf(index);
        Ipv6Bytes address{};
        if (link && Ipv6Attribute(gateway, &address)) {
            link->ipv6Gateways.push_back(address);
        }
    };
    // Stops at the first family that fails, so error holds that failure.
    return DumpDefaultRoutes(sock, AF_INET, addIpv4, error) &&
           DumpDefaultRoutes(sock, AF_INET6, addIpv6, error);
}

}  // namespace

// On false links may already be partly filled, for instance when the address dump fails after the
// link dump, so callers have to go by the result.
bool ReadLinks(LinkDetail detail, std::vector<LinkSnapshot>* links, std::string* error) {
    links->clear();
    Socket sock = Connect(error);
    if (!sock || !DumpLinks(sock.get(), links, error)) {
        return false;
    }
    std::sort(links->begin(), links->end(),
              [](const LinkSnapshot& a, const LinkSnapshot& b) { return a.index < b.index; });
    if (detail == LinkDetail::LinksOnly) {
        return true;
    }
    // The map points into the vector, so it is built after the sort, and links must not grow or be
    // reordered while the map is in use.
    std::map<int, LinkSnapshot*> byIndex;
    for (LinkSnapshot& link : *links) {
        byIndex[link.index] = &link;
    }
    return DumpAddresses(sock.get(), byIndex, error) && DumpGateways(sock.get(), byIndex, error);
}

namespace {

// Writes the outgoing link of a route answer to the int behind arg, and leaves that int alone when
// the answer names none.
int ReadRouteOif(nl_msg* message, void* arg) {
    nlattr* attributes[RTA_MAX + 1] = {};
    if (nlmsg_parse(nlmsg_hdr(message), sizeof(rtmsg), attributes, RTA_MAX, nullptr) == 0 &&
        attributes[RTA_OIF]) {
        *static_cast<int*>(arg) = static_cast<int>(nla_get_u32(attributes[RTA_OIF]));
    }
    return NL_OK;
}

}  // namespace

std::vector<int> RouteInterfacesFor(const std::vector<Nameserver>& destinations) {
    // One entry for each destination, in the same order. 0 stands for no route, which is
    // unambiguous because interface indexes start at 1.
    std::vector<int> interfaces(destinations.size(), 0);
    std::string error;
    // An empty list opens no socket. A failed connection also returns all zeros, and its reason is
    // dropped.
    Socket sock = destinations.empty() ? nullptr : Connect(&error);
    if (!sock) {
        return interfaces;
    }
    // One answer per request: the route, or an error for an unreachable destination; no extra ACK that
    // the next request would read as its own.
    nl_socket_disable_auto_ack(sock.get());
    for (size_t i = 0; i < destinations.size(); ++i) {
        const Nameserver& destination = destinations[i];
        // Without NLM_F_DUMP the kernel looks up the single route it would use for the address,
        // instead of listing its tables.
        std::unique_ptr<nl_msg, void (*)(nl_msg*)> message(nlmsg_alloc_simple(RTM_GETROUTE, 0), nlmsg_free);
        rtmsg header{};
        header.rtm_family = static_cast<unsigned char>(destination.family);
        const bool ipv4 = destination.family == AF_INET;
        // The full length asks for one host, 32 bits in IPv4 and 128 in IPv6.
        header.rtm_dst_len = ipv4 ? 32 : 128;
        if (!message || nlmsg_append(message.get(), &header, sizeof header, NLMSG_ALIGNTO) < 0 ||
            (ipv4 ? nla_put_u32(message.get(), RTA_DST, destination.ipv4)
                  : nla_put(message.get(), RTA_DST, static_cast<int>(destination.ipv6.size()),
                            destination.ipv6.data())) < 0 ||
            nl_send_auto(sock.get(), message.get()) < 0) {
            // Goes on before the receive below, which would otherwise wait for the answer to a
            // request that was not sent.
            continue;
        }
        // Aims the callback at this destination's entry before its answer is read. The vector has
        // its full size from the start, so the pointer stays valid.
        nl_socket_modify_cb(sock.get(), NL_CB_VALID, NL_CB_CUSTOM, ReadRouteOif, &interfaces[i]);
        // An unreachable destination answers with an error, which leaves its entry at 0.
        nl_recvmsgs_default(sock.get());
    }
    return interfaces;
}

namespace {

// The freeing function is part of the type, so the pointer stores no deleter and cannot be made
// with the wrong one.
template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, std::integral_constant<decltype(Free), Free>>;

// address is in network byte order. The result is null when libnl cannot allocate, which callers
// have to check.
Owned<nl_addr, nl_addr_put> Ipv4NlAddress(std::uint32_t address, int prefixLength) {
    Owned<nl_addr, nl_addr_put> built(nl_addr_build(AF_INET, &address, sizeof address));
    if (built) {
        nl_addr_set_prefixlen(built.get(), prefixLength);
    }
    return built;
}

using AddressPtr = Owned<rtnl_addr, rtnl_addr_put>;

// Builds the libnl form of an address for adding, replacing and removing alike; null when memory
// runs out.
AddressPtr AddressOf(int index, const Ipv4Address& entry) {
    AddressPtr address(rtnl_addr_alloc());
    auto local = Ipv4NlAddress(entry.address, entry.prefixLength);
    if (!address || !local) {
        return nullptr;
    }
    rtnl_addr_set_ifindex(address.get(), index);
    rtnl_addr_set_local(address.get(), local.get());
    // Prefixes 31 and 32 leave no room for a broadcast address, and 0 would shift by 32 bits,
    // which is undefined.
    if (entry.prefixLength > 0 && entry.prefixLength < 31) {
        const std::uint32_t host = htonl((1u << (32 - entry.prefixLength)) - 1);
        auto broadcast = Ipv4NlAddress(entry.address | host, 32);
        if (broadcast) {
            rtnl_addr_set_broadcast(address.get(), broadcast.get());
        }
    }
    // Preferred equals valid, so the address is not deprecated before it expires. For an unlimited
    // address no lifetimes are set at all.
    if (entry.validLifetime != kForeverLifetime) {
        rtnl_addr_set_valid_lifetime(address.get(), entry.validLifetime);
        rtnl_addr_set_preferred_lifetime(address.get(), entry.validLifetime);
    }
    return address;
}

// flags: 0 to add (an address already there counts as added), NLM_F_REPLACE to set its lifetimes.
bool AddAddress(nl_sock* sock, int index, const Ipv4Address& entry, int flags) {
    AddressPtr address = AddressOf(index, entry);
    const int rc = address ? rtnl_addr_add(sock, address.get(), flags) : -NLE_NOMEM;
    // Only a plain add takes an existing address as success; with other flags every error counts.
    return rc == 0 || (flags == 0 && rc == -NLE_EXIST);
}

bool AddDefaultRoute(nl_sock* sock, int index, std::uint32_t gateway) {
    Owned<rtnl_route, rtnl_route_put> route(rtnl_route_alloc());
    auto destination = Ipv4NlAddress(0, 0);
    auto via = Ipv4NlAddress(gateway, 32);
    // A raw pointer because the route takes the hop over further down; until then each early
    // return has to free it by hand.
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
    // A route that is already there counts as added, as in AddAddress.
    const int rc = rtnl_route_add(sock, route.get(), 0);
    return rc == 0 || rc == -NLE_EXIST;
}

}  // namespace

// True with an empty link means the tables were read and hold no such index; false means they
// could not be read.
bool ReadLink(int index, std::optional<LinkSnapshot>* link, std::string* error) {
    link->reset();
    std::vector<LinkSnapshot> links;
    if (!ReadLinks(LinkDetail::WithAddressesAndGateways, &links, error)) {
        return false;
    }
    for (LinkSnapshot& candidate : links) {
        if (candidate.index == index) {
            *link = std::move(candidate);
            break;
        }
    }
    return true;
}

// Puts back the IPv4 addresses and default gateways of an earlier snapshot that the link has since
// lost. It only adds: whatever the link has gained in the meantime stays.
bool RestoreIpv4(const LinkSnapshot& link, std::int64_t secondsSince, std::vector<Ipv4Address>* restored,
                 std::string* error) {
    std::optional<LinkSnapshot> current;
    if (!ReadLink(link.index, &current, error)) {
        return false;
    }
    if (!current) {
        *error = "the link " + link.name + " is gone";
        return false;
    }
    Socket sock = Connect(error);
    if (!sock) {
        return false;
    }
    // One failure does not stop the rest from being restored, so error ends up with the last one.
    bool ok = true;
    for (Ipv4Address address : link.addresses) {
        // Compares the address alone, so one held with another prefix length or lifetime is left
        // as it is.
        const bool held = std::any_of(current->addresses.begin(), current->addresses.end(),
                                      [&](const Ipv4Address& a) { return a.address == address.address; });
        if (held) {
            continue;
        }
        // Time already gone is taken off a limited lifetime: 3600 with 600 seconds passed leaves
        // 3000. The sum is done in 64 signed bits and held at 1 or more, since 4000 seconds passed
        // would otherwise wrap to a huge unsigned value.
        if (address.validLifetime != kForeverLifetime) {
            address.validLifetime = static_cast<std::uint32_t>(
                std::max<std::int64_t>(1, std::int64_t{address.validLifetime} - secondsSince));
        }
        if (!AddAddress(sock.get(), link.index, address, 0)) {
            *error = "cannot put back the address " + DottedQuad(address.address);
            ok = false;
        } else if (restored) {
            // Records only the addresses added here, with their shortened lifetimes; restored may
            // be null.
            restored->push_back(address);
        }
    }
    // Gateways come after the addresses, because the kernel refuses a gateway it cannot reach, and
    // it is the address's subnet that makes it reachable.
    for (const std::uint32_t gateway : link.gateways) {
        if (std::find(current->gateways.begin(), current->gateways.end(), gateway) ==
                current->gateways.end() &&
            !AddDefaultRoute(sock.get(), link.index, gateway)) {
            *error = "cannot put back the default route via " + DottedQuad(gateway);
            ok = false;
        }
    }
    return ok;
}

// NLM_F_REPLACE lets the request change an address that is already on the link, where a plain add
// would be told that it exists.
bool ReplaceIpv4Address(int index, const Ipv4Address& address, std::string* error) {
    Socket sock = Connect(error);
    if (!sock || !AddAddress(sock.get(), index, address, NLM_F_REPLACE)) {
        *error = "cannot set the lifetime of the address " + DottedQuad(address.address);
        return false;
    }
    return true;
}

bool RemoveIpv4Address(int index, const Ipv4Address& address, std::string* error) {
    Socket sock = Connect(error);
    // entry stays null when the connection failed too, so the one test below covers both before
    // the socket is used.
    AddressPtr entry = sock ? AddressOf(index, address) : nullptr;
    if (!entry || rtnl_addr_delete(sock.get(), entry.get(), 0) < 0) {
        *error = "cannot remove the address " + DottedQuad(address.address);
        return false;
    }
    return true;
}

}  // namespace linuxnet
