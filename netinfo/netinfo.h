// The computer's network adapters as records read at the last refresh, and the release and renewal of an
// adapter's DHCP lease. The data come from the IP Helper calls of platform/iphlpapi.h.
#pragma once

#include "platform/arrays.h"
#include "platform/cstring.h"
#include "platform/iphlpapi.h"
#include "platform/wintypes.h"

// The hardware address as text: two uppercase hex digits per byte, joined by "-"; "" for length <= 0.
CString FormatHardwareAddress(int length, const BYTE* bytes);

// An IPv6 address (16 bytes, network order) as text, as inet_ntop writes it (RFC 5952 section 4).
CString FormatIpv6Address(const BYTE* bytes);

// Text for an adapter type code; "Invalid Adapter Type" for a code not in the table.
CString AdapterTypeName(UINT type);

struct IpAddressEntry {
    CString address;
    CString mask;
};

struct Ipv6AddressEntry {
    CString address;
    int prefixLength = 0;
    BYTE scope = IP_SCOPE_GLOBAL;
};

// The name ip(8) gives an address scope ("global", "site", "link", "host"), else its number.
CString AddressScopeName(BYTE scope);

// One adapter's configuration as read at the last refresh.
class CNetAdapterInfo {
  public:
    // Built from one node of the GetAdaptersInfo buffer, whose links are followed only here.
    explicit CNetAdapterInfo(const IP_ADAPTER_INFO* adapterInfo);
    virtual ~CNetAdapterInfo();
    CNetAdapterInfo(const CNetAdapterInfo&) = delete;
    CNetAdapterInfo& operator=(const CNetAdapterInfo&) = delete;

    DWORD GetIndex() const;
    CString GetAdapterName() const;
    CString GetDescription() const;
    CString GetTypeName() const;
    int IsDhcpEnabled() const;
    int GetIpAddressCount() const;
    CString GetIpAddress(int i) const;  // "" when out of range, as for every indexed accessor
    CString GetSubnetMask(int i) const;
    int GetDnsServerCount() const;
    CString GetDnsServer(int j) const;
    int GetGatewayCount() const;
    CString GetGateway(int j) const;
    CString GetDhcpServer() const;
    LONG GetLeaseObtained() const;  // seconds since 1970-01-01 00:00:00 UTC
    LONG GetLeaseExpires() const;
    int IsWinsEnabled() const;
    CString GetPrimaryWinsServer() const;
    CString GetSecondaryWinsServer() const;
    CString GetCurrentIpAddress() const;
    CString GetMacAddress() const;

    // Stores min(length, 8) bytes; a null bytes pointer changes nothing.
    void SetHardwareAddress(UINT length, const BYTE* bytes);

    // The IPv6 side, read with the hardware address: addresses with prefix length and scope, default
    // gateways and DNS servers. The adapter panel's report shows none of it.
    int GetIpv6AddressCount() const;
    CString GetIpv6Address(int i) const;   // "" when out of range
    int GetIpv6PrefixLength(int i) const;  // -1 when out of range
    CString GetIpv6Scope(int i) const;     // "" when out of range
    int GetIpv6GatewayCount() const;
    CString GetIpv6Gateway(int j) const;
    int GetIpv6DnsServerCount() const;
    CString GetIpv6DnsServer(int j) const;  // a link-local one with "%" and its link's name
    // The DNS servers the MX lookup asks, both families: those of GetDnsServer in their order, with
    // each IPv6 one placed after the IPv4 ones that the configuration lists before it.
    int GetLookupDnsServerCount() const;
    CString GetLookupDnsServer(int j) const;
    // Takes the IPv6 addresses, gateways and DNS servers of the entry, in place of those held.
    void SetAddresses(const IP_ADAPTER_ADDRESSES& entry);

    // Ask the DHCP client of this adapter to give up, or to renew, its lease: 1 on success, else 0.
    int ReleaseAddress();
    int RenewAddress();
    // Why the last ReleaseAddress or RenewAddress of this record failed, in words: the platform's reason
    // ("the dhclient named by /run/dhclient.eth0.pid runs as uid 1002; not used"), or which step of the
    // interface table failed; "" when it succeeded, none was tried, or the platform gave no reason.
    CString GetOperationErrorText() const;

  private:
    using InterfaceOperation = DWORD (*)(IP_ADAPTER_INDEX_MAP*);
    int ApplyInterfaceOperation(InterfaceOperation operation);
    void LoadDnsServers();
    void PlaceLookupDnsServers();

    IP_ADAPTER_INFO m_adapterInfo;  // snapshot; its links are stale once construction ends
    CString m_strAdapterName;
    CString m_strDescription;
    CString m_strCurrentIpAddress;
    CArrayOf<IpAddressEntry> m_ipAddresses;
    CStringArray m_dnsServers;
    CArrayOf<Ipv6AddressEntry> m_ipv6Addresses;
    CStringArray m_ipv6Gateways;
    CStringArray m_ipv6DnsServers;
    CArrayOf<int>
        m_ipv6DnsPlaces;  // of each IPv6 DNS server: how many IPv4 ones the configuration lists before it
    CStringArray m_lookupDnsServers;
    CStringArray m_gateways;
    BYTE m_hardwareAddress[MAX_ADAPTER_ADDRESS_LENGTH];
    UINT m_nHardwareAddressLength;
    CString m_strOperationError;
};

// The owning list of adapter records, in the platform's adapter order.
class CNetAdapterList {
  public:
    CNetAdapterList() = default;
    ~CNetAdapterList();
    CNetAdapterList(const CNetAdapterList&) = delete;
    CNetAdapterList& operator=(const CNetAdapterList&) = delete;

    // Rebuilds the list from the system; the result is that of LoadHardwareAddresses.
    int Refresh();
    void RemoveAll();
    int EnumAdapters();           // number of adapters read, -1 when the read fails
    int LoadHardwareAddresses();  // 1 when the hardware addresses could be read, else 0

    int GetCount() const;
    CNetAdapterInfo* GetAt(int i) const;  // borrowed; null when out of range
    CNetAdapterInfo* FindByIndex(DWORD index) const;

  private:
    CPtrArray m_adapters;  // owned CNetAdapterInfo pointers
};
