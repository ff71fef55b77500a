// Which client manages a link, what its lease says, and its own commands for release and renewal.
#include "platform/linux/dhcp_clients.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "platform/linux/netlink_reader.h"
#include "platform/linux/text_file.h"

namespace linuxnet {
namespace {

constexpr auto kReadTimeout = std::chrono::seconds(5);
constexpr auto kSignalPollInterval = std::chrono::milliseconds(50);
constexpr auto kSettleTime = std::chrono::milliseconds(250);
constexpr size_t kUuidLength = 36;

pid_t ReadPidFile(const std::string& path) {
    std::string text;
    if (!ReadTextFile(path, &text, 64)) {
        return 0;
    }
    const std::string_view digits = TrimBlanks(text);
    if (digits.empty() || digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), ::isdigit)) {
        return 0;
    }
    return static_cast<pid_t>(std::stol(std::string(digits)));
}

bool SameNetworkNamespace(pid_t pid) {
    struct stat ours {
    }, theirs{};
    return stat("/proc/self/ns/net", &ours) == 0 &&
           stat(("/proc/" + std::to_string(pid) + "/ns/net").c_str(), &theirs) == 0 &&
           ours.st_ino == theirs.st_ino && ours.st_dev == theirs.st_dev;
}

// The process of a pid file, when it runs, is one of names and lives in this network namespace.
pid_t LiveProcess(const std::string& pidFile, std::initializer_list<const char*> names) {
    const pid_t pid = ReadPidFile(pidFile);
    if (pid <= 1 || (kill(pid, 0) != 0 && errno != EPERM)) {
        return 0;
    }
    std::string comm;
    ReadTextFile("/proc/" + std::to_string(pid) + "/comm", &comm, 64);
    const std::string_view command = TrimBlanks(comm);
    const bool named =
        std::any_of(names.begin(), names.end(), [&](const char* name) { return command == name; });
    return named && SameNetworkNamespace(pid) ? pid : 0;
}

// NetworkManager names its lease files PREFIX-UUID-IF.lease.
std::string NetworkManagerLeaseFile(const std::string& folder, const std::string& prefix,
                                    const std::string& interfaceName) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        return "";
    }
    const std::string suffix = "-" + interfaceName + ".lease";
    std::string found;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() == prefix.size() + kUuidLength + suffix.size() &&
            name.compare(0, prefix.size(), prefix) == 0 &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            found = folder + "/" + name;
            break;
        }
    }
    closedir(dir);
    return found;
}

std::optional<DhcpLease> DhclientLeaseIn(const std::string& path, const std::string& interfaceName) {
    std::string text;
    return ReadTextFile(path, &text) ? ParseDhclientLeases(text, interfaceName) : std::nullopt;
}

const Ipv4Address* FindAddress(const LinkSnapshot& link, std::uint32_t address) {
    for (const Ipv4Address& entry : link.addresses) {
        if (entry.address == address) {
            return &entry;
        }
    }
    return nullptr;
}

// The absolute expiry that the kernel's remaining valid lifetime of an address gives; 0 when infinite.
std::int64_t ExpiryFromLifetime(const Ipv4Address* address, std::int64_t now) {
    return address && address->validLifetime != kForeverLifetime ? now + address->validLifetime : 0;
}

DhcpClientState Evidence(DhcpClientKind kind) {
    DhcpClientState state;
    state.kind = kind;
    return state;
}

}  // namespace

