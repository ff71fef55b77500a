// The DHCP client that manages a link: found through its pid file or its lease, read for the DHCP facts,
// and asked with its own command to release or renew.
#pragma once

#include <sys/types.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/command_runner.h"
#include "platform/linux/dhcp_lease.h"
#include "platform/linux/link_snapshot.h"
#include "platform/linux/linux_ip_helper.h"
#include "platform/wintypes.h"

namespace linuxnet {

enum class DhcpClientKind { None, Dhclient, Dhcpcd, Udhcpc, NetworkManager, Networkd };

// One client's evidence for one link.
struct DhcpClientState {
    DhcpClientKind kind = DhcpClientKind::None;
    bool running = false;
    pid_t pid = 0;
    std::string pidFile;    // dhclient: its -pf
    std::string leaseFile;  // dhclient: its -lf
    bool ipv4Only = false;  // dhcpcd started with -4
    std::optional<DhcpLease> lease;
};

class DhcpClients {
  public:
    explicit DhcpClients(const LinuxSystemPaths& paths) : m_paths(paths) {}

    DhcpFacts ReadFacts(const LinkSnapshot& link, std::int64_t now);
    DWORD Release(const LinkSnapshot& link);
    DWORD Renew(const LinkSnapshot& link);

    // Every client that shows signs of managing link, in order of precedence.
    std::vector<DhcpClientState> Candidates(const LinkSnapshot& link) const;

  private:
    DhcpClientState Manager(const LinkSnapshot& link);
    DWORD ReleaseWith(const DhcpClientState& manager, const LinkSnapshot& link, Deadline deadline);
    DWORD RenewWith(const DhcpClientState& manager, const LinkSnapshot& link, Deadline deadline);
    DWORD Apply(const LinkSnapshot& link,
                DWORD (DhcpClients::*operation)(const DhcpClientState&, const LinkSnapshot&, Deadline));
    bool LeaseHeld(const DhcpClientState& state, const LinkSnapshot& link, std::int64_t now) const;
    DWORD Run(const std::vector<std::string>& argv, Deadline deadline, std::string* output = nullptr) const;
    std::string Program(const char* name) const;

    const LinuxSystemPaths& m_paths;
    std::mutex m_mutex;
    std::map<std::string, DhcpClientState> m_lastManager;  // by interface name: the client seen last
};

}  // namespace linuxnet
