// The adapter reads and DHCP operations of the IP Helper interface, with the call shapes the system's
// code depends on (two-call sizing, 0 / 111 / 122 result codes) and only the structure members it reads.
// Every call goes to one provider: the Linux one (platform/linux) unless a test puts in its own.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

#include "platform/wintypes.h"

using WCHAR = char16_t;

inline constexpr ULONG AF_UNSPEC_FAMILY = 0;
inline constexpr ULONG GAA_FLAG_INCLUDE_PREFIX = 0x10;

inline constexpr UINT MIB_IF_TYPE_OTHER = 1;
inline constexpr UINT MIB_IF_TYPE_ETHERNET = 6;
inline constexpr UINT MIB_IF_TYPE_TOKENRING = 9;
inline constexpr UINT MIB_IF_TYPE_FDDI = 15;
inline constexpr UINT MIB_IF_TYPE_PPP = 23;
inline constexpr UINT MIB_IF_TYPE_LOOPBACK = 24;
inline constexpr UINT MIB_IF_TYPE_SLIP = 28;

inline constexpr int MAX_ADAPTER_NAME_LENGTH = 256;
inline constexpr int MAX_ADAPTER_DESCRIPTION_LENGTH = 128;
inline constexpr int MAX_ADAPTER_ADDRESS_LENGTH = 8;
inline constexpr int MAX_INTERFACE_NAME_LEN = 128;

struct IP_ADDRESS_STRING {
    char String[16];  // dotted quad, NUL-terminated
};
using IP_MASK_STRING = IP_ADDRESS_STRING;

struct IP_ADDR_STRING {
    IP_ADDR_STRING* Next;
    IP_ADDRESS_STRING IpAddress;
    IP_MASK_STRING IpMask;
};

struct IP_ADAPTER_INFO {
    IP_ADAPTER_INFO* Next;
    char AdapterName[MAX_ADAPTER_NAME_LENGTH + 4];
    char Description[MAX_ADAPTER_DESCRIPTION_LENGTH + 4];
    DWORD Index;
    UINT Type;
    UINT DhcpEnabled;
    IP_ADDR_STRING* CurrentIpAddress;
    IP_ADDR_STRING IpAddressList;
    IP_ADDR_STRING GatewayList;
    IP_ADDR_STRING DhcpServer;
    BOOL HaveWins;
    IP_ADDR_STRING PrimaryWinsServer;
    IP_ADDR_STRING SecondaryWinsServer;
    LONG LeaseObtained;  // seconds since 1970-01-01 00:00:00 UTC
    LONG LeaseExpires;
};

struct IP_PER_ADAPTER_INFO {
    IP_ADDR_STRING DnsServerList;
};

struct SOCKET_ADDRESS {
    sockaddr* lpSockaddr;  // sockaddr_in or sockaddr_in6; sin6_scope_id names the link of a link-local one
    int iSockaddrLength;
};

// The kernel's scope of an address (rtnetlink's RT_SCOPE_*), as `ip address` names it.
inline constexpr BYTE IP_SCOPE_GLOBAL = 0;
inline constexpr BYTE IP_SCOPE_SITE = 200;
inline constexpr BYTE IP_SCOPE_LINK = 253;
inline constexpr BYTE IP_SCOPE_HOST = 254;

// One IPv6 address of an adapter (the IPv4 ones come from GetAdaptersInfo).
struct IP_ADAPTER_UNICAST_ADDRESS {
    IP_ADAPTER_UNICAST_ADDRESS* Next;
    SOCKET_ADDRESS Address;
    BYTE OnLinkPrefixLength;
    BYTE Scope;  // IP_SCOPE_*
};

// One DNS server of an adapter, of either family, in the order the system's configuration lists them.
struct IP_ADAPTER_DNS_SERVER_ADDRESS {
    IP_ADAPTER_DNS_SERVER_ADDRESS* Next;
    SOCKET_ADDRESS Address;
};

