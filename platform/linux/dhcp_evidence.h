// Which DHCP client manages a link, found from the files the clients keep: each of their folders is
// listed once, and only files that exist are opened. A lease counts only while it is current and its
// address is on the link, so a lease file left behind never marks a static adapter as DHCP.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/linux/dhcp_lease.h"
#include "platform/linux/link_snapshot.h"
#include "platform/linux/linux_ip_helper.h"

namespace linuxnet {

enum class DhcpClientKind { None, Dhclient, Dhcpcd, Udhcpc, NetworkManager, Networkd };

// One client's evidence for one link.
struct DhcpClientState {
    DhcpClientKind kind = DhcpClientKind::None;
    bool running = false;
    pid_t pid = 0;
    std::string pidFile;                 // dhclient: its -pf
    std::string leaseFile;               // dhclient: its -lf; dhcpcd: IF.lease; NetworkManager's file
    bool ipv4Only = false;               // dhcpcd started with -4
    bool managerMode = false;            // one dhcpcd for every interface
    std::vector<std::string> arguments;  // remembered from a release; the evidence leaves it empty
    std::optional<DhcpLease> lease;
};

// The names in the clients' folders, listed when made; one per refresh or operation.
class DhcpEvidence {
  public:
    DhcpEvidence(const LinuxSystemPaths& paths);

    // Every client that shows signs of managing link, running ones first.
    std::vector<DhcpClientState> Candidates(const LinkSnapshot& link) const;
    // The manager among Candidates(link), as ManagerAmong chooses.
    std::optional<DhcpClientState> Manager(const LinkSnapshot& link, std::int64_t now) const;
    // What the manager's lease tells; nothing for a static link.
    DhcpFacts Facts(const LinkSnapshot& link, std::int64_t now) const;

  private:
    bool Listed(const std::string& folder, const std::string& name) const;
    pid_t Live(const std::string& folder, const std::string& name,
               std::initializer_list<const char*> names) const;
    void AddDhclient(const LinkSnapshot& link, std::vector<DhcpClientState>* found) const;
    void AddDhcpcd(const LinkSnapshot& link, std::vector<DhcpClientState>* found) const;
    void AddUdhcpc(const LinkSnapshot& link, std::vector<DhcpClientState>* found) const;
    void AddNetworkManager(const LinkSnapshot& link, std::vector<DhcpClientState>* found) const;
    void AddNetworkd(const LinkSnapshot& link, std::vector<DhcpClientState>* found) const;
    void AddPlainDhclient(const LinkSnapshot& link, std::vector<DhcpClientState>* found) const;

    const LinuxSystemPaths& m_paths;
    std::map<std::string, std::set<std::string>> m_listings;  // folder -> names in it
    pid_t m_managerDhcpcd = 0;                                // dhcpcd in manager mode, if it runs
    std::map<std::string, DhcpLease> m_plainDhclientLeases;   // of dhclient.leases, by interface
};

// The first candidate that runs, or holds a current lease for an address of the link (networkd: whose
// state names a lease).
std::optional<DhcpClientState> ManagerAmong(std::vector<DhcpClientState> candidates, const LinkSnapshot& link,
                                            std::int64_t now);

// dhclient's lease for interfaceName in the log at path; nothing when it cannot be read.
std::optional<DhcpLease> ReadDhclientLease(const std::string& path, const std::string& interfaceName);
// dhcpcd's lease file at path, obtained when it was last written; nothing when it cannot be read.
std::optional<DhcpLease> ReadDhcpcdLease(const std::string& path);

// A lease counts only while it lasts and its address is on the link.
bool LeaseHeld(const DhcpClientState& state, const LinkSnapshot& link, std::int64_t now);

// 169.254.0.0/16 (RFC 3927): what a client takes when no server answers; never a lease.
bool IsLinkLocal(std::uint32_t networkOrder);

// True when argv (a process's command line) is BusyBox udhcpc run for interfaceName.
bool IsUdhcpcFor(const std::vector<std::string>& argv, const std::string& interfaceName);

const Ipv4Address* FindAddress(const LinkSnapshot& link, std::uint32_t address);

}  // namespace linuxnet