std::vector<DhcpClientState> DhcpClients::Candidates(const LinkSnapshot& link) const {
    const std::string& name = link.name;
    std::vector<DhcpClientState> found;

    // Debian's ifupdown: dhclient with per-interface pid and lease files.
    DhcpClientState dhclient = Evidence(DhcpClientKind::Dhclient);
    dhclient.pidFile = m_paths.runFolder + "/dhclient." + name + ".pid";
    dhclient.leaseFile = m_paths.dhclientLeaseFolder + "/dhclient." + name + ".leases";
    dhclient.pid = LiveProcess(dhclient.pidFile, {"dhclient"});
    dhclient.running = dhclient.pid != 0;
    dhclient.lease = DhclientLeaseIn(dhclient.leaseFile, name);
    if (dhclient.running || dhclient.lease) {
        found.push_back(dhclient);
    }

    DhcpClientState dhcpcd = Evidence(DhcpClientKind::Dhcpcd);
    for (const auto& [pidName, ipv4Only] :
         {std::pair<std::string, bool>{name + ".pid", false}, {name + "-4.pid", true}, {"pid", false}}) {
        if (const pid_t pid = LiveProcess(m_paths.dhcpcdRunFolder + "/" + pidName, {"dhcpcd"})) {
            dhcpcd.pid = pid;
            dhcpcd.running = true;
            dhcpcd.ipv4Only = ipv4Only;
            break;
        }
    }
    const std::string dhcpcdLease = m_paths.dhcpcdLeaseFolder + "/" + name + ".lease";
    std::string reply;
    std::int64_t written = 0;
    if (ReadTextFile(dhcpcdLease, &reply, 64 * 1024) && FileModifiedTime(dhcpcdLease, &written)) {
        dhcpcd.lease = ParseDhcpcdLease(reply, written);
    }
    // A manager-mode dhcpcd (pid file "pid") runs for every interface; it manages this one only where it
    // keeps a lease for it.
    const bool ownInstance =
        dhcpcd.running && dhcpcd.pid != LiveProcess(m_paths.dhcpcdRunFolder + "/pid", {"dhcpcd"});
    if (ownInstance || dhcpcd.lease) {
        found.push_back(dhcpcd);
    }

    DhcpClientState udhcpc = Evidence(DhcpClientKind::Udhcpc);
    udhcpc.pid = LiveProcess(m_paths.runFolder + "/udhcpc." + name + ".pid", {"udhcpc", "busybox"});
    udhcpc.running = udhcpc.pid != 0;
    if (udhcpc.running) {
        found.push_back(udhcpc);
    }

    DhcpClientState networkManager = Evidence(DhcpClientKind::NetworkManager);
    networkManager.pid =
        LiveProcess(m_paths.networkManagerRunFolder + "/dhclient-" + name + ".pid", {"dhclient"});
    networkManager.running = networkManager.pid != 0;
    if (const std::string file =
            NetworkManagerLeaseFile(m_paths.networkManagerLeaseFolder, "dhclient-", name);
        !file.empty()) {
        networkManager.leaseFile = file;
        networkManager.lease = DhclientLeaseIn(file, name);
    } else if (const std::string internal =
                   NetworkManagerLeaseFile(m_paths.networkManagerLeaseFolder, "internal-", name);
               !internal.empty()) {
        std::string text;
        networkManager.leaseFile = internal;
        networkManager.lease = ReadTextFile(internal, &text) ? ParseNetworkManagerLease(text) : std::nullopt;
    }
    if (networkManager.running || !networkManager.leaseFile.empty()) {
        found.push_back(networkManager);
    }

    DhcpClientState networkd = Evidence(DhcpClientKind::Networkd);
    const std::string index = std::to_string(link.index);
    std::string state;
    const bool leaseNamed = ReadTextFile(m_paths.networkdFolder + "/links/" + index, &state) &&
                            ("\n" + state).find("\nDHCP_LEASE=") != std::string::npos;
    std::string leaseText;
    if (ReadTextFile(m_paths.networkdFolder + "/leases/" + index, &leaseText)) {
        networkd.lease = ParseNetworkdLease(leaseText);
    }
    if (leaseNamed || networkd.lease) {
        found.push_back(networkd);
    }

    // dhclient started by hand, with the default pid and lease files.
    DhcpClientState plainDhclient = Evidence(DhcpClientKind::Dhclient);
    plainDhclient.pidFile = m_paths.runFolder + "/dhclient.pid";
    plainDhclient.leaseFile = m_paths.dhclientLeaseFolder + "/dhclient.leases";
    plainDhclient.lease = DhclientLeaseIn(plainDhclient.leaseFile, name);
    if (plainDhclient.lease) {
        plainDhclient.pid = LiveProcess(plainDhclient.pidFile, {"dhclient"});
        plainDhclient.running = plainDhclient.pid != 0;
        found.push_back(plainDhclient);
    }
    return found;
}

// A lease counts only while it lasts and its address is on the link: a lease file outlives a client
// that was killed, and the machine's reboots.
bool DhcpClients::LeaseHeld(const DhcpClientState& state, const LinkSnapshot& link, std::int64_t now) const {
    if (state.kind == DhcpClientKind::Udhcpc) {
        return state.running && !link.addresses.empty();
    }
    if (!state.lease || !FindAddress(link, state.lease->address)) {
        return false;
    }
    return state.lease->expires == 0 || state.lease->expires > now;
}

