// An IP Helper provider that answers from a script: adapters, DNS chains, hardware entries, an interface
// table, and the result code of every call, so that each sizing and failure path can be reached.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/iphlpapi.h"

struct ScriptedAdapter {
    DWORD index = 0;
    std::string name;
    std::string description;
    UINT type = MIB_IF_TYPE_ETHERNET;
    UINT dhcpEnabled = 0;
    std::vector<std::pair<std::string, std::string>> addresses = {{"0.0.0.0", "0.0.0.0"}};
    int currentAddress = 0;  // index into addresses, -1 for a null CurrentIpAddress
    std::vector<std::string> gateways = {"0.0.0.0"};
    std::string dhcpServer;
    BOOL haveWins = FALSE;
    std::string primaryWins, secondaryWins;
    LONG leaseObtained = 0, leaseExpires = 0;
};

struct ScriptedHardware {
    DWORD ifIndex = 0;
    std::vector<BYTE> bytes;
    DWORD reportedLength = 0;  // PhysicalAddressLength as reported, may exceed 8
};

struct ScriptedInterface {
    ULONG index = 0;
    std::u16string name;
};

// Result codes for the two calls of one read; kReal lays the data out as a provider would.
inline constexpr DWORD kReal = 0xFFFFFFFF;
struct ScriptedCodes {
    DWORD sizing = kReal;
    DWORD filling = kReal;
};

class ScriptedIpHelper final : public IIpHelperProvider {
  public:
    ScriptedIpHelper() { SetIpHelperProvider(this); }
    ~ScriptedIpHelper() override { SetIpHelperProvider(nullptr); }

    std::vector<ScriptedAdapter> adapters;
    std::map<DWORD, std::vector<std::string>> dnsServers;  // by adapter index; absent: no DNS read answers
    std::vector<ScriptedHardware> hardware;
    std::vector<ScriptedInterface> interfaces;

    ScriptedCodes adaptersInfoCodes;
    std::map<DWORD, ScriptedCodes> perAdapterCodes;
    ScriptedCodes addressesCodes;
    ScriptedCodes interfaceInfoCodes;
    DWORD releaseCode = NO_ERROR;
    DWORD renewCode = NO_ERROR;
    std::string operationErrorText;  // the reason a failing release or renewal leaves, as a provider does

    // What the code under test did.
    int adaptersInfoCalls = 0, addressesCalls = 0, interfaceInfoCalls = 0;
    std::vector<ULONG> addressesBufferSizes;  // *size on entry to each GetAdaptersAddresses call
    std::vector<std::string> operations;      // "release 7 eth-b": the index and name of the entry given
    std::function<void()> onAdaptersInfo;     // runs at each GetAdaptersInfo call

    DWORD GetAdaptersInfo(IP_ADAPTER_INFO* info, ULONG* size) override;
    DWORD GetPerAdapterInfo(ULONG ifIndex, IP_PER_ADAPTER_INFO* info, ULONG* size) override;
    DWORD GetAdaptersAddresses(ULONG family, ULONG flags, void* reserved, IP_ADAPTER_ADDRESSES* addresses,
                               ULONG* size) override;
    DWORD GetInterfaceInfo(IP_INTERFACE_INFO* table, ULONG* size) override;
    DWORD IpReleaseAddress(IP_ADAPTER_INDEX_MAP* entry) override;
    DWORD IpRenewAddress(IP_ADAPTER_INDEX_MAP* entry) override;

  private:
    DWORD Answer(const ScriptedCodes& codes, const void* buffer, ULONG* size, ULONG needed,
                 DWORD overflowCode, bool* fill);
    int m_adaptersInfoSeen = 0;
};