// One IPv6 default gateway of an adapter (the IPv4 ones come from GetAdaptersInfo).
struct IP_ADAPTER_GATEWAY_ADDRESS {
    IP_ADAPTER_GATEWAY_ADDRESS* Next;
    SOCKET_ADDRESS Address;
};

struct IP_ADAPTER_ADDRESSES {
    IP_ADAPTER_ADDRESSES* Next;
    DWORD IfIndex;
    BYTE PhysicalAddress[MAX_ADAPTER_ADDRESS_LENGTH];
    DWORD PhysicalAddressLength;
    IP_ADAPTER_UNICAST_ADDRESS* FirstUnicastAddress;       // null when the adapter has none
    IP_ADAPTER_DNS_SERVER_ADDRESS* FirstDnsServerAddress;  // null when none
    IP_ADAPTER_GATEWAY_ADDRESS* FirstGatewayAddress;       // null when none
};

struct IP_ADAPTER_INDEX_MAP {
    ULONG Index;
    WCHAR Name[MAX_INTERFACE_NAME_LEN];
};

struct IP_INTERFACE_INFO {
    LONG NumAdapters;
    IP_ADAPTER_INDEX_MAP Adapter[1];  // NumAdapters entries, one after the other
};

// Bytes an interface table of count entries occupies.
inline constexpr ULONG InterfaceInfoSize(LONG count) {
    return static_cast<ULONG>(sizeof(IP_INTERFACE_INFO) +
                              sizeof(IP_ADAPTER_INDEX_MAP) * static_cast<size_t>(count > 1 ? count - 1 : 0));
}

// The six calls. A read given too small a buffer (or none) stores the size it needs in *size and answers
// ERROR_BUFFER_OVERFLOW (GetInterfaceInfo: ERROR_INSUFFICIENT_BUFFER).
class IIpHelperProvider {
  public:
    virtual ~IIpHelperProvider() = default;
    virtual DWORD GetAdaptersInfo(IP_ADAPTER_INFO* adapterInfo, ULONG* size) = 0;
    virtual DWORD GetPerAdapterInfo(ULONG ifIndex, IP_PER_ADAPTER_INFO* perAdapterInfo, ULONG* size) = 0;
    virtual DWORD GetAdaptersAddresses(ULONG family, ULONG flags, void* reserved,
                                       IP_ADAPTER_ADDRESSES* addresses, ULONG* size) = 0;
    virtual DWORD GetInterfaceInfo(IP_INTERFACE_INFO* ifTable, ULONG* size) = 0;
    virtual DWORD IpReleaseAddress(IP_ADAPTER_INDEX_MAP* adapterInfo) = 0;
    virtual DWORD IpRenewAddress(IP_ADAPTER_INDEX_MAP* adapterInfo) = 0;
};

// The provider in force; null restores the system's own. The provider is not owned.
void SetIpHelperProvider(IIpHelperProvider* provider);
IIpHelperProvider& GetIpHelperProvider();

DWORD GetAdaptersInfo(IP_ADAPTER_INFO* adapterInfo, ULONG* size);
DWORD GetPerAdapterInfo(ULONG ifIndex, IP_PER_ADAPTER_INFO* perAdapterInfo, ULONG* size);
DWORD GetAdaptersAddresses(ULONG family, ULONG flags, void* reserved, IP_ADAPTER_ADDRESSES* addresses,
                           ULONG* size);
DWORD GetInterfaceInfo(IP_INTERFACE_INFO* ifTable, ULONG* size);
DWORD IpReleaseAddress(IP_ADAPTER_INDEX_MAP* adapterInfo);
DWORD IpRenewAddress(IP_ADAPTER_INDEX_MAP* adapterInfo);

// Why the last IpReleaseAddress or IpRenewAddress of this thread failed, in words: the platform's error
// text; "" after a success or when the provider gave no reason. Providers set it.
const char* GetIpOperationErrorText();
void SetIpOperationErrorText(const char* text);
