// The six IP Helper calls over one snapshot of the kernel's tables, resolv.conf and the DHCP clients.
#include "platform/linux/linux_ip_helper.h"

#include <ctime>
#include <map>

#include "platform/linux/adapter_layout.h"
#include "platform/linux/dhcp/dhcp.h"
#include "platform/linux/hardware_description.h"
#include "platform/linux/kernel/netlink_reader.h"
#include "platform/linux/resolv_conf.h"

namespace linuxnet {

struct SystemSnapshot {
    bool read = false;  // false when the kernel's tables could not be dumped
    std::chrono::steady_clock::time_point taken;
    std::vector<LinkSnapshot> links;
    std::vector<AdapterSnapshot> adapters;                 // one for each link, in the same order
    std::map<ULONG, std::vector<std::string>> dnsServers;  // the IPv4 ones, as GetPerAdapterInfo gives them
    AdapterNameservers nameservers;                        // both families, by interface index, in file order
};

}  // namespace linuxnet

using namespace linuxnet;

CLinuxIpHelper::CLinuxIpHelper(LinuxSystemPaths paths)
    : m_paths(std::move(paths)),
      m_descriptions(std::make_unique<HardwareDescriptions>()),
      m_clients(std::make_unique<DhcpClients>(m_paths)) {}

CLinuxIpHelper::~CLinuxIpHelper() = default;

std::shared_ptr<const SystemSnapshot> CLinuxIpHelper::Snapshot(SnapshotUse use) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const bool old = m_snapshot && std::chrono::steady_clock::now() - m_snapshot->taken >= kSnapshotReuse;
    if (use == SnapshotUse::Fresh || !m_snapshot || (use == SnapshotUse::WhileYoung && old)) {
        m_snapshot = TakeSnapshot();
    }
    return m_snapshot;
}

namespace {

// The link a zone names: an interface name of this namespace, or an index; 0 when it names none.
int ZoneLink(const std::string& zone, const std::vector<LinkSnapshot>& links) {
    for (const LinkSnapshot& link : links) {
        if (link.name == zone || (!zone.empty() && std::to_string(link.index) == zone)) {
            return link.index;
        }
    }
    return 0;
}

bool IsLinkLocal(const Ipv6Bytes& address) {
    return address[0] == 0xFE && (address[1] & 0xC0) == 0x80;  // fe80::/10
}

// Each name server belongs to the adapter through which the kernel routes it; a link-local IPv6 one to
// the link its zone names, and without a zone to none (no route says which link it is on).
void AssignNameservers(std::vector<Nameserver> servers, SystemSnapshot* snapshot) {
    std::vector<int> links(servers.size(), 0);
    std::vector<Nameserver> routed;
    std::vector<size_t> routedAt;
    for (size_t i = 0; i < servers.size(); ++i) {
        if (servers[i].family == AF_INET6 && IsLinkLocal(servers[i].ipv6)) {
            links[i] = ZoneLink(servers[i].zone, snapshot->links);
            servers[i].scopeId = static_cast<std::uint32_t>(links[i]);
        } else {
            routed.push_back(servers[i]);
            routedAt.push_back(i);
        }
    }
    const std::vector<int> routes = RouteInterfacesFor(routed);
    for (size_t r = 0; r < routes.size(); ++r) {
        links[routedAt[r]] = routes[r];
    }
    for (size_t i = 0; i < servers.size(); ++i) {
        const auto index = static_cast<ULONG>(links[i]);
        if (index == 0) {
            continue;
        }
        snapshot->nameservers[index].push_back(servers[i]);
        if (servers[i].family == AF_INET) {
            snapshot->dnsServers[index].push_back(DottedQuad(servers[i].ipv4));
        }
    }
}

}  // namespace

// One dump each of links, addresses and routes; resolv.conf read once and its servers routed on one
// socket; the clients' folders listed once; hardware descriptions from the cache.
std::shared_ptr<const SystemSnapshot> CLinuxIpHelper::TakeSnapshot() {
    auto snapshot = std::make_shared<SystemSnapshot>();
    snapshot->taken = std::chrono::steady_clock::now();
    std::string error;
    snapshot->read = ReadLinks(LinkDetail::WithAddressesAndGateways, &snapshot->links, &error);
    if (!snapshot->read) {
        snapshot->links.clear();
        return snapshot;
    }
    const std::int64_t now = std::time(nullptr);
    const DhcpEvidence evidence(m_paths);
    snapshot->adapters.reserve(snapshot->links.size());
    for (const LinkSnapshot& link : snapshot->links) {
        AdapterSnapshot& adapter = snapshot->adapters.emplace_back();
        adapter.description = m_descriptions->Describe(link);
        adapter.type = AdapterTypeOfHardware(link.arpType);
        adapter.dhcp = evidence.Facts(link, now);
    }
    AssignNameservers(ReadNameservers(m_paths.resolvConf), snapshot.get());
    return snapshot;
}

