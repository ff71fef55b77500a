// Each client's own commands for release and renewal, and the evidence that a renewal obtained a lease.
#include "platform/linux/dhcp/dhcp_clients.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <thread>

#include "platform/linux/dhcp/client_arguments.h"
#include "platform/linux/kernel/netlink_reader.h"

namespace linuxnet {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(50);
constexpr auto kSettleTime = std::chrono::milliseconds(250);
// How long a link with a lease's address but not the routes through its routers must stay unchanged
// before the client counts as one that sets fewer; at the operation's time limit, kSettleTime does.
constexpr auto kRouteGrace = std::chrono::milliseconds(2000);

std::vector<std::string> Joined(std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

std::optional<LinkSnapshot> CurrentLink(int index) {
    std::optional<LinkSnapshot> link;
    std::string error;
    ReadLink(index, &link, &error);
    return link;
}

bool HoldsLeasedAddress(int index, std::uint32_t address) {
    const std::optional<LinkSnapshot> link = CurrentLink(index);
    return link && address != 0 && !IsLinkLocal(address) && FindAddress(*link, address);
}

// A link-local address the link holds, for the failure text; "" when none.
std::string LinkLocalOf(int index) {
    if (const std::optional<LinkSnapshot> link = CurrentLink(index)) {
        for (const Ipv4Address& address : link->addresses) {
            if (IsLinkLocal(address.address)) {
                return DottedQuad(address.address);
            }
        }
    }
    return "";
}

// Polls until found() holds or the deadline passes.
template <typename Found>
bool AwaitUntil(Deadline deadline, Found found) {
    while (true) {
        if (found()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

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

// A client sets the address and the routes one after the other: once reached() holds, the link must
// also be complete() or have stopped changing for settle (for kSettleTime, once the deadline has come),
// lest the caller read it between the two.
template <typename Reached, typename Complete>
bool AwaitSettled(int index, Deadline deadline, Reached reached, Complete complete,
                  std::chrono::milliseconds settle) {
    std::vector<std::uint64_t> seen;
    auto unchangedSince = std::chrono::steady_clock::now();
    bool was = false;
    while (true) {
        const auto now = std::chrono::steady_clock::now();
        if (const std::optional<LinkSnapshot> link = CurrentLink(index)) {
            const bool holds = reached(*link);
            if (holds && complete(*link)) {
                return true;
            }
            const std::vector<std::uint64_t> configuration = Configuration(*link);
            if (holds && (!was || configuration != seen)) {
                unchangedSince = now;
            }
            was = holds;
            seen = configuration;
            const auto quiet = now - unchangedSince;
            if (was && (quiet >= settle || (now >= deadline && quiet >= kSettleTime))) {
                return true;
            }
        }
        if (now >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

// udhcpc answers nothing and keeps no lease, so only the link tells whether its script acted, and when
// the script is done.
template <typename Reached>
bool AwaitSettled(int index, Deadline deadline, Reached reached) {
    return AwaitSettled(
        index, deadline, reached, [](const LinkSnapshot&) { return false; }, kSettleTime);
}

// Whether the link has a default route through each router the lease names.
bool RoutesThroughRouters(const LinkSnapshot& link, const DhcpLease& lease) {
    return std::all_of(lease.routers.begin(), lease.routers.end(), [&](std::uint32_t router) {
        return std::find(link.gateways.begin(), link.gateways.end(), router) != link.gateways.end();
    });
}

// dhcpcd writes its lease, then sets the address and, through its privileged helper, the default route;
// dhclient's script sets the address before the routes. A renewal is done once the link carries the
// lease's address and a route through each of its routers, or, from a client that sets fewer (dhcpcd
// with nogateway, a script that sets the address alone), once the link has stopped changing for
// kRouteGrace.
bool AwaitLeaseOnLink(int index, const DhcpLease& lease, Deadline deadline) {
    return AwaitSettled(
        index, deadline, [&](const LinkSnapshot& now) { return FindAddress(now, lease.address) != nullptr; },
        [&](const LinkSnapshot& now) { return RoutesThroughRouters(now, lease); }, kRouteGrace);
}

// True when now lacks an address that before had: which address udhcpc held, nothing on disk tells.
bool LostAnAddress(const LinkSnapshot& before, const LinkSnapshot& now) {
    return std::any_of(before.addresses.begin(), before.addresses.end(),
                       [&](const Ipv4Address& a) { return FindAddress(now, a.address) == nullptr; });
}

struct FileStamp {
    bool exists = false;
    ino_t inode = 0;
    std::int64_t modified = 0;  // nanoseconds
    off_t size = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp StampOf(const std::string& path) {
    struct stat status {};
    FileStamp stamp;
    if (stat(path.c_str(), &status) == 0) {
        stamp = {true, status.st_ino, status.st_mtim.tv_sec * 1000000000LL + status.st_mtim.tv_nsec,
                 status.st_size};
    }
    return stamp;
}

// "udhcpc: lease of A obtained from S, lease time N": the address the probe was given.
std::uint32_t ProbeLeaseAddress(const std::string& output) {
    const std::string marker = "lease of ";
    const size_t at = output.rfind(marker);
    std::uint32_t address = 0;
    if (at != std::string::npos) {
        const size_t start = at + marker.size();
        ParseDottedQuad(output.substr(start, output.find(' ', start) - start), &address);
    }
    return address;
}

std::string Seconds(int milliseconds) {
    return std::to_string((milliseconds + 999) / 1000) + " s";
}

// The script of a new dhclient finds the address that was put back already there and leaves it with its
// old lifetime: it gets the new lease's, and an address put back that the lease does not hold goes.
void AdoptLease(int index, const DhcpLease& lease, const std::vector<Ipv4Address>& putBack) {
    std::string error;
    for (Ipv4Address address : putBack) {
        if (address.address != lease.address) {
            RemoveIpv4Address(index, address, &error);
        } else if (lease.expires != kNeverExpires) {
            const std::int64_t left = lease.expires - std::time(nullptr);
            address.validLifetime =
                static_cast<std::uint32_t>(std::clamp<std::int64_t>(left, 1, 0xFFFFFFFEll));
            ReplaceIpv4Address(index, address, &error);
        } else {
            address.validLifetime = kForeverLifetime;
            ReplaceIpv4Address(index, address, &error);
        }
    }
}

}  // namespace

std::vector<std::string> DhclientArguments(const DhcpClientState& state, const std::string& interfaceName) {
    std::vector<std::string> ran = state.arguments;
    if (ran.empty() && state.process && !state.process->CommandLine().empty()) {
        ran.assign(state.process->CommandLine().begin() + 1, state.process->CommandLine().end());
    }
    if (ran.empty()) {
        return {"-pf", state.pidFile, "-lf", state.leaseFile, interfaceName};
    }
    std::vector<std::string> args;
    for (const std::string& arg : ran) {
        if (arg != "-d" && arg != "-nw" && arg != "-1" && arg != "-r" && arg != "-x") {
            args.push_back(arg);
        }
    }
    return args;
}

std::string DhcpcdConfigFile(const std::string& controlSocket) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (controlSocket.size() >= sizeof address.sun_path) {
        return "";
    }
    std::memcpy(address.sun_path, controlSocket.c_str(), controlSocket.size());
    const int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        return "";
    }
    const timeval limit{1, 0};
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    constexpr char kRequest[] = "--getconfigfile";  // sent with its NUL
    std::string reply;
    if (connect(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        send(sock, kRequest, sizeof kRequest, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof kRequest)) {
        // The answer: its length as the daemon's size_t, then the path with its NUL.
        char chunk[512];
        ssize_t got = 0;
        while (reply.size() < 4096 && (got = recv(sock, chunk, sizeof chunk, 0)) > 0) {
            reply.append(chunk, static_cast<size_t>(got));
            size_t length = 0;
            if (reply.size() >= sizeof length) {
                std::memcpy(&length, reply.data(), sizeof length);
                if (reply.size() >= sizeof length + length) {
                    break;
                }
            }
        }
    }
    close(sock);
    size_t length = 0;
    if (reply.size() < sizeof length) {
        return "";
    }
    std::memcpy(&length, reply.data(), sizeof length);
    if (length < 2 || length > 4096 || reply.size() < sizeof length + length) {
        return "";
    }
    std::string path = reply.substr(sizeof length, length);
    path.resize(strnlen(path.c_str(), path.size()));
    return !path.empty() && path[0] == '/' ? path : "";
}

struct DhcpClients::Operation {
    const LinkSnapshot& link;
    Deadline deadline;
    std::int64_t began;  // seconds since 1970
    DhcpEvidence evidence;
};

DWORD DhcpClients::Fail(DWORD code, const std::string& text) {
    m_error = text;
    return code;
}

std::string DhcpClients::Program(const char* name) const {
    return FindProgram(m_paths.programFolders, name);
}

DWORD DhcpClients::Run(const std::vector<std::string>& argv, Operation& op, std::string* output,
                       OutputStreams streams) {
    if (argv.empty() || argv[0].empty()) {
        return ERROR_NOT_SUPPORTED;  // the client's program is not installed
    }
    return RunCommand(argv, op.deadline, output, streams);
}

// A name that a client would take for one of its options is never passed.
bool DhcpClients::Accept(const LinkSnapshot& link) {
    m_error.clear();
    if (link.name.empty() || link.name[0] == '-') {
        Fail(ERROR_INVALID_PARAMETER, "the interface name \"" + link.name + "\" cannot be given to a client");
        return false;
    }
    return true;
}

// One time limit covers every command and wait of the operation; the clients are looked for among the
// running processes too.
DhcpClients::Operation DhcpClients::Begin(const LinkSnapshot& link) const {
    return {link, std::chrono::steady_clock::now() + std::chrono::milliseconds(m_paths.commandTimeoutMs),
            std::time(nullptr), DhcpEvidence(m_paths, EvidenceScope::FilesAndProcesses)};
}

// The operation with the manager among the candidates; without one, the failure says why each client
// that looked like it is none; a manager whose evidence was refused is never asked.
DWORD DhcpClients::WithManager(const std::vector<DhcpClientState>& candidates, Operation& op,
                               DWORD (DhcpClients::*operation)(const DhcpClientState&, Operation&)) {
    const std::optional<DhcpClientState> manager = ManagerAmong(candidates, op.link, op.began);
    if (manager && !manager->refusal.empty()) {
        return Fail(ERROR_ACCESS_DENIED, manager->refusal);
    }
    if (manager) {
        return (this->*operation)(*manager, op);
    }
    std::string text = "no DHCP client manages " + op.link.name;
    for (const DhcpClientState& state : candidates) {
        if (!state.refusal.empty()) {
            text += "; " + state.refusal;
        }
    }
    return Fail(ERROR_NOT_SUPPORTED, text);
}

// Before a command of the client runs: its arguments pass VetClientArguments, and each pid file it acts
// on names the client itself or no live process.
DWORD DhcpClients::MayRun(const DhcpClientState& client, const std::vector<std::string>& arguments,
                          const Operation& op) {
    const std::string& name = op.link.name;
    std::string why;
    if (!VetClientArguments(client.kind, arguments, name, &why)) {
        return Fail(ERROR_ACCESS_DENIED, std::string("the ") + ClientKindName(client.kind) + " of " + name +
                                             " " + why + "; not used");
    }
    for (const auto& [pidFile, managerMode] : PidFilesActedOn(client.kind, arguments, name)) {
        const ClientIdentity identity = op.evidence.Identity(client.kind, name, managerMode);
        if (!op.evidence.PidFileSafe(pidFile, identity, client.process.get(), &why)) {
            return Fail(ERROR_ACCESS_DENIED, why);
        }
    }
    return NO_ERROR;
}

// The pid files whose process a command of the client signals: dhclient's -pf (or its default), and
// each of dhcpcd's for the link (a manager's too, which serves every link).
std::vector<std::pair<std::string, bool>> DhcpClients::PidFilesActedOn(
    DhcpClientKind kind, const std::vector<std::string>& arguments, const std::string& name) const {
    if (kind == DhcpClientKind::Dhclient) {
        return {{OptionValue(arguments, "-pf", m_paths.runFolder + "/dhclient.pid"), false}};
    }
    const std::string& run = m_paths.dhcpcdRunFolder;
    return {{run + "/" + name + ".pid", false}, {run + "/" + name + "-4.pid", false}, {run + "/pid", true}};
}

DWORD DhcpClients::Release(const LinkSnapshot& link) {
    if (!Accept(link)) {
        return ERROR_INVALID_PARAMETER;
    }
    Operation op = Begin(link);
    return WithManager(op.evidence.Candidates(link), op, &DhcpClients::ReleaseWith);
}

DWORD DhcpClients::Renew(const LinkSnapshot& link) {
    if (!Accept(link)) {
        return ERROR_INVALID_PARAMETER;
    }
    Operation op = Begin(link);
    // The client that runs; else the one that released the link, with the arguments it ran with; else
    // the one whose current lease the link holds.
    const std::vector<DhcpClientState> candidates = op.evidence.Candidates(link);
    if (!candidates.empty() && candidates.front().running) {
        return RenewWith(candidates.front(), op);
    }
    std::string refusal;
    if (const std::optional<RememberedClient> remembered = m_memory.Recall(link.index, link.name, &refusal)) {
        DhcpClientState state;
        state.kind = remembered->kind;
        state.arguments = remembered->arguments;
        state.pidFile = m_paths.runFolder + "/dhclient." + link.name + ".pid";
        state.leaseFile = m_paths.dhclientLeaseFolder + "/dhclient." + link.name + ".leases";
        return RenewWith(state, op);
    }
    if (!refusal.empty()) {
        return Fail(ERROR_ACCESS_DENIED, refusal);
    }
    return WithManager(candidates, op, &DhcpClients::RenewWith);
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

// What a running dhcpcd was started with, as far as it tells (it overwrites its own command line):
// its configuration file, asked over its control socket, and the -4 its pid file is named for.
std::vector<std::string> DhcpcdArguments(const LinuxSystemPaths& paths, const DhcpClientState& manager,
                                         const std::string& name) {
    std::vector<std::string> args;
    const std::string socket = paths.dhcpcdRunFolder + "/" +
                               (manager.managerMode ? "sock"
                                : manager.ipv4Only  ? name + "-4.sock"
                                                    : name + ".sock");
    if (const std::string config = DhcpcdConfigFile(socket); !config.empty()) {
        args = {"-f", config};
    }
    if (manager.ipv4Only) {
        args.push_back("-4");
    }
    args.push_back(name);
    return args;
}
}  // namespace

DWORD DhcpClients::ReleaseWith(const DhcpClientState& manager, Operation& op) {
    const std::string& name = op.link.name;
    switch (manager.kind) {
        case DhcpClientKind::Dhclient: {
            const std::vector<std::string> args = DhclientArguments(manager, name);
            if (const DWORD refused = MayRun(manager, args, op); refused != NO_ERROR) {
                return refused;
            }
            const DWORD released = Run(Joined({Program("dhclient"), "-r"}, args), op);
            if (released == NO_ERROR) {
                m_memory.Remember(op.link.index, name, {DhcpClientKind::Dhclient, args});
                return NO_ERROR;
            }
            return Fail(released, "dhclient -r failed on " + name);
        }
        case DhcpClientKind::Dhcpcd: {
            const std::vector<std::string> args = DhcpcdArguments(m_paths, manager, name);
            if (const DWORD refused = MayRun(manager, args, op); refused != NO_ERROR) {
                return refused;
            }
            const DWORD released = Run(DhcpcdCommand(Program("dhcpcd"), manager, {"-k"}, name), op);
            if (released != NO_ERROR) {
                return Fail(released, "dhcpcd -k failed on " + name);
            }
            if (!manager.managerMode) {  // a manager-mode dhcpcd keeps running and renews by itself
                m_memory.Remember(op.link.index, name, {DhcpClientKind::Dhcpcd, args});
            }
            return NO_ERROR;
        }
        case DhcpClientKind::Udhcpc: {
            if (!manager.process) {
                return Fail(ERROR_GEN_FAILURE, "no udhcpc runs for " + name);
            }
            if (op.link.addresses.empty()) {
                return Fail(ERROR_GEN_FAILURE, name + " holds no address to release");
            }
            if (!manager.process->Signal(SIGUSR2)) {
                return Fail(ERROR_GEN_FAILURE, "udhcpc of " + name + " cannot be signalled");
            }
            if (!AwaitSettled(op.link.index, op.deadline,
                              [&](const LinkSnapshot& now) { return LostAnAddress(op.link, now); })) {
                return Fail(ERROR_TIMEOUT, "udhcpc did not release " + name + " within " +
                                               Seconds(m_paths.commandTimeoutMs));
            }
            return NO_ERROR;
        }
        case DhcpClientKind::NetworkManager:
            return Run({Program("nmcli"), "device", "disconnect", name}, op);
        case DhcpClientKind::Networkd:
            // networkd can only release as part of starting over; it has no release that stays released.
            return Fail(ERROR_NOT_SUPPORTED, "systemd-networkd has no release that stays released");
        case DhcpClientKind::None:
            break;
    }
    return Fail(ERROR_NOT_SUPPORTED, "no DHCP client manages " + name);
}

DWORD DhcpClients::RenewWith(const DhcpClientState& manager, Operation& op) {
    switch (manager.kind) {
        case DhcpClientKind::Dhclient:
            return RenewDhclient(manager, op);
        case DhcpClientKind::Dhcpcd:
            return RenewDhcpcd(manager, op);
        case DhcpClientKind::Udhcpc:
            return RenewUdhcpc(manager, op);
        case DhcpClientKind::NetworkManager:
            return Run({Program("nmcli"), "device", "up", op.link.name}, op);
        case DhcpClientKind::Networkd:
            return Run({Program("networkctl"), "renew", op.link.name}, op);
        case DhcpClientKind::None:
            break;
    }
    return Fail(ERROR_NOT_SUPPORTED, "no DHCP client manages " + op.link.name);
}

// The lease a dhclient started anew writes by the deadline: obtained since the operation began from a
// server, whose address the link carries; the one on file before is written out again, which is none.
std::optional<DhcpLease> DhcpClients::AwaitRenewedDhclientLease(const std::string& leaseFile,
                                                                const std::optional<DhcpLease>& previous,
                                                                const Operation& op) const {
    std::optional<DhcpLease> lease;
    const bool renewed = AwaitUntil(op.deadline, [&] {
        lease = ReadDhclientLease(leaseFile, op.link.name);
        const bool fresh = lease && (!previous || lease->expires != previous->expires ||
                                     lease->address != previous->address);
        return fresh && !lease->server.empty() && lease->obtained >= op.began &&
               HoldsLeasedAddress(op.link.index, lease->address);
    });
    return renewed ? lease : std::nullopt;
}

// A lease the client obtained but had not finished setting up on the link by the operation's deadline.
DWORD DhcpClients::LeaseNotSetUp(const char* client, const DhcpLease& lease, const std::string& name) {
    return Fail(ERROR_TIMEOUT, std::string(client) + " did not finish setting up the lease of " +
                                   DottedQuad(lease.address) + " on " + name + " within " +
                                   Seconds(m_paths.commandTimeoutMs));
}

// dhclient renews only by starting over. The running one is stopped without a release (its lease stays
// in the file, but its script takes the address away, which the link gets back at once) and a new one is
// started in the background; the renewal counts once the lease file holds a lease obtained since the
// operation began whose address the link carries. Without one by the deadline, the link keeps the
// addresses and routes it had, and the new dhclient goes on trying (in time it falls back on the
// recorded lease, as dhclient does on its own).
DWORD DhcpClients::RenewDhclient(const DhcpClientState& manager, Operation& op) {
    const std::string& name = op.link.name;
    const std::string dhclient = Program("dhclient");
    const std::vector<std::string> args = DhclientArguments(manager, name);
    if (const DWORD refused = MayRun(manager, args, op); refused != NO_ERROR) {
        return refused;
    }
    const std::string leaseFile = OptionValue(args, "-lf", m_paths.dhclientLeaseFolder + "/dhclient.leases");
    const std::optional<DhcpLease> previous = ReadDhclientLease(leaseFile, name);
    std::vector<Ipv4Address> putBack;
    std::string restoreError;
    if (manager.running) {
        if (const DWORD stopped = Run(Joined({dhclient, "-x"}, args), op); stopped != NO_ERROR) {
            return Fail(stopped, "dhclient -x failed on " + name);
        }
        RestoreIpv4(op.link, std::time(nullptr) - op.began, &putBack, &restoreError);
    }
    const DWORD started = Run(Joined({dhclient, "-nw"}, args), op);
    const std::optional<DhcpLease> lease =
        started == NO_ERROR ? AwaitRenewedDhclientLease(leaseFile, previous, op) : std::nullopt;
    if (lease && AwaitLeaseOnLink(op.link.index, *lease, op.deadline)) {
        AdoptLease(op.link.index, *lease, putBack);
        m_memory.Forget(name);
        return NO_ERROR;
    }
    if (lease) {
        return LeaseNotSetUp("dhclient", *lease, name);
    }
    const bool restored = RestoreIpv4(op.link, std::time(nullptr) - op.began, nullptr, &restoreError);
    if (started != NO_ERROR) {
        return Fail(started, "dhclient could not be started on " + name);
    }
    return Fail(ERROR_TIMEOUT,
                "no DHCP server gave dhclient a lease on " + name + " within " +
                    Seconds(m_paths.commandTimeoutMs) +
                    (restored ? "; the link keeps the addresses and routes it had, and dhclient keeps trying"
                              : "; the link's configuration could not be put back: " + restoreError));
}

// A running dhcpcd renews on -N and keeps its lease when no server answers. A released one is started
// again with what it ran with, in the background. Either way the renewal counts once dhcpcd has written
// a new lease from a server whose address the link carries; a link-local address is no lease.
DWORD DhcpClients::RenewDhcpcd(const DhcpClientState& manager, Operation& op) {
    const std::string& name = op.link.name;
    const std::string leaseFile = m_paths.dhcpcdLeaseFolder + "/" + name + ".lease";
    const FileStamp before = StampOf(leaseFile);
    const std::vector<std::string> args =
        manager.running || manager.arguments.empty() ? std::vector<std::string>{name} : manager.arguments;
    if (const DWORD refused = MayRun(manager, args, op); refused != NO_ERROR) {
        return refused;
    }
    const std::vector<std::string> argv = manager.running
                                              ? DhcpcdCommand(Program("dhcpcd"), manager, {"-N"}, name)
                                              : Joined({Program("dhcpcd"), "-b"}, args);
    if (const DWORD asked = Run(argv, op); asked != NO_ERROR) {
        return Fail(asked, "dhcpcd could not be asked to renew " + name);
    }
    std::optional<DhcpLease> lease;
    const bool leased = AwaitUntil(op.deadline, [&] {
        const FileStamp now = StampOf(leaseFile);
        if (!now.exists || now == before) {
            return false;
        }
        lease = ReadDhcpcdLease(leaseFile);
        return lease && !lease->server.empty() && HoldsLeasedAddress(op.link.index, lease->address);
    });
    if (leased && AwaitLeaseOnLink(op.link.index, *lease, op.deadline)) {
        m_memory.Forget(name);
        return NO_ERROR;
    }
    if (leased) {
        return LeaseNotSetUp("dhcpcd", *lease, name);
    }
    const std::string linkLocal = LinkLocalOf(op.link.index);
    return Fail(
        ERROR_TIMEOUT,
        "no DHCP server gave dhcpcd a lease on " + name + " within " + Seconds(m_paths.commandTimeoutMs) +
            (linkLocal.empty() ? "" : " (it holds only the link-local address " + linkLocal + ")") +
            (manager.running ? "; dhcpcd keeps its lease and keeps trying" : "; dhcpcd keeps trying"));
}

// BusyBox udhcpc drops the address, a static one too, when a renewal it was signalled for gets no
// answer. So a one-shot udhcpc that configures nothing asks first; only when a server gave it a lease
// is the running udhcpc signalled, and the renewal counts once the link carries that lease's address.
DWORD DhcpClients::RenewUdhcpc(const DhcpClientState& manager, Operation& op) {
    const std::string& name = op.link.name;
    if (!manager.process) {
        return Fail(ERROR_NOT_SUPPORTED, "no udhcpc runs for " + name);
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::seconds>(op.deadline - std::chrono::steady_clock::now());
    const long tries = std::clamp<long>(left.count() - 1, 1, 3);
    std::vector<std::string> probe = {Program("udhcpc"),
                                      "-i",
                                      name,
                                      "-f",
                                      "-q",
                                      "-n",
                                      "-t",
                                      std::to_string(tries),
                                      "-T",
                                      "1",
                                      "-s",
                                      FindProgram({"/usr/bin", "/bin"}, "true")};
    if (!op.link.addresses.empty()) {
        probe.insert(probe.end(), {"-r", DottedQuad(op.link.addresses.front().address)});
    }
    std::string output;
    const DWORD asked = Run(probe, op, &output, OutputStreams::StandardOutputAndErrors);
    const std::uint32_t address = ProbeLeaseAddress(output);
    if (asked != NO_ERROR || address == 0 || IsLinkLocal(address)) {
        return Fail(
            asked == ERROR_TIMEOUT ? ERROR_TIMEOUT : ERROR_GEN_FAILURE,
            "no DHCP server answered on " + name +
                "; udhcpc was not asked to renew, since BusyBox udhcpc drops the link's address when a "
                "renewal gets no answer");
    }
    if (!manager.process->Signal(SIGUSR1)) {
        return Fail(ERROR_GEN_FAILURE, "udhcpc of " + name + " cannot be signalled");
    }
    if (!AwaitSettled(op.link.index, op.deadline,
                      [&](const LinkSnapshot& now) { return FindAddress(now, address) != nullptr; })) {
        return Fail(ERROR_TIMEOUT, "udhcpc did not take the lease of " + DottedQuad(address) + " on " + name +
                                       " within " + Seconds(m_paths.commandTimeoutMs));
    }
    return NO_ERROR;
}

}  // namespace linuxnet