DhcpFacts DhcpClients::ReadFacts(const LinkSnapshot& link, std::int64_t now) {
    DhcpFacts facts;
    // A running client's lease before one left on file by a client that has ended.
    std::vector<DhcpClientState> candidates = Candidates(link);
    std::stable_partition(candidates.begin(), candidates.end(),
                          [](const DhcpClientState& s) { return s.running; });
    for (DhcpClientState& state : candidates) {
        if (!LeaseHeld(state, link, now)) {
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lastManager[link.name] = state;
        }
        if (state.kind == DhcpClientKind::Udhcpc) {
            // udhcpc keeps nothing: what the kernel knows of the address is all there is.
            facts.enabled = true;
            facts.expires = ExpiryFromLifetime(&link.addresses.front(), now);
            return facts;
        }
        DhcpLease lease = *state.lease;
        if (state.kind == DhcpClientKind::NetworkManager &&
            state.leaseFile.find("/internal-") != std::string::npos) {
            std::string output;
            const std::string nmcli = Program("nmcli");
            if (!nmcli.empty() &&
                RunCommand({nmcli, "-t", "-f", "DHCP4", "device", "show", link.name},
                           std::chrono::steady_clock::now() + kReadTimeout, &output) == NO_ERROR) {
                if (auto options = ParseNmcliDhcp4(output); options && options->address == lease.address) {
                    lease = *options;
                }
            }
        }
        if (lease.expires == 0) {
            // networkd and NetworkManager give the address a valid lifetime equal to the lease.
            lease.expires = ExpiryFromLifetime(FindAddress(link, lease.address), now);
            if (lease.expires != 0 && lease.leaseTime >= 0) {
                lease.obtained = lease.expires - lease.leaseTime;
            }
        }
        facts.enabled = true;
        facts.server = lease.server;
        facts.obtained = lease.obtained;
        facts.expires = lease.expires;
        facts.winsServers = lease.winsServers;
        return facts;
    }
    return facts;
}

// The running client first, then the one whose lease is on file, then the one seen last (a released
// dhcpcd leaves nothing behind).
DhcpClientState DhcpClients::Manager(const LinkSnapshot& link) {
    const std::vector<DhcpClientState> candidates = Candidates(link);
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const DhcpClientState& state : candidates) {
        if (state.running) {
            return m_lastManager[link.name] = state;
        }
    }
    if (!candidates.empty()) {
        return m_lastManager[link.name] = candidates.front();
    }
    const auto seen = m_lastManager.find(link.name);
    return seen != m_lastManager.end() ? seen->second : DhcpClientState{};
}

std::string DhcpClients::Program(const char* name) const {
    return FindProgram(m_paths.programFolders, name);
}

DWORD DhcpClients::Run(const std::vector<std::string>& argv, Deadline deadline, std::string* output) const {
    if (argv.empty() || argv[0].empty()) {
        return ERROR_NOT_SUPPORTED;  // the client's program is not installed
    }
    return RunCommand(argv, deadline, output);
}