DWORD CLinuxIpHelper::GetAdaptersInfo(IP_ADAPTER_INFO* adapterInfo, ULONG* size) {
    if (!size) {
        return ERROR_INVALID_PARAMETER;
    }
    // The call that fills the buffer answers from the snapshot its sizing call took, however long ago,
    // so that the size it was given still fits.
    const std::shared_ptr<const SystemSnapshot> snapshot =
        Snapshot(adapterInfo ? SnapshotUse::Held : SnapshotUse::Fresh);
    if (!snapshot->read) {
        return ERROR_GEN_FAILURE;
    }
    return LayOutAdaptersInfo(snapshot->links, snapshot->adapters, adapterInfo, size);
}

DWORD CLinuxIpHelper::GetPerAdapterInfo(ULONG ifIndex, IP_PER_ADAPTER_INFO* perAdapterInfo, ULONG* size) {
    if (!size) {
        return ERROR_INVALID_PARAMETER;
    }
    // The filling call answers from the snapshot its sizing call read, so that the size still fits.
    const std::shared_ptr<const SystemSnapshot> snapshot =
        Snapshot(perAdapterInfo ? SnapshotUse::Held : SnapshotUse::WhileYoung);
    static const std::vector<std::string> none;
    const auto servers = snapshot->dnsServers.find(ifIndex);
    return LayOutPerAdapterInfo(servers == snapshot->dnsServers.end() ? none : servers->second,
                                perAdapterInfo, size);
}

DWORD CLinuxIpHelper::GetAdaptersAddresses(ULONG /*family*/, ULONG /*flags*/, void* /*reserved*/,
                                           IP_ADAPTER_ADDRESSES* addresses, ULONG* size) {
    if (!size) {
        return ERROR_INVALID_PARAMETER;
    }
    // The filling call answers from the snapshot its sizing call read, so that the size still fits.
    const std::shared_ptr<const SystemSnapshot> snapshot =
        Snapshot(addresses ? SnapshotUse::Held : SnapshotUse::WhileYoung);
    if (!snapshot->read) {
        return ERROR_GEN_FAILURE;
    }
    return LayOutAdaptersAddresses(snapshot->links, snapshot->nameservers, addresses, size);
}

DWORD CLinuxIpHelper::GetInterfaceInfo(IP_INTERFACE_INFO* ifTable, ULONG* size) {
    if (!size) {
        return ERROR_INVALID_PARAMETER;
    }
    std::vector<LinkSnapshot> links;
    std::string error;
    if (!ReadLinks(LinkDetail::LinksOnly, &links, &error)) {
        return ERROR_GEN_FAILURE;
    }
    return LayOutInterfaceInfo(links, ifTable, size);
}

DWORD CLinuxIpHelper::IpReleaseAddress(IP_ADAPTER_INDEX_MAP* adapterInfo) {
    return ApplyOperation(adapterInfo, Operation::Release);
}

DWORD CLinuxIpHelper::IpRenewAddress(IP_ADAPTER_INDEX_MAP* adapterInfo) {
    return ApplyOperation(adapterInfo, Operation::Renew);
}

// Only the entry's index is used; its Name, or any other text, never reaches a command line.
DWORD CLinuxIpHelper::ApplyOperation(const IP_ADAPTER_INDEX_MAP* adapterInfo, Operation operation) {
    if (!adapterInfo) {
        return ERROR_INVALID_PARAMETER;
    }
    std::optional<LinkSnapshot> link;
    std::string error;
    if (!ReadLink(static_cast<int>(adapterInfo->Index), &link, &error)) {
        SetIpOperationErrorText(error.c_str());
        return ERROR_GEN_FAILURE;
    }
    if (!link) {
        SetIpOperationErrorText("no link has this interface index");
        return ERROR_INVALID_PARAMETER;
    }
    const DWORD result =
        operation == Operation::Release ? m_clients->Release(*link) : m_clients->Renew(*link);
    SetIpOperationErrorText(result == NO_ERROR ? "" : m_clients->ErrorText().c_str());
    return result;
}
