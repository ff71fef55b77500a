// rtnetlink dumps of the links, the addresses of each family and the main table's IPv4 and IPv6 routes,
// shared out between two threads, each read straight from the kernel's messages and joined on the ifindex.
// Changes to addresses and routes go through libnl-route-3.
#include "platform/linux/kernel/netlink_reader.h"

#include <arpa/inet.h>
#include <linux/if.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <netlink/errno.h>
#include <netlink/netlink.h>
#include <netlink/route/addr.h>
#include <netlink/route/nexthop.h>
#include <netlink/route/route.h>
#include <sys/socket.h>
#include <sys/utsname.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "platform/linux/kernel/rtnetlink_socket.h"

namespace linuxnet {
namespace {

// Sends one request and hands every message of the answer to read; the kernel's error number, when it
// refuses, goes to refusal.
bool Dump(RtnetlinkSocket& sock, const RtnetlinkRequest& request, const char* what,
          const RtnetlinkSocket::Reader& read, std::string* error, int* refusal) {
    std::string reason;
    if (!sock.Transact(request, read, &reason, refusal)) {
        *error = std::string("rtnetlink: ") + what + " dump failed: " + reason;
        return false;
    }
    return true;
}

std::uint32_t Ipv4Of(NetlinkBytes attribute) {
    std::uint32_t value = 0;
    attribute.ReadExactly(&value);
    return value;
}

// Linux 5.16 and later name the parent device of every link that has one (IFLA_PARENT_DEV_NAME).
bool KernelNamesParentDevices() {
    static const bool names = [] {
        utsname system{};
        int major = 0, minor = 0;
        return uname(&system) == 0 && std::sscanf(system.release, "%d.%d", &major, &minor) == 2 &&
               (major > 5 || (major == 5 && minor >= 16));
    }();
    return names;
}

// Every link, or with only (an index) that one link alone: a request for it, not a dump.
bool DumpLinks(RtnetlinkSocket& sock, int only, std::vector<LinkSnapshot>* links, std::string* error,
               int* refusal) {
    const ParentDevice withoutParent =
        KernelNamesParentDevices() ? ParentDevice::None : ParentDevice::Unknown;
    ifinfomsg request{};
    request.ifi_family = AF_UNSPEC;
    request.ifi_index = only;
    // The statistics are the largest part of a link's message, and nothing here shows them.
    const std::uint32_t skipStatistics = RTEXT_FILTER_SKIP_STATS;
    return Dump(
        sock,
        RtnetlinkRequest(RTM_GETLINK, only ? 0 : NLM_F_DUMP, request)
            .Attribute(IFLA_EXT_MASK, skipStatistics),
        "link",
        [&](const NetlinkMessage& message) {
            ifinfomsg info{};
            if (message.type != RTM_NEWLINK || !message.payload.Read(0, &info)) {
                return;
            }
            const NetlinkAttributes<IFLA_MAX> attributes(AttributesAfter<ifinfomsg>(message));
            LinkSnapshot link;
            link.index = info.ifi_index;
            link.arpType = info.ifi_type;
            link.up = (info.ifi_flags & IFF_UP) != 0;
            link.name = attributes[IFLA_IFNAME].Text();
            const NetlinkBytes hardware = attributes[IFLA_ADDRESS];
            link.hardwareAddress.assign(hardware.Data(), hardware.Data() + hardware.Length());
            link.parent = attributes[IFLA_PARENT_DEV_NAME].Present() ? ParentDevice::Present : withoutParent;
            link.kind = NetlinkAttributes<IFLA_INFO_MAX>(attributes[IFLA_LINKINFO])[IFLA_INFO_KIND].Text();
            links->push_back(std::move(link));
        },
        error, refusal);
}

// The link of an index among links sorted by index; null when none has it.
LinkSnapshot* LinkOf(std::vector<LinkSnapshot>& links, int index) {
    const auto found = std::lower_bound(links.begin(), links.end(), index,
                                        [](const LinkSnapshot& link, int i) { return link.index < i; });
    return found != links.end() && found->index == index ? &*found : nullptr;
}

// IFA_LOCAL is the address of the link itself; only on a point-to-point link does IFA_ADDRESS differ.
NetlinkBytes LocalAddress(const NetlinkAttributes<IFA_MAX>& attributes) {
    return attributes[IFA_LOCAL].Present() ? attributes[IFA_LOCAL] : attributes[IFA_ADDRESS];
}

Ipv4Address Ipv4Entry(const ifaddrmsg& info, const NetlinkAttributes<IFA_MAX>& attributes) {
    Ipv4Address entry;
    entry.address = Ipv4Of(LocalAddress(attributes));
    entry.prefixLength = info.ifa_prefixlen;
    if (ifa_cacheinfo times{}; attributes[IFA_CACHEINFO].Read(0, &times)) {
        entry.validLifetime = times.ifa_valid;
    }
    return entry;
}

// What the address and route dumps tell of each link, by its index, until the link dump's links are there
// to take it; each list in the kernel's order.
struct LinkDetails {
    std::vector<std::pair<int, Ipv4Address>> addresses;
    std::vector<std::pair<int, Ipv6Address>> ipv6Addresses;
    std::vector<std::pair<int, std::uint32_t>> gateways;
    std::vector<std::pair<int, Ipv6Bytes>> ipv6Gateways;
};

// The addresses of one family: each family is a dump of its own, which the kernel makes without the
// lock of the routing tables on recent kernels (an AF_UNSPEC dump holds it, and the link dump waits).
// With only (an index), those of that link: the kernel keeps to it under strict checking (4.20 on).
bool DumpAddresses(RtnetlinkSocket& sock, int family, int only, LinkDetails* details, std::string* error,
                   int* refusal) {
    ifaddrmsg request{};
    request.ifa_family = static_cast<unsigned char>(family);
    request.ifa_index = static_cast<std::uint32_t>(only);
    return Dump(
        sock, RtnetlinkRequest(RTM_GETADDR, NLM_F_DUMP, request),
        family == AF_INET ? "address" : "IPv6 address",
        [&](const NetlinkMessage& message) {
            ifaddrmsg info{};
            if (message.type != RTM_NEWADDR || !message.payload.Read(0, &info) || info.ifa_family != family ||
                (only != 0 && static_cast<int>(info.ifa_index) != only)) {
                return;
            }
            const int index = static_cast<int>(info.ifa_index);
            const NetlinkAttributes<IFA_MAX> attributes(AttributesAfter<ifaddrmsg>(message));
            Ipv6Address entry;
            if (family == AF_INET) {
                details->addresses.emplace_back(index, Ipv4Entry(info, attributes));
            } else if (LocalAddress(attributes).ReadExactly(&entry.address)) {
                entry.prefixLength = info.ifa_prefixlen;
                entry.scope = info.ifa_scope;
                details->ipv6Addresses.emplace_back(index, entry);
            }
        },
        error, refusal);
}

// Each nexthop of a multipath route (RTA_MULTIPATH): add(index, gateway attribute) for each.
template <typename Add>
void AddNexthops(NetlinkBytes hops, Add add) {
    rtnexthop hop{};
    while (hops.Read(0, &hop) && hop.rtnh_len >= sizeof hop && hop.rtnh_len <= hops.Length()) {
        const NetlinkAttributes<RTA_MAX> attributes(hops.Slice(sizeof hop, hop.rtnh_len - sizeof hop));
        add(hop.rtnh_ifindex, attributes[RTA_GATEWAY]);
        hops = hops.From(RTNH_ALIGN(hop.rtnh_len));
    }
}

// Default routes of the main table in one family; each nexthop counts for its own link. add(index,
// gateway attribute) for each. With only (an index), the kernel keeps to the routes through that link
// under strict checking; the others are dropped when the details are attached.
template <typename Add>
bool DumpDefaultRoutes(RtnetlinkSocket& sock, int family, int only, Add add, std::string* error,
                       int* refusal) {
    rtmsg request{};
    request.rtm_family = static_cast<unsigned char>(family);
    request.rtm_table = RT_TABLE_MAIN;
    RtnetlinkRequest dump(RTM_GETROUTE, NLM_F_DUMP, request);
    if (only != 0) {
        dump.Attribute(RTA_OIF, static_cast<std::uint32_t>(only));
    }
    return Dump(
        sock, dump, family == AF_INET ? "route" : "IPv6 route",
        [&](const NetlinkMessage& message) {
            rtmsg route{};
            if (message.type != RTM_NEWROUTE || !message.payload.Read(0, &route)) {
                return;
            }
            const NetlinkAttributes<RTA_MAX> attributes(AttributesAfter<rtmsg>(message));
            std::uint32_t table = route.rtm_table;
            attributes[RTA_TABLE].ReadExactly(&table);
            if (route.rtm_family != family || table != RT_TABLE_MAIN || route.rtm_type != RTN_UNICAST ||
                route.rtm_dst_len != 0) {
                return;
            }
            if (std::uint32_t index = 0; attributes[RTA_OIF].ReadExactly(&index)) {
                add(static_cast<int>(index), attributes[RTA_GATEWAY]);
            }
            AddNexthops(attributes[RTA_MULTIPATH], add);
        },
        error, refusal);
}

// The dumps of one read of the links, each of which writes only its own list: two threads share them
// out, each taking the next one not yet taken, so that neither waits on the other for a processor. The
// link dump, the kernel's longest by far, comes first. With only (an index), of that link alone.
class DumpJobs {
  public:
    DumpJobs(LinkDetail detail, int only, std::vector<LinkSnapshot>* links)
        : m_links(links), m_only(only), m_count(detail == LinkDetail::WithAddressesAndGateways ? kJobs : 1) {}

