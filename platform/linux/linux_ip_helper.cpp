// The six IP Helper calls over the kernel's tables and the DHCP clients.
#include "platform/linux/linux_ip_helper.h"

#include <algorithm>
#include <ctime>

#include "platform/linux/adapter_layout.h"
#include "platform/linux/dhcp_clients.h"
#include "platform/linux/hardware_description.h"
#include "platform/linux/netlink_reader.h"
#include "platform/linux/resolv_conf.h"

using namespace linuxnet;

namespace {

// The kernel's own name for an index of the interface table; "" when it names no link.
std::string KernelInterfaceName(ULONG index, std::vector<LinkSnapshot>* links, LinkSnapshot* found) {
    std::string error;
    if (!ReadLinks(LinkDetail::WithAddressesAndGateways, links, &error)) {
        return "";
    }
    for (const LinkSnapshot& link : *links) {
        if (static_cast<ULONG>(link.index) == index) {
            *found = link;
            return link.name;
        }
    }
    return "";
}

}  // namespace

CLinuxIpHelper::CLinuxIpHelper(LinuxSystemPaths paths)
    : m_paths(std::move(paths)),
      m_descriptions(std::make_unique<HardwareDescriptions>()),
      m_clients(std::make_unique<DhcpClients>(m_paths)) {}

CLinuxIpHelper::~CLinuxIpHelper() = default;

DWORD CLinuxIpHelper::GetAdaptersInfo(IP_ADAPTER_INFO* adapterInfo, ULONG* size) {
    if (!size) {
        return ERROR_INVALID_PARAMETER;
    }
    std::vector<LinkSnapshot> links;
    std::string error;
    if (!ReadLinks(LinkDetail::WithAddressesAndGateways, &links, &error)) {
        return ERROR_GEN_FAILURE;
    }
    if (links.empty()) {
        return ERROR_NO_DATA;
    }
    if (const ULONG needed = AdaptersInfoSize(links); !adapterInfo || *size < needed) {
        *size = needed;
        return ERROR_BUFFER_OVERFLOW;
    }
    const std::int64_t now = std::time(nullptr);
    std::vector<AdapterSnapshot> adapters;
    adapters.reserve(links.size());
    for (const LinkSnapshot& link : links) {
        AdapterSnapshot adapter;
        adapter.index = link.index;
        adapter.name = link.name;
        adapter.description = m_descriptions->Describe(link.name);
        adapter.type = AdapterTypeOfHardware(link.arpType);
        for (const Ipv4Address& address : link.addresses) {
            adapter.addresses.emplace_back(DottedQuad(address.address),
                                           DottedQuad(PrefixMask(address.prefixLength)));
        }
        for (const std::uint32_t gateway : link.gateways) {
            adapter.gateways.push_back(DottedQuad(gateway));
        }
        adapter.dhcp = m_clients->ReadFacts(link, now);
        adapters.push_back(std::move(adapter));
    }
    return LayOutAdaptersInfo(adapters, adapterInfo, size);
}

// Each IPv4 name server of resolv.conf belongs to the adapter through which the kernel routes it.
DWORD CLinuxIpHelper::GetPerAdapterInfo(ULONG ifIndex, IP_PER_ADAPTER_INFO* perAdapterInfo, ULONG* size) {
    if (!size) {
        return ERROR_INVALID_PARAMETER;
    }
    const std::vector<std::uint32_t> nameservers = ReadResolvConfNameservers(m_paths.resolvConf);
    const std::vector<int> routes = RouteInterfacesFor(nameservers);
    std::vector<std::string> servers;
    for (size_t i = 0; i < nameservers.size(); ++i) {
        if (static_cast<ULONG>(routes[i]) == ifIndex) {
            servers.push_back(DottedQuad(nameservers[i]));
        }
    }
    return LayOutPerAdapterInfo(servers, perAdapterInfo, size);
}

namespace {

// The links alone, laid out by layOut into the caller's buffer.
template <typename Buffer, typename LayOut>
DWORD FromLinks(Buffer* buffer, ULONG* size, LayOut layOut) {
    if (!size) {
        return ERROR_INVALID_PARAMETER;
    }
    std::vector<LinkSnapshot> links;
    std::string error;
    if (!ReadLinks(LinkDetail::LinksOnly, &links, &error)) {
        return ERROR_GEN_FAILURE;
    }
    return layOut(links, buffer, size);
}

}  // namespace

DWORD CLinuxIpHelper::GetAdaptersAddresses(ULONG /*family*/, ULONG /*flags*/, void* /*reserved*/,
                                           IP_ADAPTER_ADDRESSES* addresses, ULONG* size) {
    return FromLinks(addresses, size, LayOutAdaptersAddresses);
}

DWORD CLinuxIpHelper::GetInterfaceInfo(IP_INTERFACE_INFO* ifTable, ULONG* size) {
    return FromLinks(ifTable, size, LayOutInterfaceInfo);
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
    std::vector<LinkSnapshot> links;
    LinkSnapshot link;
    if (KernelInterfaceName(adapterInfo->Index, &links, &link).empty()) {
        return ERROR_INVALID_PARAMETER;
    }
    return operation == Operation::Release ? m_clients->Release(link) : m_clients->Renew(link);
}
