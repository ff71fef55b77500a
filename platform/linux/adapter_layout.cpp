// The IP Helper structures, laid out from snapshots.
#include "platform/linux/adapter_layout.h"

#include <arpa/inet.h>
#include <linux/if_arp.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace linuxnet {

unsigned AdapterTypeOfHardware(unsigned arpType) {
    switch (arpType) {
        case ARPHRD_ETHER:  // Ethernet, Wi-Fi, veth, virtio, bridges, tap
        case ARPHRD_EETHER:
            return MIB_IF_TYPE_ETHERNET;
        case ARPHRD_LOOPBACK:
            return MIB_IF_TYPE_LOOPBACK;
        case ARPHRD_PPP:
            return MIB_IF_TYPE_PPP;
        case ARPHRD_SLIP:
        case ARPHRD_CSLIP:
        case ARPHRD_SLIP6:
        case ARPHRD_CSLIP6:
            return MIB_IF_TYPE_SLIP;
        case ARPHRD_IEEE802:  // what Linux's token ring drivers set
        case ARPHRD_IEEE802_TR:
            return MIB_IF_TYPE_TOKENRING;
        case ARPHRD_FDDI:
            return MIB_IF_TYPE_FDDI;
        default:
            return MIB_IF_TYPE_OTHER;
    }
}

namespace {

// Copies text into a fixed field, cut so that the terminator always fits.
template <size_t N>
void CopyField(char (&field)[N], const std::string& text) {
    const size_t length = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

void FillNode(IP_ADDR_STRING* node, const std::string& address, const std::string& mask) {
    CopyField(node->IpAddress.String, address);
    CopyField(node->IpMask.String, mask);
}

// Extra nodes, beyond the first held inside the record, that a list of count entries needs.
size_t ExtraNodes(size_t count) {
    // The subtraction is unsigned, so a count of 0 has to be caught or it would wrap to a huge
    // number; 0 and 1 give 0, and 3 gives 2.
    return count > 1 ? count - 1 : 0;
}

// Hands out consecutive, suitably aligned pieces of the caller's buffer.
class Carver {
  public:
    explicit Carver(void* buffer) : m_next(static_cast<unsigned char*>(buffer)) {}
    template <typename T>
    T* Take() {
        // Nothing here checks the end of the buffer: the size functions must count exactly the
        // pieces that the fill functions take. Each carved type holds pointers, so its size is a
        // multiple of their alignment and the next piece starts aligned too.
        T* piece = reinterpret_cast<T*>(m_next);
        m_next += sizeof(T);
        return piece;
    }

  private:
    unsigned char* m_next;
};

// Fills a chain whose first node is held in place; the rest come from the carver.
void FillChain(IP_ADDR_STRING* first, const std::vector<std::pair<std::string, std::string>>& entries,
               Carver& carver) {
    FillNode(first, entries.empty() ? "0.0.0.0" : entries[0].first,
             entries.empty() ? "0.0.0.0" : entries[0].second);
    IP_ADDR_STRING* last = first;
    for (size_t i = 1; i < entries.size(); ++i) {
        IP_ADDR_STRING* node = carver.Take<IP_ADDR_STRING>();
        *node = {};
        FillNode(node, entries[i].first, entries[i].second);
        last->Next = node;
        last = node;
    }
}

std::vector<std::pair<std::string, std::string>> WithoutMasks(const std::vector<std::string>& addresses,
                                                              const char* mask) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (const std::string& address : addresses) {
        entries.emplace_back(address, mask);
    }
    return entries;
}

// A time that the 32-bit field cannot hold (unknown, before 1970, after 2038) is -1, which shows as
// empty; it never wraps into another date.
LONG LeaseTimeField(std::int64_t seconds) {
    return seconds >= 0 && seconds <= 0x7FFFFFFF ? static_cast<LONG>(seconds) : -1;
}

// The null test comes first, so a sizing call without a buffer does not have its *size read and
// may pass it uninitialized. A size equal to the need is enough.
bool Fits(ULONG needed, const void* buffer, ULONG* size) {
    return buffer && *size >= needed;
}

}  // namespace

ULONG AdaptersInfoSize(const std::vector<LinkSnapshot>& links) {
    size_t needed = 0;
    for (const LinkSnapshot& link : links) {
        needed += sizeof(IP_ADAPTER_INFO) + sizeof(IP_ADDR_STRING) * (ExtraNodes(link.addresses.size()) +
                                                                      ExtraNodes(link.gateways.size()));
    }
    return static_cast<ULONG>(needed);
}

