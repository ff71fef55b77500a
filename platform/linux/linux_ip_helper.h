// The IP Helper provider of Linux: rtnetlink, udev's hardware database, resolv.conf and the DHCP
// clients' own leases and commands.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/iphlpapi.h"
#include "platform/linux/dhcp/system_paths.h"

namespace linuxnet {
class DhcpClients;
class HardwareDescriptions;
struct SystemSnapshot;
}  // namespace linuxnet

// The reads of one refresh share one snapshot of the system: the sizing call of GetAdaptersInfo takes
// it, and the reads after it (its second call, the DNS and hardware-address reads) answer from it while it
// is younger than kSnapshotReuse; a call that fills a buffer answers from the snapshot its sizing call
// read, however old. GetInterfaceInfo, for release and renewal, always reads anew.

class CLinuxIpHelper final : public IIpHelperProvider {
  public:
    explicit CLinuxIpHelper(LinuxSystemPaths paths = {});
    ~CLinuxIpHelper() override;

    DWORD GetAdaptersInfo(IP_ADAPTER_INFO* adapterInfo, ULONG* size) override;
    DWORD GetPerAdapterInfo(ULONG ifIndex, IP_PER_ADAPTER_INFO* perAdapterInfo, ULONG* size) override;
    DWORD GetAdaptersAddresses(ULONG family, ULONG flags, void* reserved, IP_ADAPTER_ADDRESSES* addresses,
                               ULONG* size) override;
    DWORD GetInterfaceInfo(IP_INTERFACE_INFO* ifTable, ULONG* size) override;
    DWORD IpReleaseAddress(IP_ADAPTER_INDEX_MAP* adapterInfo) override;
    DWORD IpRenewAddress(IP_ADAPTER_INDEX_MAP* adapterInfo) override;

    static constexpr auto kSnapshotReuse = std::chrono::seconds(2);

  private:
    enum class Operation { Release, Renew };
    DWORD ApplyOperation(const IP_ADAPTER_INDEX_MAP* adapterInfo, Operation operation);
    enum class SnapshotUse { Fresh, Held, WhileYoung };
    std::shared_ptr<const linuxnet::SystemSnapshot> Snapshot(SnapshotUse use);
    std::shared_ptr<const linuxnet::SystemSnapshot> TakeSnapshot();

    LinuxSystemPaths m_paths;
    std::mutex m_mutex;
    std::shared_ptr<const linuxnet::SystemSnapshot> m_snapshot;
    std::unique_ptr<linuxnet::HardwareDescriptions> m_descriptions;
    std::unique_ptr<linuxnet::DhcpClients> m_clients;
};