    // Makes the jobs not yet taken, one after the other, on a socket of its own, until none is left.
    void Work() {
        RtnetlinkSocket sock;
        bool open = false;
        for (int job; (job = m_next.fetch_add(1, std::memory_order_relaxed)) < m_count;) {
            open = open || sock.Open(&m_errors[job]);
            m_read[job] = open && Run(job, sock, &m_errors[job], &m_refusals[job]);
        }
    }

    // Once every worker has ended: whether the kernel said that the one link asked for is not there.
    bool LinkGone() const {
        return m_only != 0 && std::find(m_refusals.begin(), m_refusals.end(), ENODEV) != m_refusals.end();
    }

    // Once every worker has ended: false, with the reason of the first failed dump, when one failed.
    bool Read(std::string* error) const {
        for (int job = 0; job < m_count; ++job) {
            if (!m_read[job]) {
                *error = m_errors[job];
                return false;
            }
        }
        return true;
    }

    const LinkDetails& Details() const { return m_details; }

  private:
    static constexpr int kJobs = 5;

    bool Run(int job, RtnetlinkSocket& sock, std::string* error, int* refusal) {
        switch (job) {
            case 0:
                return DumpLinks(sock, m_only, m_links, error, refusal);
            case 1:
                return DumpAddresses(sock, AF_INET, m_only, &m_details, error, refusal);
            case 2:
                return DumpAddresses(sock, AF_INET6, m_only, &m_details, error, refusal);
            case 3:
                return DumpDefaultRoutes(
                    sock, AF_INET, m_only,
                    [&](int index, NetlinkBytes gateway) {
                        if (const std::uint32_t address = Ipv4Of(gateway); address != 0) {
                            m_details.gateways.emplace_back(index, address);
                        }
                    },
                    error, refusal);
            default:
                return DumpDefaultRoutes(
                    sock, AF_INET6, m_only,
                    [&](int index, NetlinkBytes gateway) {
                        if (Ipv6Bytes address{}; gateway.ReadExactly(&address)) {
                            m_details.ipv6Gateways.emplace_back(index, address);
                        }
                    },
                    error, refusal);
        }
    }