namespace {

// The link's IPv4 addresses with their masks, "0.0.0.0" with "0.0.0.0" for a link without any.
void FillAddresses(IP_ADDR_STRING* first, const std::vector<Ipv4Address>& addresses, Carver& carver) {
    IP_ADDR_STRING* node = first;
    for (size_t i = 0; i < addresses.size(); ++i) {
        if (i > 0) {
            node = node->Next = carver.Take<IP_ADDR_STRING>();
        }
        WriteDottedQuad(addresses[i].address, node->IpAddress.String);
        WriteDottedQuad(PrefixMask(addresses[i].prefixLength), node->IpMask.String);
    }
    if (addresses.empty()) {
        FillNode(first, "0.0.0.0", "0.0.0.0");
    }
}

// The default gateways, without masks; "0.0.0.0" for a link without any.
void FillGateways(IP_ADDR_STRING* first, const std::vector<std::uint32_t>& gateways, Carver& carver) {
    IP_ADDR_STRING* node = first;
    for (size_t i = 0; i < gateways.size(); ++i) {
        if (i > 0) {
            node = node->Next = carver.Take<IP_ADDR_STRING>();
        }
        WriteDottedQuad(gateways[i], node->IpAddress.String);
    }
    if (gateways.empty()) {
        FillNode(first, "0.0.0.0", "");
    }
}

// Without DHCP, the server, the WINS nodes and both lease times keep the zeros of the cleared
// buffer: empty strings and 0. With DHCP, a lease time that does not fit is -1 instead. WINS
// servers after the second have no field and are dropped.
void FillDhcpFacts(const DhcpFacts& dhcp, IP_ADAPTER_INFO* info) {
    info->DhcpEnabled = dhcp.enabled ? 1 : 0;
    if (!dhcp.enabled) {
        return;
    }
    FillNode(&info->DhcpServer, dhcp.server, "");
    info->LeaseObtained = LeaseTimeField(dhcp.obtained);
    info->LeaseExpires = LeaseTimeField(dhcp.expires);
    info->HaveWins = dhcp.winsServers.empty() ? FALSE : TRUE;
    if (!dhcp.winsServers.empty()) {
        FillNode(&info->PrimaryWinsServer, dhcp.winsServers[0], "");
    }
    if (dhcp.winsServers.size() > 1) {
        FillNode(&info->SecondaryWinsServer, dhcp.winsServers[1], "");
    }
}

}  // namespace

// The two lists are matched by position, so differing lengths are refused with ERROR_NO_DATA
// before *size is touched. In the buffer each IP_ADAPTER_INFO is followed by its own extra address
// nodes and then its extra gateway nodes; the records are therefore not an array, and a reader has
// to follow Next.
DWORD LayOutAdaptersInfo(const std::vector<LinkSnapshot>& links, const std::vector<AdapterSnapshot>& adapters,
                         IP_ADAPTER_INFO* buffer, ULONG* size) {
    if (links.empty() || adapters.size() != links.size()) {
        return ERROR_NO_DATA;
    }
    // Worked out afresh on each call: if a link has gained a second address since the caller asked
    // for the size, the old buffer is too small and the caller gets the new size to try again.
    const ULONG needed = AdaptersInfoSize(links);
    if (!Fits(needed, buffer, size)) {
        *size = static_cast<ULONG>(needed);
        return ERROR_BUFFER_OVERFLOW;
    }
    // Zeroing gives null Next pointers and empty strings to whatever the fill functions leave
    // alone, so it has to come before them.
    std::memset(static_cast<void*>(buffer), 0, needed);
    Carver carver(buffer);
    IP_ADAPTER_INFO* previous = nullptr;
    for (size_t i = 0; i < links.size(); ++i) {
        IP_ADAPTER_INFO* info = carver.Take<IP_ADAPTER_INFO>();
        CopyField(info->AdapterName, links[i].name);
        CopyField(info->Description, adapters[i].description);
        info->Index = static_cast<DWORD>(links[i].index);
        info->Type = adapters[i].type;
        FillAddresses(&info->IpAddressList, links[i].addresses, carver);
        info->CurrentIpAddress = links[i].addresses.empty() ? nullptr : &info->IpAddressList;
        FillGateways(&info->GatewayList, links[i].gateways, carver);
        FillDhcpFacts(adapters[i].dhcp, info);
        if (previous) {
            previous->Next = info;
        }
        previous = info;
    }
    return NO_ERROR;
}

