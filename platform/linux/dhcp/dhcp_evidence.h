// Which DHCP client manages a link, found from the files the clients keep (each of their folders is
// listed once, and only files that exist are opened) and, for release and renewal, from the running
// processes. A lease counts only while it is current and its address is on the link, so a lease file left
// behind never marks a static adapter as DHCP. A pid file or process counts only when root (or the
// effective user) owns it and it really is the installed client serving the link here; what fails is no
// evidence, and the reason is kept for the failure text.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/linux/dhcp/dhcp_lease.h"
#include "platform/linux/dhcp/process_probe.h"
#include "platform/linux/dhcp/system_paths.h"
#include "platform/linux/kernel/link_snapshot.h"

namespace linuxnet {

enum class DhcpClientKind { None, Dhclient, Dhcpcd, Udhcpc, NetworkManager, Networkd };

// "dhclient", "dhcpcd", "udhcpc", "NetworkManager", "systemd-networkd"; "none".
const char* ClientKindName(DhcpClientKind kind);
// The kind of such a name; None for any other text.
DhcpClientKind ClientKindNamed(const std::string& name);

// One client's evidence for one link.
struct DhcpClientState {
    DhcpClientKind kind = DhcpClientKind::None;
    bool running = false;  // process holds the running client
    pid_t pid = 0;         // of the running client, or the one its pid file names
    std::shared_ptr<const ClientProcess> process;
    std::string pidFile;                 // dhclient: its -pf
    std::string leaseFile;               // dhclient: its -lf; dhcpcd: IF.lease; NetworkManager's file
    bool ipv4Only = false;               // dhcpcd started with -4
    bool managerMode = false;            // one dhcpcd for every interface
    std::vector<std::string> arguments;  // remembered from a release; the evidence leaves it empty
    std::optional<DhcpLease> lease;
    // Why its pid file or process is no evidence ("the dhclient named by /run/dhclient.eth0.pid runs as
    // uid 1002; not used"); a client with a refusal is never asked to do anything.
    std::string refusal;
};

// Release and renewal also look for the clients among the running processes.
enum class EvidenceScope { Files, FilesAndProcesses };

// The names in the clients' folders (and the clients' processes), listed when made; one per refresh or
// operation.
class DhcpEvidence {
  public:
    explicit DhcpEvidence(const LinuxSystemPaths& paths, EvidenceScope scope = EvidenceScope::Files);

    // Every client that shows signs of managing link, running ones first; refused ones among them.
    std::vector<DhcpClientState> Candidates(const LinkSnapshot& link) const;
    // What the manager's lease tells; nothing for a static link.
    DhcpFacts Facts(const LinkSnapshot& link, std::int64_t now) const;

    // What a running client of kind must be to count for the link.
    ClientIdentity Identity(DhcpClientKind kind, const std::string& interfaceName,
                            bool managerMode = false) const;
    // True when a command of the client, acting on the pid in pidFile, would reach none but the client
    // (process, or one that passes Identity) or a process that has ended; otherwise false with why.
    bool PidFileSafe(const std::string& pidFile, const ClientIdentity& identity, const ClientProcess* process,
                     std::string* why) const;

  private:
    bool Listed(const std::string& folder, const std::string& name) const;
    void NoteNamedLinks();
    void NoteNamedInterfaces();
    bool MayBeNamed(const LinkSnapshot& link) const;
    void Inspect(const std::string& folder, const std::string& name, const LinkSnapshot& link,
                 bool managerMode, DhcpClientState* state) const;
    void AddRunning(const LinkSnapshot& link, std::vector<DhcpClientState>* found) const;
    void AddDhclient(const LinkSnapshot& link, std::vector<DhcpClientState>* found) const;
    void AddDhcpcd(const LinkSnapshot& link, std::vector<DhcpClientState>* found) const;
    void AddUdhcpc(const LinkSnapshot& link, std::vector<DhcpClientState>* found) const;
    void AddNetworkManager(const LinkSnapshot& link, std::vector<DhcpClientState>* found) const;
    void AddNetworkd(const LinkSnapshot& link, std::vector<DhcpClientState>* found) const;
    void AddPlainDhclient(const LinkSnapshot& link, std::vector<DhcpClientState>* found) const;

    const LinuxSystemPaths& m_paths;
    std::map<std::string, std::set<std::string>> m_listings;  // folder -> names in it
    std::map<std::string, DhcpLease> m_plainDhclientLeases;   // of dhclient.leases, by interface
    // The interface names and indexes that some listed file is named for: a link that none of them
    // names, and no client process, has no candidate.
    std::set<std::string> m_namedInterfaces;
    std::set<int> m_namedIndexes;
    mutable std::map<DhcpClientKind, std::vector<ProgramFile>> m_programs;  // the installed clients
    mutable std::optional<std::vector<uid_t>> m_dhcpcdUids;                 // root, us, dhcpcd's own user
    std::vector<std::pair<pid_t, std::string>> m_processes;                 // named like a client
};

// The first candidate that runs, or holds a current lease for an address of the link (networkd: whose
// state names a lease); a refused one that holds the lease is chosen too, for its refusal to be told.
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

const Ipv4Address* FindAddress(const LinkSnapshot& link, std::uint32_t address);

}  // namespace linuxnet
