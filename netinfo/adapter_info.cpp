// One adapter record, built from a node of the GetAdaptersInfo buffer.
#include <cstring>

#include "netinfo/netinfo.h"
#include "netinfo/zeroed_buffer.h"

namespace {

struct TypeName {
    UINT type;
    const char* text;
};

constexpr TypeName kTypeNames[] = {
    {MIB_IF_TYPE_OTHER, "Other"}, {MIB_IF_TYPE_ETHERNET, "Ethernet"}, {MIB_IF_TYPE_TOKENRING, "Token Ring"},
    {MIB_IF_TYPE_FDDI, "FDDI"},   {MIB_IF_TYPE_PPP, "PPP"},           {MIB_IF_TYPE_LOOPBACK, "Loopback"},
    {MIB_IF_TYPE_SLIP, "SLIP"},
};

// The platform's fixed text fields may lack a terminator; never read past the field.
template <size_t N>
CString FieldText(const char (&field)[N]) {
    return CString(field, static_cast<int>(strnlen(field, N)));
}

// Negative indexes and those at or past the size give an empty string, which lets the indexed
// accessors pass their argument on unchecked.
CString ItemOrEmpty(const CStringArray& items, int i) {
    return i >= 0 && i < items.GetSize() ? items[i] : CString();
}

}  // namespace

CString AdapterTypeName(UINT type) {
    for (const TypeName& row : kTypeNames) {
        if (row.type == type) {
            return row.text;
        }
    }
    return "Invalid Adapter Type";
}

CString FormatHardwareAddress(int length, const BYTE* bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    // Three characters per byte cover two digits and a separator: 6 bytes reserve 18 and use 17. A
    // negative length must not reach the cast, where it would become a huge size; the loop then
    // adds nothing and the result is "".
    text.reserve(length > 0 ? static_cast<size_t>(length) * 3 : 0);
    for (int i = 0; i < length; ++i) {
        if (!text.empty()) {
            text += '-';
        }
        text += kDigits[bytes[i] >> 4];  // "%.2X"
        text += kDigits[bytes[i] & 0xF];
    }
    return CString(std::move(text));
}

// The structure is copied, but the pointers in the copy still lead into the caller's buffer.
// Whatever lies behind them is therefore turned into strings here, while that buffer exists. The
// hardware address starts with length 0, so GetMacAddress gives "" until SetHardwareAddress has
// stored one.
CNetAdapterInfo::CNetAdapterInfo(const IP_ADAPTER_INFO* adapterInfo)
    : m_adapterInfo(*adapterInfo), m_hardwareAddress{}, m_nHardwareAddressLength(0) {
    m_strAdapterName = FieldText(m_adapterInfo.AdapterName);
    m_strDescription = FieldText(m_adapterInfo.Description);
    m_strCurrentIpAddress = m_adapterInfo.CurrentIpAddress
                                ? FieldText(m_adapterInfo.CurrentIpAddress->IpAddress.String)
                                : "0.0.0.0";
    // The first node is part of the structure itself, so at least one entry is added even when its
    // text is empty. The same holds for the gateways below.
    for (const IP_ADDR_STRING* node = &m_adapterInfo.IpAddressList; node; node = node->Next) {
        m_ipAddresses.Add({FieldText(node->IpAddress.String), FieldText(node->IpMask.String)});
    }
    for (const IP_ADDR_STRING* node = &m_adapterInfo.GatewayList; node; node = node->Next) {
        m_gateways.Add(FieldText(node->IpAddress.String));
    }
    LoadDnsServers();
    // Must follow LoadDnsServers, whose list it copies; without this call the lookup list would
    // stay empty for an adapter that never gets a SetAddresses.
    PlaceLookupDnsServers();
}

CNetAdapterInfo::~CNetAdapterInfo() = default;