// Three servers take the record and 2 extra nodes, chained in the order given. An empty list
// answers ERROR_NO_DATA and leaves *size as it was.
DWORD LayOutPerAdapterInfo(const std::vector<std::string>& dnsServers, IP_PER_ADAPTER_INFO* buffer,
                           ULONG* size) {
    if (dnsServers.empty()) {
        return ERROR_NO_DATA;
    }
    const size_t needed =
        sizeof(IP_PER_ADAPTER_INFO) + sizeof(IP_ADDR_STRING) * ExtraNodes(dnsServers.size());
    if (!Fits(static_cast<ULONG>(needed), buffer, size)) {
        *size = static_cast<ULONG>(needed);
        return ERROR_BUFFER_OVERFLOW;
    }
    std::memset(static_cast<void*>(buffer), 0, needed);
    Carver carver(buffer);
    IP_PER_ADAPTER_INFO* info = carver.Take<IP_PER_ADAPTER_INFO>();
    FillChain(&info->DnsServerList, WithoutMasks(dnsServers, ""), carver);
    return NO_ERROR;
}

namespace {

// A chain node with its socket address beside it, so that every piece of the buffer keeps the alignment
// of a pointer.
template <typename Node>
struct WithAddress {
    // A sockaddr_in6 is 28 bytes, so carved on its own it would leave the next node 4 bytes off an
    // 8-byte boundary; inside this struct the size is padded up to the node's alignment.
    Node node;
    sockaddr_in6 address;
};
using UnicastPiece = WithAddress<IP_ADAPTER_UNICAST_ADDRESS>;
using GatewayPiece = WithAddress<IP_ADAPTER_GATEWAY_ADDRESS>;
using DnsPiece = WithAddress<IP_ADAPTER_DNS_SERVER_ADDRESS>;

// The empty list is static so that a reference to it stays valid after the return. A list that is
// found belongs to servers, and the reference lasts only as long as that map keeps the entry.
const std::vector<Nameserver>& ServersOf(const AdapterNameservers& servers, int index) {
    static const std::vector<Nameserver> none;
    const auto found = servers.find(static_cast<ULONG>(index));
    return found == servers.end() ? none : found->second;
}

// Has to agree with FillAddressChains, which takes one piece for each item counted here. Unlike
// the IPv4 lists, no first node is built in: 2 addresses, 1 gateway and 3 servers on a link take 6
// pieces beside its entry.
size_t AddressesSize(const std::vector<LinkSnapshot>& links, const AdapterNameservers& servers) {
    size_t needed = sizeof(IP_ADAPTER_ADDRESSES) * links.size();
    for (const LinkSnapshot& link : links) {
        needed += sizeof(UnicastPiece) * link.ipv6Addresses.size() +
                  sizeof(GatewayPiece) * link.ipv6Gateways.size() +
                  sizeof(DnsPiece) * ServersOf(servers, link.index).size();
    }
    return needed;
}

SOCKET_ADDRESS Ipv6SocketAddress(sockaddr_in6* storage, const Ipv6Bytes& address, std::uint32_t scopeId) {
    storage->sin6_family = AF_INET6;
    std::memcpy(&storage->sin6_addr, address.data(), address.size());
    storage->sin6_scope_id = scopeId;
    return {reinterpret_cast<sockaddr*>(storage), sizeof *storage};
}

// A family other than AF_INET6 is taken as IPv4. The address goes in without conversion, so
// server.ipv4 has to be in network byte order already; the length returned, 16 or 28 bytes, goes
// with the family.
SOCKET_ADDRESS NameserverSocketAddress(sockaddr_in6* storage, const Nameserver& server) {
    if (server.family == AF_INET6) {
        return Ipv6SocketAddress(storage, server.ipv6, server.scopeId);
    }
    auto* ipv4 = reinterpret_cast<sockaddr_in*>(storage);  // a sockaddr_in fits in the same storage
    ipv4->sin_family = AF_INET;
    ipv4->sin_addr.s_addr = server.ipv4;
    return {reinterpret_cast<sockaddr*>(ipv4), sizeof *ipv4};
}

// Appends node to the chain whose last Next is *tail.
template <typename Node>
void Link(Node*** tail, Node* node) {
    **tail = node;
    *tail = &node->Next;
}

void FillAddressChains(const LinkSnapshot& link, const std::vector<Nameserver>& servers,
                       IP_ADAPTER_ADDRESSES* entry, Carver& carver) {
    IP_ADAPTER_UNICAST_ADDRESS** unicastTail = &entry->FirstUnicastAddress;
    for (const Ipv6Address& address : link.ipv6Addresses) {
        UnicastPiece* piece = carver.Take<UnicastPiece>();
        // A link-local address is only unique on its link, so it carries the interface index: on
        // link 3 the scope id is 3, while a global address gets 0.
        const bool linkLocal = address.scope == IP_SCOPE_LINK;
        piece->node.Address = Ipv6SocketAddress(&piece->address, address.address,
                                                linkLocal ? static_cast<std::uint32_t>(link.index) : 0);
        piece->node.OnLinkPrefixLength = static_cast<BYTE>(address.prefixLength);
        piece->node.Scope = static_cast<BYTE>(address.scope);
        Link(&unicastTail, &piece->node);
    }
    IP_ADAPTER_GATEWAY_ADDRESS** gatewayTail = &entry->FirstGatewayAddress;
    for (const Ipv6Bytes& gateway : link.ipv6Gateways) {
        GatewayPiece* piece = carver.Take<GatewayPiece>();
        piece->node.Address = Ipv6SocketAddress(&piece->address, gateway, 0);
        Link(&gatewayTail, &piece->node);
    }
    IP_ADAPTER_DNS_SERVER_ADDRESS** dnsTail = &entry->FirstDnsServerAddress;
    for (const Nameserver& server : servers) {
        DnsPiece* piece = carver.Take<DnsPiece>();
        piece->node.Address = NameserverSocketAddress(&piece->address, server);
        Link(&dnsTail, &piece->node);
    }
}

}  // namespace

