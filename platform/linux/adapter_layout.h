// Lays snapshots out in a caller's buffer as the IP Helper reads return them: a chain of structures
// whose links point into the same buffer. Each answers ERROR_BUFFER_OVERFLOW with the size it needs
// when the buffer is missing or too small.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/iphlpapi.h"
#include "platform/linux/dhcp/dhcp_lease.h"
#include "platform/linux/kernel/link_snapshot.h"

namespace linuxnet {

// What a refresh learns of a link's adapter beside the kernel's tables.
struct AdapterSnapshot {
    std::string description;
    unsigned type = 0;  // MIB_IF_TYPE_*
    DhcpFacts dhcp;
};

// The adapter type (MIB_IF_TYPE_*) of a link's hardware type (ARPHRD_*).
unsigned AdapterTypeOfHardware(unsigned arpType);

// Bytes the adapters of these links take: it depends on their address and gateway counts alone.
ULONG AdaptersInfoSize(const std::vector<LinkSnapshot>& links);
// One adapter for each link, adapters[i] telling what the refresh found for links[i] beside the kernel.
DWORD LayOutAdaptersInfo(const std::vector<LinkSnapshot>& links, const std::vector<AdapterSnapshot>& adapters,
                         IP_ADAPTER_INFO* buffer, ULONG* size);
DWORD LayOutPerAdapterInfo(const std::vector<std::string>& dnsServers, IP_PER_ADAPTER_INFO* buffer,
                           ULONG* size);
// The name servers of each adapter, by interface index, in the order the configuration lists them.
using AdapterNameservers = std::map<ULONG, std::vector<Nameserver>>;

// Each link's hardware address, IPv6 addresses and IPv6 default gateways, and its name servers of both
// families.
DWORD LayOutAdaptersAddresses(const std::vector<LinkSnapshot>& links, const AdapterNameservers& servers,
                              IP_ADAPTER_ADDRESSES* buffer, ULONG* size);
// The interface table answers ERROR_INSUFFICIENT_BUFFER instead.
DWORD LayOutInterfaceInfo(const std::vector<LinkSnapshot>& links, IP_INTERFACE_INFO* buffer, ULONG* size);

}  // namespace linuxnet