// Any failure of either call leaves the list empty; the record is complete without it.
void CNetAdapterInfo::LoadDnsServers() {
    ULONG size = 0;
    // Called without a buffer only to learn the size, so the overflow error is the expected
    // answer; any other result, success included, ends the attempt.
    if (::GetPerAdapterInfo(m_adapterInfo.Index, nullptr, &size) != ERROR_BUFFER_OVERFLOW) {
        return;
    }
    CZeroedBuffer buffer(size);
    auto* perAdapterInfo = buffer.As<IP_PER_ADAPTER_INFO>();
    if (!perAdapterInfo || ::GetPerAdapterInfo(m_adapterInfo.Index, perAdapterInfo, &size) != NO_ERROR) {
        return;
    }
    // The texts are copied into the list before the buffer goes away at the end of the method.
    for (const IP_ADDR_STRING* node = &perAdapterInfo->DnsServerList; node; node = node->Next) {
        m_dnsServers.Add(FieldText(node->IpAddress.String));
    }
}

DWORD CNetAdapterInfo::GetIndex() const {
    return m_adapterInfo.Index;
}
CString CNetAdapterInfo::GetAdapterName() const {
    return m_strAdapterName;
}
CString CNetAdapterInfo::GetDescription() const {
    return m_strDescription;
}
CString CNetAdapterInfo::GetTypeName() const {
    return AdapterTypeName(m_adapterInfo.Type);
}
int CNetAdapterInfo::IsDhcpEnabled() const {
    return static_cast<int>(m_adapterInfo.DhcpEnabled);
}
int CNetAdapterInfo::GetIpAddressCount() const {
    return m_ipAddresses.GetSize();
}

CString CNetAdapterInfo::GetIpAddress(int i) const {
    return i >= 0 && i < m_ipAddresses.GetSize() ? m_ipAddresses[i].address : CString();
}

CString CNetAdapterInfo::GetSubnetMask(int i) const {
    return i >= 0 && i < m_ipAddresses.GetSize() ? m_ipAddresses[i].mask : CString();
}

int CNetAdapterInfo::GetDnsServerCount() const {
    return m_dnsServers.GetSize();
}
CString CNetAdapterInfo::GetDnsServer(int j) const {
    return ItemOrEmpty(m_dnsServers, j);
}
int CNetAdapterInfo::GetGatewayCount() const {
    return m_gateways.GetSize();
}
CString CNetAdapterInfo::GetGateway(int j) const {
    return ItemOrEmpty(m_gateways, j);
}
CString CNetAdapterInfo::GetDhcpServer() const {
    // Reads only the node held inside the snapshot and follows no link, so it stays valid after
    // construction; the WINS accessors do the same.
    return FieldText(m_adapterInfo.DhcpServer.IpAddress.String);
}
LONG CNetAdapterInfo::GetLeaseObtained() const {
    return m_adapterInfo.LeaseObtained;
}
LONG CNetAdapterInfo::GetLeaseExpires() const {
    return m_adapterInfo.LeaseExpires;
}
int CNetAdapterInfo::IsWinsEnabled() const {
    return m_adapterInfo.HaveWins;
}

CString CNetAdapterInfo::GetPrimaryWinsServer() const {
    return FieldText(m_adapterInfo.PrimaryWinsServer.IpAddress.String);
}

CString CNetAdapterInfo::GetSecondaryWinsServer() const {
    return FieldText(m_adapterInfo.SecondaryWinsServer.IpAddress.String);
}

CString CNetAdapterInfo::GetCurrentIpAddress() const {
    return m_strCurrentIpAddress;
}

CString CNetAdapterInfo::GetMacAddress() const {
    // The stored length never exceeds the array, because SetHardwareAddress limits it, so the
    // formatting loop stays within bounds.
    return FormatHardwareAddress(static_cast<int>(m_nHardwareAddressLength), m_hardwareAddress);
}

void CNetAdapterInfo::SetHardwareAddress(UINT length, const BYTE* bytes) {
    if (!bytes) {
        return;
    }
    // A longer address is cut to the array's size: of 20 bytes given, the first 8 are kept. After
    // a shorter one, old bytes may remain behind it, but the length keeps them from being read.
    m_nHardwareAddressLength = length < sizeof m_hardwareAddress ? length : sizeof m_hardwareAddress;
    std::memcpy(m_hardwareAddress, bytes, m_nHardwareAddressLength);
}