DWORD LayOutAdaptersAddresses(const std::vector<LinkSnapshot>& links, const AdapterNameservers& servers,
                              IP_ADAPTER_ADDRESSES* buffer, ULONG* size) {
    if (links.empty()) {
        return ERROR_NO_DATA;
    }
    const size_t needed = AddressesSize(links, servers);
    if (!Fits(static_cast<ULONG>(needed), buffer, size)) {
        *size = static_cast<ULONG>(needed);
        return ERROR_BUFFER_OVERFLOW;
    }
    std::memset(static_cast<void*>(buffer), 0, needed);
    // Unlike the IP_ADAPTER_INFO records, the entries stand together as an array at the start,
    // which is why buffer[i] works below; the chained pieces begin right after the last entry.
    Carver carver(buffer + links.size());
    for (size_t i = 0; i < links.size(); ++i) {
        IP_ADAPTER_ADDRESSES& entry = buffer[i];
        entry.Next = i + 1 < links.size() ? &buffer[i + 1] : nullptr;
        entry.IfIndex = static_cast<DWORD>(links[i].index);
        // The kernel's link-layer address can be longer (InfiniBand: 20 bytes); the field keeps 8.
        const size_t length = std::min(links[i].hardwareAddress.size(), sizeof entry.PhysicalAddress);
        std::copy_n(links[i].hardwareAddress.begin(), length, entry.PhysicalAddress);
        entry.PhysicalAddressLength = static_cast<DWORD>(length);
        FillAddressChains(links[i], ServersOf(servers, links[i].index), &entry, carver);
    }
    return NO_ERROR;
}

// Having no links is not an error here: NumAdapters is 0 and the table still takes the room of one
// entry, since Adapter is declared with one. Three links need the structure and 2 more entries.
DWORD LayOutInterfaceInfo(const std::vector<LinkSnapshot>& links, IP_INTERFACE_INFO* buffer, ULONG* size) {
    const ULONG needed = InterfaceInfoSize(static_cast<LONG>(links.size()));
    if (!Fits(needed, buffer, size)) {
        *size = needed;
        return ERROR_INSUFFICIENT_BUFFER;
    }
    std::memset(static_cast<void*>(buffer), 0, needed);
    buffer->NumAdapters = static_cast<LONG>(links.size());
    for (size_t i = 0; i < links.size(); ++i) {
        IP_ADAPTER_INDEX_MAP& entry = buffer->Adapter[i];
        entry.Index = static_cast<ULONG>(links[i].index);
        const size_t length = std::min(links[i].name.size(), static_cast<size_t>(MAX_INTERFACE_NAME_LEN - 1));
        for (size_t c = 0; c < length; ++c) {
            // Each byte is widened on its own, through unsigned char so that 0xC3 becomes 0x00C3
            // even where char is signed. At most 127 units are written, so the last one stays 0
            // and ends the name.
            entry.Name[c] = static_cast<unsigned char>(links[i].name[c]);
        }
    }
    return NO_ERROR;
}

}  // namespace linuxnet