namespace {

// The addresses and default routes of a link, without the lifetimes that change as time passes.
std::vector<std::uint64_t> Configuration(const LinkSnapshot& link) {
    std::vector<std::uint64_t> items;
    for (const Ipv4Address& a : link.addresses) {
        items.push_back(std::uint64_t{a.address} << 8 | static_cast<std::uint64_t>(a.prefixLength));
    }
    for (const std::uint32_t gateway : link.gateways) {
        items.push_back(std::uint64_t{1} << 40 | gateway);
    }
    return items;
}

// After a signal to udhcpc, which answers nothing, the link's addresses tell whether it acted. Its
// script sets the address and the routes one after the other, so success waits until the link has
// stopped changing for kSettleTime, lest the caller read it between the two.
DWORD AwaitAddresses(int index, bool wanted, std::uint32_t previous, Deadline deadline) {
    bool reached = false;
    std::vector<std::uint64_t> seen;
    auto unchangedSince = std::chrono::steady_clock::now();
    while (true) {
        std::vector<LinkSnapshot> links;
        std::string error;
        if (ReadLinks(LinkDetail::WithAddressesAndGateways, &links, &error)) {
            const auto link = std::find_if(links.begin(), links.end(),
                                           [&](const LinkSnapshot& l) { return l.index == index; });
            if (link == links.end()) {
                return ERROR_GEN_FAILURE;
            }
            const bool present = wanted ? !link->addresses.empty() : FindAddress(*link, previous) != nullptr;
            const std::vector<std::uint64_t> now = Configuration(*link);
            if (present == wanted && (!reached || now != seen)) {
                unchangedSince = std::chrono::steady_clock::now();
            }
            reached = present == wanted;
            seen = now;
            if (reached && std::chrono::steady_clock::now() - unchangedSince >= kSettleTime) {
                return NO_ERROR;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return reached ? NO_ERROR : ERROR_TIMEOUT;
        }
        std::this_thread::sleep_for(kSignalPollInterval);
    }
}

}  // namespace

namespace {
// A name that a client would take for one of its options is never passed.
bool UsableInterfaceName(const std::string& name) {
    return !name.empty() && name[0] != '-';
}
}  // namespace

DWORD DhcpClients::Release(const LinkSnapshot& link) {
    return Apply(link, &DhcpClients::ReleaseWith);
}

DWORD DhcpClients::Renew(const LinkSnapshot& link) {
    return Apply(link, &DhcpClients::RenewWith);
}

// One time limit covers every command of the operation.
DWORD DhcpClients::Apply(const LinkSnapshot& link,
                         DWORD (DhcpClients::*operation)(const DhcpClientState&, const LinkSnapshot&,
                                                         Deadline)) {
    if (!UsableInterfaceName(link.name)) {
        return ERROR_INVALID_PARAMETER;
    }
    const DhcpClientState manager = Manager(link);
    const Deadline deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(m_paths.commandTimeoutMs);
    return (this->*operation)(manager, link, deadline);
}

namespace {
// dhcpcd finds its running instance by the interface and the -4 it was started with.
std::vector<std::string> DhcpcdCommand(const std::string& program, const DhcpClientState& manager,
                                       std::initializer_list<const char*> actions, const std::string& name) {
    std::vector<std::string> argv = {program};
    if (manager.ipv4Only) {
        argv.push_back("-4");
    }
    argv.insert(argv.end(), actions.begin(), actions.end());
    argv.push_back(name);
    return argv;
}
}  // namespace

DWORD DhcpClients::ReleaseWith(const DhcpClientState& manager, const LinkSnapshot& link, Deadline deadline) {
    const std::string& name = link.name;
    switch (manager.kind) {
        case DhcpClientKind::Dhclient:
            return Run({Program("dhclient"), "-r", "-pf", manager.pidFile, "-lf", manager.leaseFile, name},
                       deadline);
        case DhcpClientKind::Dhcpcd:
            return Run(DhcpcdCommand(Program("dhcpcd"), manager, {"-k"}, name), deadline);
        case DhcpClientKind::Udhcpc: {
            if (!manager.running || link.addresses.empty()) {
                return ERROR_GEN_FAILURE;
            }
            if (kill(manager.pid, SIGUSR2) != 0) {
                return ERROR_GEN_FAILURE;
            }
            return AwaitAddresses(link.index, false, link.addresses.front().address, deadline);
        }
        case DhcpClientKind::NetworkManager:
            return Run({Program("nmcli"), "device", "disconnect", name}, deadline);
        case DhcpClientKind::Networkd:
            // networkd can only release as part of starting over; it has no release that stays released.
            return ERROR_NOT_SUPPORTED;
        case DhcpClientKind::None:
            break;
    }
    return ERROR_NOT_SUPPORTED;
}

DWORD DhcpClients::RenewWith(const DhcpClientState& manager, const LinkSnapshot& link, Deadline deadline) {
    const std::string& name = link.name;
    switch (manager.kind) {
        case DhcpClientKind::Dhclient: {
            const std::string dhclient = Program("dhclient");
            // dhclient renews by starting over: stop the running one (keeping its lease), start anew.
            if (manager.running) {
                if (const DWORD stopped = Run(
                        {dhclient, "-x", "-pf", manager.pidFile, "-lf", manager.leaseFile, name}, deadline);
                    stopped != NO_ERROR) {
                    return stopped;
                }
            }
            return Run({dhclient, "-pf", manager.pidFile, "-lf", manager.leaseFile, name}, deadline);
        }
        case DhcpClientKind::Dhcpcd:
            // -N renews a running dhcpcd; -n starts one where it ended with a release, -w so that it
            // answers only once it holds an address.
            if (manager.running) {
                return Run(DhcpcdCommand(Program("dhcpcd"), manager, {"-N"}, name), deadline);
            }
            return Run(DhcpcdCommand(Program("dhcpcd"), manager, {"-w", "-n"}, name), deadline);
        case DhcpClientKind::Udhcpc:
            if (!manager.running || kill(manager.pid, SIGUSR1) != 0) {
                return ERROR_GEN_FAILURE;
            }
            return AwaitAddresses(link.index, true, 0, deadline);
        case DhcpClientKind::NetworkManager:
            return Run({Program("nmcli"), "device", "up", name}, deadline);
        case DhcpClientKind::Networkd:
            return Run({Program("networkctl"), "renew", name}, deadline);
        case DhcpClientKind::None:
            break;
    }
    return ERROR_NOT_SUPPORTED;
}

}  // namespace linuxnet
