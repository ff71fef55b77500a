// The IP Helper calls, each sent to the provider in force.
#include "platform/iphlpapi.h"

#include <atomic>
#include <string>

#include "platform/linux/linux_ip_helper.h"

namespace {

std::atomic<IIpHelperProvider*> g_provider{nullptr};
thread_local std::string t_operationError;

// Lives as long as the process and is never torn down: a thread may still ask it while the process
// exits, and freeing the last snapshot of every link would only hold the exit up.
IIpHelperProvider& SystemProvider() {
    static CLinuxIpHelper* const provider = new CLinuxIpHelper;
    return *provider;
}

}  // namespace

void SetIpHelperProvider(IIpHelperProvider* provider) {
    g_provider.store(provider);
}

IIpHelperProvider& GetIpHelperProvider() {
    IIpHelperProvider* provider = g_provider.load();
    return provider ? *provider : SystemProvider();
}

DWORD GetAdaptersInfo(IP_ADAPTER_INFO* adapterInfo, ULONG* size) {
    return GetIpHelperProvider().GetAdaptersInfo(adapterInfo, size);
}

DWORD GetPerAdapterInfo(ULONG ifIndex, IP_PER_ADAPTER_INFO* perAdapterInfo, ULONG* size) {
    return GetIpHelperProvider().GetPerAdapterInfo(ifIndex, perAdapterInfo, size);
}

DWORD GetAdaptersAddresses(ULONG family, ULONG flags, void* reserved, IP_ADAPTER_ADDRESSES* addresses,
                           ULONG* size) {
    return GetIpHelperProvider().GetAdaptersAddresses(family, flags, reserved, addresses, size);
}

DWORD GetInterfaceInfo(IP_INTERFACE_INFO* ifTable, ULONG* size) {
    return GetIpHelperProvider().GetInterfaceInfo(ifTable, size);
}

DWORD IpReleaseAddress(IP_ADAPTER_INDEX_MAP* adapterInfo) {
    t_operationError.clear();
    return GetIpHelperProvider().IpReleaseAddress(adapterInfo);
}

DWORD IpRenewAddress(IP_ADAPTER_INDEX_MAP* adapterInfo) {
    t_operationError.clear();
    return GetIpHelperProvider().IpRenewAddress(adapterInfo);
}

const char* GetIpOperationErrorText() {
    return t_operationError.c_str();
}

void SetIpOperationErrorText(const char* text) {
    t_operationError = text ? text : "";
}