    std::vector<LinkSnapshot>* m_links;
    LinkDetails m_details;
    const int m_only;
    const int m_count;
    std::atomic<int> m_next{0};
    std::array<bool, kJobs> m_read{};
    std::array<std::string, kJobs> m_errors;
    std::array<int, kJobs> m_refusals{};
};

// Hands each detail to its link (links sorted by index); one of a link that has gone since is dropped.
template <typename Entry, typename Member>
void Attach(const std::vector<std::pair<int, Entry>>& entries, std::vector<LinkSnapshot>& links,
            Member member) {
    for (const auto& [index, entry] : entries) {
        if (LinkSnapshot* link = LinkOf(links, index)) {
            (link->*member).push_back(entry);
        }
    }
}

void AttachDetails(const LinkDetails& details, std::vector<LinkSnapshot>& links) {
    Attach(details.addresses, links, &LinkSnapshot::addresses);
    Attach(details.ipv6Addresses, links, &LinkSnapshot::ipv6Addresses);
    Attach(details.gateways, links, &LinkSnapshot::gateways);
    Attach(details.ipv6Gateways, links, &LinkSnapshot::ipv6Gateways);
}

// The links, or with only (an index) that one; none when the kernel says that it has no such link.
bool ReadLinksOf(LinkDetail detail, int only, std::vector<LinkSnapshot>* links, std::string* error) {
    links->clear();
    DumpJobs jobs(detail, only, links);
    std::thread helper;
    // A second thread pays off for the dumps of every link; those of one link are shorter than its start.
    if (detail == LinkDetail::WithAddressesAndGateways && only == 0) {
        try {
            helper = std::thread([&] { jobs.Work(); });
        } catch (const std::system_error&) {
            // No thread to be had: this one makes every dump.
        }
    }
    jobs.Work();
    if (helper.joinable()) {
        helper.join();
    }
    if (jobs.LinkGone()) {
        links->clear();
        return true;
    }
    if (!jobs.Read(error)) {
        return false;
    }
    // The kernel lists links in ifindex order: sorting is only a safeguard.
    const auto byIndex = [](const LinkSnapshot& a, const LinkSnapshot& b) { return a.index < b.index; };
    if (!std::is_sorted(links->begin(), links->end(), byIndex)) {
        std::sort(links->begin(), links->end(), byIndex);
    }
    AttachDetails(jobs.Details(), *links);
    return true;
}

}  // namespace

bool ReadLinks(LinkDetail detail, std::vector<LinkSnapshot>* links, std::string* error) {
    return ReadLinksOf(detail, 0, links, error);
}

std::vector<int> RouteInterfacesFor(const std::vector<Nameserver>& destinations) {
    std::vector<int> interfaces(destinations.size(), 0);
    std::string error;
    RtnetlinkSocket sock;
    if (destinations.empty() || !sock.Open(&error)) {
        return interfaces;
    }
    for (size_t i = 0; i < destinations.size(); ++i) {
        const Nameserver& destination = destinations[i];
        const bool ipv4 = destination.family == AF_INET;
        rtmsg header{};
        header.rtm_family = static_cast<unsigned char>(destination.family);
        header.rtm_dst_len = ipv4 ? 32 : 128;
        RtnetlinkRequest request(RTM_GETROUTE, 0, header);
        ipv4 ? request.Attribute(RTA_DST, destination.ipv4) : request.Attribute(RTA_DST, destination.ipv6);
        // An unreachable destination answers with an error, which leaves its entry at 0.
        sock.Transact(
            request,
            [&](const NetlinkMessage& message) {
                rtmsg route{};
                std::uint32_t index = 0;
                if (message.type == RTM_NEWROUTE && message.payload.Read(0, &route) &&
                    NetlinkAttributes<RTA_MAX>(AttributesAfter<rtmsg>(message))[RTA_OIF].ReadExactly(
                        &index)) {
                    interfaces[i] = static_cast<int>(index);
                }
            },
            &error);
    }
    return interfaces;
}

namespace {

struct SocketFree {
    void operator()(nl_sock* sock) const { nl_socket_free(sock); }
};
using Socket = std::unique_ptr<nl_sock, SocketFree>;

// A libnl socket for the changes a release or renewal makes.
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

template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, std::integral_constant<decltype(Free), Free>>;

Owned<nl_addr, nl_addr_put> Ipv4NlAddress(std::uint32_t address, int prefixLength) {
    Owned<nl_addr, nl_addr_put> built(nl_addr_build(AF_INET, &address, sizeof address));
    if (built) {
        nl_addr_set_prefixlen(built.get(), prefixLength);
    }
    return built;
}

using AddressPtr = Owned<rtnl_addr, rtnl_addr_put>;

AddressPtr AddressOf(int index, const Ipv4Address& entry) {
    AddressPtr address(rtnl_addr_alloc());
    auto local = Ipv4NlAddress(entry.address, entry.prefixLength);
    if (!address || !local) {
        return nullptr;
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
        rtnl_addr_set_valid_lifetime(address.get(), entry.validLifetime);
        rtnl_addr_set_preferred_lifetime(address.get(), entry.validLifetime);
    }
    return address;
}

// flags: 0 to add (an address already there counts as added), NLM_F_REPLACE to set its lifetimes.
bool AddAddress(nl_sock* sock, int index, const Ipv4Address& entry, int flags) {
    AddressPtr address = AddressOf(index, entry);
    const int rc = address ? rtnl_addr_add(sock, address.get(), flags) : -NLE_NOMEM;
    return rc == 0 || (flags == 0 && rc == -NLE_EXIST);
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

bool ReadLink(int index, std::optional<LinkSnapshot>* link, std::string* error) {
    link->reset();
    if (index <= 0) {
        return true;  // no link has it; and 0 would ask for every link
    }
    std::vector<LinkSnapshot> links;
    if (!ReadLinksOf(LinkDetail::WithAddressesAndGateways, index, &links, error)) {
        return false;
    }
    if (!links.empty() && links.front().index == index) {
        *link = std::move(links.front());
    }
    return true;
}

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
    bool ok = true;
    for (Ipv4Address address : link.addresses) {
        const bool held = std::any_of(current->addresses.begin(), current->addresses.end(),
                                      [&](const Ipv4Address& a) { return a.address == address.address; });
        if (held) {
            continue;
        }
        if (address.validLifetime != kForeverLifetime) {
            address.validLifetime = static_cast<std::uint32_t>(
                std::max<std::int64_t>(1, std::int64_t{address.validLifetime} - secondsSince));
        }
        if (!AddAddress(sock.get(), link.index, address, 0)) {
            *error = "cannot put back the address " + DottedQuad(address.address);
            ok = false;
        } else if (restored) {
            restored->push_back(address);
        }
    }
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
    AddressPtr entry = sock ? AddressOf(index, address) : nullptr;
    if (!entry || rtnl_addr_delete(sock.get(), entry.get(), 0) < 0) {
        *error = "cannot remove the address " + DottedQuad(address.address);
        return false;
    }
    return true;
}

}  // namespace linuxnet
