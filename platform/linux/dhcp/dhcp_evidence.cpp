// The clients' pid files and leases, as Debian's ifupdown, NetworkManager and systemd-networkd keep them.
#include "platform/linux/dhcp/dhcp_evidence.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <string_view>

#include "platform/linux/dhcp/client_arguments.h"
#include "platform/linux/dhcp/trusted_path.h"
#include "platform/linux/kernel/text_file.h"

namespace linuxnet {
namespace {

// A UUID in text form has 32 hex digits and four hyphens. The fixed width is what allows
// NetworkManager's file names to be split, since the UUID and the interface name can both contain
// hyphens.
constexpr size_t kUuidLength = 36;
constexpr size_t kMaxDhcpReply = 64 * 1024;

// One table serves both directions of the name lookup. The texts are also the file names that
// Identity looks for in the program folders, so changing one changes which executable is accepted.
// None has no entry and is what both lookups fall back to.
constexpr std::pair<DhcpClientKind, const char*> kKindNames[] = {
    {DhcpClientKind::Dhclient, "dhclient"},
    {DhcpClientKind::Dhcpcd, "dhcpcd"},
    {DhcpClientKind::Udhcpc, "udhcpc"},
    {DhcpClientKind::NetworkManager, "NetworkManager"},
    {DhcpClientKind::Networkd, "systemd-networkd"},
};

// The installed programs whose processes may be these clients: each found in a trusted folder.
std::vector<ProgramFile> InstalledPrograms(const std::vector<std::string>& folders, const char* name) {
    std::vector<ProgramFile> programs;
    for (const std::string& folder : folders) {
        const std::string path = folder + "/" + name;
        ProgramFile program;
        // The trust check comes first, so a program in an untrusted folder is not examined at all.
        // Several folders can each add a program; when none does, the list is empty.
        if (UntrustedPathReason(path).empty() && ProgramFileAt(path, &program)) {
            programs.push_back(program);
        }
    }
    return programs;
}

// dhcpcd drops to an account of its own after start (privilege separation), so its main process runs
// as that user, not as root: a system account no local user can become.
std::vector<uid_t> DhcpcdUids() {
    std::vector<uid_t> uids = {0, geteuid()};
    for (const char* account : {"dhcpcd", "_dhcpcd"}) {
        passwd entry{};
        passwd* found = nullptr;
        char buffer[4096];
        // getpwnam_r returns 0 with a null result when the account does not exist, so both are
        // tested. An entry too large for the buffer counts as a missing account, and uid 0 is in
        // the list already.
        if (getpwnam_r(account, &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_uid != 0) {
            uids.push_back(found->pw_uid);
        }
    }
    return uids;
}

std::string PidFileRefusal(const std::string& pidFile, const std::string& why) {
    return "the pid file " + pidFile + " " + why + "; not used";
}

// Origin says how the process was found and why must be a phrase that carries the sentence on, as
// in "the udhcpc process 812 runs as uid 1002; not used".
std::string ProcessRefusal(const ClientIdentity& identity, const std::string& origin,
                           const std::string& why) {
    return "the " + identity.name + " " + origin + " " + why + "; not used";
}

// A folder that is missing or cannot be opened gives an empty set, just as an empty one does.
// Names are copied because the next readdir may overwrite the entry.
std::set<std::string> ListFolder(const std::string& folder) {
    std::set<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            names.insert(entry->d_name);
        }
        closedir(dir);
    }
    return names;
}

DhcpClientState Evidence(DhcpClientKind kind) {
    DhcpClientState state;
    state.kind = kind;
    return state;
}

// The absolute expiry that the kernel's remaining valid lifetime of an address gives.
std::int64_t ExpiryFromLifetime(const Ipv4Address* address, std::int64_t now) {
    // With now at 1000 and 600 seconds left, the expiry is 1600. An address that is absent or
    // valid forever says nothing about a lease, so the time stays unknown.
    return address && address->validLifetime != kForeverLifetime ? now + address->validLifetime
                                                                 : kUnknownTime;
}

}  // namespace

const char* ClientKindName(DhcpClientKind kind) {
    for (const auto& [k, name] : kKindNames) {
        if (k == kind) {
            return name;
        }
    }
    return "none";
}

// The match is exact and case-sensitive; each name that ClientKindName gives for a real client
// leads back to its kind.
DhcpClientKind ClientKindNamed(const std::string& name) {
    for (const auto& [kind, text] : kKindNames) {
        if (name == text) {
            return kind;
        }
    }
    return DhcpClientKind::None;
}

bool IsLinkLocal(std::uint32_t networkOrder) {
    return (ntohl(networkOrder) & 0xFFFF0000u) == 0xA9FE0000u;
}

// The result points into link.addresses, so it holds only while that snapshot exists and is not
// changed. Null means the link does not have the address.
const Ipv4Address* FindAddress(const LinkSnapshot& link, std::uint32_t address) {
    for (const Ipv4Address& entry : link.addresses) {
        if (entry.address == address) {
            return &entry;
        }
    }
    return nullptr;
}

bool LeaseHeld(const DhcpClientState& state, const LinkSnapshot& link, std::int64_t now) {
    // udhcpc leaves no lease to check, so a running client and one address outside the link-local
    // range stand in for it. This branch must come before the lease test below, which would turn
    // udhcpc away.
    if (state.kind == DhcpClientKind::Udhcpc) {
        return state.running && std::any_of(link.addresses.begin(), link.addresses.end(),
                                            [](const Ipv4Address& a) { return !IsLinkLocal(a.address); });
    }
    if (!state.lease || IsLinkLocal(state.lease->address)) {
        return false;
    }
    const Ipv4Address* address = FindAddress(link, state.lease->address);
    if (!address) {
        return false;
    }
    const std::int64_t expires = state.lease->expires;
    // For networkd, the address being on the link is enough, whatever its lifetime.
    // NetworkManager's own "internal-" files also need a finite lifetime, as an address that is
    // valid forever was not given for a limited lease.
    if (state.kind == DhcpClientKind::Networkd || (state.kind == DhcpClientKind::NetworkManager &&
                                                   state.leaseFile.find("/internal-") != std::string::npos)) {
        // Relative times only: the kernel's lifetime of the address stands for the lease.
        return state.kind == DhcpClientKind::Networkd || address->validLifetime != kForeverLifetime;
    }
    // The comparison is strict: a lease that expires exactly at now is already over.
    return expires == kNeverExpires || expires > now;
}

DhcpEvidence::DhcpEvidence(const LinuxSystemPaths& paths, EvidenceScope scope) : m_paths(paths) {
    for (const std::string& folder :
         {paths.runFolder, paths.dhclientLeaseFolder, paths.dhcpcdLeaseFolder, paths.dhcpcdRunFolder,
          paths.networkdFolder + "/leases", paths.networkdFolder + "/links", paths.networkManagerLeaseFolder,
          paths.networkManagerRunFolder}) {
        // Even a missing folder gets an entry, and AddNetworkManager relies on that when it uses
        // its listing without testing for the end of the map. The path text is the key, so Listed
        // must be asked with the same spelling.
        m_listings[folder] = ListFolder(folder);
    }
    std::string text;
    // The shared lease file is parsed once here and split by interface, so that looking at many
    // links does not read it again for each.
    if (Listed(paths.dhclientLeaseFolder, "dhclient.leases") &&
        ReadTextFile(paths.dhclientLeaseFolder + "/dhclient.leases", &text)) {
        m_plainDhclientLeases = ParseDhclientLeasesByInterface(text);
    }
    // With the Files scope m_processes stays empty: AddRunning then adds nothing, and MayBeNamed
    // decides by file names alone.
    if (scope == EvidenceScope::FilesAndProcesses) {
        m_processes = ProcessesNamed({"dhclient", "udhcpc", "busybox"});
    }
    // This has to come last, because it collects names from the listings and the parsed leases
    // filled in above.
    NoteNamedLinks();
}

namespace {

// The interface name within a listed file name PREFIX + IF + SUFFIX; "" when it has not that form.
std::string NameBetween(const std::string& name, std::string_view prefix, std::string_view suffix) {
    // The size test demands at least one character between prefix and suffix and keeps the two
    // from overlapping. "dhclient.eth0.pid" gives "eth0", but "dhclient.pid" has 12 characters
    // against 9 + 4, so the default pid file names no interface.
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return "";
    }
    return name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
}

// NetworkManager's lease files: PREFIX-UUID-IF.lease.
std::string NetworkManagerLeaseName(const std::string& name) {
    for (const char* prefix : {"dhclient-", "internal-"}) {
        const std::string rest = NameBetween(name, prefix, ".lease");
        // The hyphen is expected at the fixed offset after the UUID instead of being searched for,
        // so an interface name with hyphens stays whole: 36 characters, "-" and "br-lan" give
        // "br-lan".
        if (rest.size() > kUuidLength + 1 && rest[kUuidLength] == '-') {
            return rest.substr(kUuidLength + 1);
        }
    }
    return "";
}

}  // namespace

// Every name the Add* steps look a link up by, taken back to the link it names: a superset of them, so
// that a link outside it is one they would find nothing for.
void DhcpEvidence::NoteNamedLinks() {
    NoteNamedInterfaces();
    for (const char* kind : {"/links", "/leases"}) {  // systemd-networkd's, named by the index
        for (const std::string& name : m_listings[m_paths.networkdFolder + kind]) {
            int index = 0;
            const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), index);
            // The whole name has to be a number that fits an int. "3" is taken as index 3, while
            // ".", ".." and "3.tmp" are passed over.
            if (error == std::errc() && end == name.data() + name.size()) {
                m_namedIndexes.insert(index);
            }
        }
    }
}

void DhcpEvidence::NoteNamedInterfaces() {
    // A file name that an Add* step starts to look up needs its form here, or Candidates will
    // return early for links known only by that file. Extra names do no harm: "eth0-4.pid" yields
    // both "eth0-4" and "eth0". The manager-mode file "pid" needs no form, since AddDhcpcd reads
    // it only for a link that has a lease file, which the ".lease" form covers.
    const struct {
        const std::string& folder;
        std::string_view prefix;
        std::string_view suffix;
    } forms[] = {
        {m_paths.runFolder, "dhclient.", ".pid"},
        {m_paths.runFolder, "udhcpc.", ".pid"},
        {m_paths.dhclientLeaseFolder, "dhclient.", ".leases"},
        {m_paths.dhcpcdRunFolder, "", ".pid"},
        {m_paths.dhcpcdRunFolder, "", "-4.pid"},
        {m_paths.dhcpcdLeaseFolder, "", ".lease"},
        {m_paths.networkManagerRunFolder, "dhclient-", ".pid"},
    };
    for (const auto& form : forms) {
        for (const std::string& name : m_listings[form.folder]) {
            m_namedInterfaces.insert(NameBetween(name, form.prefix, form.suffix));
        }
    }
    for (const std::string& name : m_listings[m_paths.networkManagerLeaseFolder]) {
        m_namedInterfaces.insert(NetworkManagerLeaseName(name));
    }
    for (const auto& [interfaceName, lease] : m_plainDhclientLeases) {
        m_namedInterfaces.insert(interfaceName);
    }
    m_namedInterfaces.erase("");  // the names of no such form
}

bool DhcpEvidence::MayBeNamed(const LinkSnapshot& link) const {
    // One client-like process is enough to let every link through, because its command line, which
    // tells the link it serves, is read only later in AddRunning.
    return !m_processes.empty() || m_namedInterfaces.count(link.name) != 0 ||
           m_namedIndexes.count(link.index) != 0;
}

ClientIdentity DhcpEvidence::Identity(DhcpClientKind kind, const std::string& interfaceName,
                                      bool managerMode) const {
    ClientIdentity identity;
    identity.name = ClientKindName(kind);
    // Found when first needed: a refresh without any client's pid file examines no program.
    auto programs = m_programs.find(kind);
    if (programs == m_programs.end()) {
        // This const method fills the mutable caches without a lock, so calls on one DhcpEvidence
        // must not overlap between threads.
        programs =
            m_programs.emplace(kind, InstalledPrograms(m_paths.clientProgramFolders, identity.name.c_str()))
                .first;
    }
    identity.programs = programs->second;
    if (kind == DhcpClientKind::Dhcpcd && !m_dhcpcdUids) {
        m_dhcpcdUids = DhcpcdUids();
    }
    identity.uids = kind == DhcpClientKind::Dhcpcd ? *m_dhcpcdUids : std::vector<uid_t>{0, geteuid()};
    identity.linkName = interfaceName;
    // The lambdas capture the interface name and the mode by value, so an identity can be kept
    // after the caller's arguments are gone.
    switch (kind) {
        case DhcpClientKind::Dhclient:
            identity.servesLink = [=](const auto& argv) { return IsDhclientFor(argv, interfaceName); };
            break;
        case DhcpClientKind::Dhcpcd:
            identity.servesLink = [=](const auto& argv) {
                return IsDhcpcdFor(argv, interfaceName, managerMode);
            };
            break;
        case DhcpClientKind::Udhcpc:
            identity.servesLink = [=](const auto& argv) { return IsUdhcpcFor(argv, interfaceName); };
            break;
        default:
            // NetworkManager and systemd-networkd are not recognised by a command line, so an
            // identity of theirs accepts no process.
            identity.servesLink = [](const auto&) { return false; };
            break;
    }
    return identity;
}

// The pid file's process becomes the state's running client, or the reason it is none its refusal.
void DhcpEvidence::Inspect(const std::string& folder, const std::string& name, const LinkSnapshot& link,
                           bool managerMode, DhcpClientState* state) const {
    if (!Listed(folder, name)) {
        return;
    }
    // What NetworkManager's pid file names is a dhclient, so it is checked as one while the state
    // keeps its own kind. An identity for NetworkManager itself would match nothing.
    const ClientIdentity identity =
        Identity(state->kind == DhcpClientKind::NetworkManager ? DhcpClientKind::Dhclient : state->kind,
                 link.name, managerMode);
    const std::string pidFile = folder + "/" + name;
    pid_t pid = 0;
    std::string why;
    const PidFileVerdict named = ReadTrustedPidFile(pidFile, &pid, &why);
    if (named == PidFileVerdict::Refused) {
        state->refusal = PidFileRefusal(pidFile, why);
        return;
    }
    if (named == PidFileVerdict::Absent) {
        return;
    }
    // The pid is kept even when the process is then refused, so that AddRunning skips it and the
    // same refusal is not listed twice.
    state->pid = pid;
    const ProcessVerdict verdict = InspectClientProcess(pid, identity, &state->process, &why);
    state->running = verdict == ProcessVerdict::Client;
    // A process that has merely ended leaves no refusal: a stale pid file counts as no sign of a
    // client, not as a reason to reject one.
    if (verdict == ProcessVerdict::Refused || verdict == ProcessVerdict::Elsewhere) {
        state->refusal = ProcessRefusal(identity, "named by " + pidFile, why);
    }
}

bool DhcpEvidence::PidFileSafe(const std::string& pidFile, const ClientIdentity& identity,
                               const ClientProcess* process, std::string* why) const {
    pid_t pid = 0;
    std::string reason;
    switch (ReadTrustedPidFile(pidFile, &pid, &reason)) {
        // Without a pid file the command has no pid from it to act on, so there is nothing to
        // check.
        case PidFileVerdict::Absent:
            return true;
        case PidFileVerdict::Refused:
            *why = PidFileRefusal(pidFile, reason);
            return false;
        case PidFileVerdict::Named:
            break;
    }
    // The process already held is accepted without a second inspection, but only while it still
    // runs and the file names its very pid. Otherwise the pid is inspected afresh below.
    if (process && process->Pid() == pid && process->Running()) {
        return true;
    }
    std::shared_ptr<const ClientProcess> other;
    const ProcessVerdict verdict = InspectClientProcess(pid, identity, &other, &reason);
    // Ended is accepted along with Client. Other verdicts, Elsewhere among them, end in false with
    // the reason in why.
    if (verdict == ProcessVerdict::Client || verdict == ProcessVerdict::Ended) {
        return true;
    }
    *why = ProcessRefusal(identity, "named by " + pidFile, reason);
    return false;
}

std::optional<DhcpLease> ReadDhclientLease(const std::string& path, const std::string& interfaceName) {
    std::string text;
    return ReadTextFile(path, &text) ? ParseDhclientLeases(text, interfaceName) : std::nullopt;
}

std::optional<DhcpLease> ReadDhcpcdLease(const std::string& path) {
    std::string reply;
    std::int64_t written = 0;
    // A DHCP reply gives its lease time as a number of seconds, not as a date, so the file's
    // modification time supplies the starting point. If either the content or the time cannot be
    // read, there is no lease.
    return ReadTextFile(path, &reply, kMaxDhcpReply) && FileModifiedTime(path, &written)
               ? ParseDhcpcdLease(reply, written)
               : std::nullopt;
}

// The answer comes from the listing made in the constructor: a file created later is not seen, and
// one deleted since is still reported, so callers must handle a failed read.
bool DhcpEvidence::Listed(const std::string& folder, const std::string& name) const {
    const auto listing = m_listings.find(folder);
    return listing != m_listings.end() && listing->second.count(name) != 0;
}

// Debian's ifupdown: dhclient with per-interface pid and lease files.
void DhcpEvidence::AddDhclient(const LinkSnapshot& link, std::vector<DhcpClientState>* found) const {
    DhcpClientState dhclient = Evidence(DhcpClientKind::Dhclient);
    const std::string pidName = "dhclient." + link.name + ".pid";
    const std::string leaseName = "dhclient." + link.name + ".leases";
    dhclient.pidFile = m_paths.runFolder + "/" + pidName;
    dhclient.leaseFile = m_paths.dhclientLeaseFolder + "/" + leaseName;
    Inspect(m_paths.runFolder, pidName, link, false, &dhclient);
    if (Listed(m_paths.dhclientLeaseFolder, leaseName)) {
        dhclient.lease = ReadDhclientLease(dhclient.leaseFile, link.name);
    }
    // A leftover lease file is enough to make a candidate here. Whether its lease is current and
    // its address is on the link is left to LeaseHeld.
    if (dhclient.running || dhclient.lease || !dhclient.refusal.empty()) {
        found->push_back(dhclient);
    }
}

void DhcpEvidence::AddDhcpcd(const LinkSnapshot& link, std::vector<DhcpClientState>* found) const {
    DhcpClientState dhcpcd = Evidence(DhcpClientKind::Dhcpcd);
    for (const auto& [pidName, ipv4Only] :
         {std::pair<std::string, bool>{link.name + ".pid", false}, {link.name + "-4.pid", true}}) {
        Inspect(m_paths.dhcpcdRunFolder, pidName, link, false, &dhcpcd);
        // The search ends at the first pid file that yields a running or a refused client. A stale
        // "eth0.pid" thus does not hide a live client named by "eth0-4.pid".
        if (dhcpcd.running || !dhcpcd.refusal.empty()) {
            dhcpcd.ipv4Only = ipv4Only;
            break;
        }
    }
    const std::string leaseName = link.name + ".lease";
    dhcpcd.leaseFile = m_paths.dhcpcdLeaseFolder + "/" + leaseName;
    if (Listed(m_paths.dhcpcdLeaseFolder, leaseName)) {
        dhcpcd.lease = ReadDhcpcdLease(dhcpcd.leaseFile);
    }
    // A manager-mode dhcpcd runs for every interface; it manages this one only where it keeps a lease.
    if (!dhcpcd.running && dhcpcd.refusal.empty() && dhcpcd.lease) {
        Inspect(m_paths.dhcpcdRunFolder, "pid", link, true, &dhcpcd);
        // The mode is set only when the shared process really passed inspection; a refused or
        // ended one leaves it false.
        dhcpcd.managerMode = dhcpcd.running;
    }
    if (dhcpcd.running || dhcpcd.lease || !dhcpcd.refusal.empty()) {
        found->push_back(dhcpcd);
    }
}

// Only a process whose command line is udhcpc for this very interface counts: a pid file outlives its
// process, and the pid may since belong to any other BusyBox program.
void DhcpEvidence::AddUdhcpc(const LinkSnapshot& link, std::vector<DhcpClientState>* found) const {
    DhcpClientState udhcpc = Evidence(DhcpClientKind::Udhcpc);
    const std::string pidName = "udhcpc." + link.name + ".pid";
    udhcpc.pidFile = m_paths.runFolder + "/" + pidName;
    Inspect(m_paths.runFolder, pidName, link, false, &udhcpc);
    // With no lease file to fall back on, udhcpc is a candidate only through its process, running
    // or refused.
    if (udhcpc.running || !udhcpc.refusal.empty()) {
        found->push_back(udhcpc);
    }
}

// NetworkManager names its lease files PREFIX-UUID-IF.lease.
void DhcpEvidence::AddNetworkManager(const LinkSnapshot& link, std::vector<DhcpClientState>* found) const {
    DhcpClientState manager = Evidence(DhcpClientKind::NetworkManager);
    // NetworkManager is asked through nmcli, never through its dhclient: a refused one is only not running.
    Inspect(m_paths.networkManagerRunFolder, "dhclient-" + link.name + ".pid", link, false, &manager);
    manager.refusal.clear();
    const std::string suffix = "-" + link.name + ".lease";
    const auto listing = m_listings.find(m_paths.networkManagerLeaseFolder);
    for (const char* prefix : {"dhclient-", "internal-"}) {
        const std::string start = prefix;
        for (const std::string& name : listing->second) {
            // The exact length leaves room for precisely one UUID between prefix and suffix.
            // Without it the file of "br-lan" would also match the link "lan", as its name ends in
            // "-lan.lease" too, but it is three characters longer than allowed.
            if (name.size() == start.size() + kUuidLength + suffix.size() && name.rfind(start, 0) == 0 &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
                // The path is recorded before parsing, so NetworkManager stays a candidate when
                // the lease cannot be read. LeaseHeld later looks for "/internal-" in this path,
                // so the folder separator and the prefix must stay in it.
                manager.leaseFile = m_paths.networkManagerLeaseFolder + "/" + name;
                std::string text;
                if (start == "dhclient-") {
                    manager.lease = ReadDhclientLease(manager.leaseFile, link.name);
                } else if (ReadTextFile(manager.leaseFile, &text)) {
                    manager.lease = ParseNetworkManagerLease(text);
                }
                break;
            }
        }
        if (!manager.leaseFile.empty()) {
            break;
        }
    }
    if (manager.running || !manager.leaseFile.empty()) {
        found->push_back(manager);
    }
}

void DhcpEvidence::AddNetworkd(const LinkSnapshot& link, std::vector<DhcpClientState>* found) const {
    DhcpClientState networkd = Evidence(DhcpClientKind::Networkd);
    const std::string index = std::to_string(link.index);
    std::string state;
    // The newline put in front lets the key match on the first line as well, and only at the start
    // of a line, so a longer key that merely ends in DHCP_LEASE= does not count.
    const bool leaseNamed = Listed(m_paths.networkdFolder + "/links", index) &&
                            ReadTextFile(m_paths.networkdFolder + "/links/" + index, &state) &&
                            ("\n" + state).find("\nDHCP_LEASE=") != std::string::npos;
    std::string leaseText;
    if (Listed(m_paths.networkdFolder + "/leases", index) &&
        ReadTextFile(m_paths.networkdFolder + "/leases/" + index, &leaseText)) {
        networkd.lease = ParseNetworkdLease(leaseText);
    }
    // Either sign is enough. With the state line alone there is a candidate without a lease, which
    // ManagerAmong still picks but Facts passes over.
    if (leaseNamed || networkd.lease) {
        found->push_back(networkd);
    }
}

// dhclient started by hand, with the default pid and lease files.
void DhcpEvidence::AddPlainDhclient(const LinkSnapshot& link, std::vector<DhcpClientState>* found) const {
    // The default files carry no interface in their names, so the lease entry is what ties them to
    // this link. Without one, a dhclient on the default files can still be found by AddRunning.
    const auto lease = m_plainDhclientLeases.find(link.name);
    if (lease == m_plainDhclientLeases.end()) {
        return;
    }
    DhcpClientState dhclient = Evidence(DhcpClientKind::Dhclient);
    dhclient.pidFile = m_paths.runFolder + "/dhclient.pid";
    dhclient.leaseFile = m_paths.dhclientLeaseFolder + "/dhclient.leases";
    dhclient.lease = lease->second;
    Inspect(m_paths.runFolder, "dhclient.pid", link, false, &dhclient);
    // The candidate is added whether or not the process runs, since the lease found above is
    // evidence in itself.
    found->push_back(dhclient);
}

// A dhclient or udhcpc that no pid file of ours names, found by its command line, with the files it
// names itself; each running client is taken once.
void DhcpEvidence::AddRunning(const LinkSnapshot& link, std::vector<DhcpClientState>* found) const {
    for (const auto& process : m_processes) {
        const pid_t pid = process.first;
        const std::string& name = process.second;
        // A client that the earlier steps found through its pid file, even a refused one, is
        // passed over by its pid.
        if (std::any_of(found->begin(), found->end(),
                        [&](const DhcpClientState& s) { return s.pid == pid; })) {
            continue;
        }
        const std::vector<std::string> argv = ProcessCommandLine(pid);
        // A "busybox" process is tried as udhcpc too; the command line check that follows sorts
        // out other applets.
        const DhcpClientKind kind = name == "dhclient" ? DhcpClientKind::Dhclient : DhcpClientKind::Udhcpc;
        const ClientIdentity identity = Identity(kind, link.name);
        if (!identity.servesLink(argv)) {
            continue;  // some other link's client, or no client at all
        }
        DhcpClientState state = Evidence(kind);
        state.pid = pid;
        std::string why;
        const ProcessVerdict verdict = InspectClientProcess(pid, identity, &state.process, &why);
        if (verdict == ProcessVerdict::Ended || verdict == ProcessVerdict::Elsewhere) {
            continue;  // another namespace's clients are that namespace's business
        }
        state.running = verdict == ProcessVerdict::Client;
        if (!state.running) {
            // A refused process is still added, not dropped, so that its reason can reach the
            // caller.
            state.refusal = ProcessRefusal(identity, "process " + std::to_string(pid), why);
        } else if (kind == DhcpClientKind::Dhclient) {
            const std::vector<std::string> arguments(argv.begin() + 1, argv.end());
            // dhclient's own options decide which files belong to it; the default paths apply
            // where it was started without them. The program name in argv[0] is left out of the
            // search.
            state.pidFile = OptionValue(arguments, "-pf", m_paths.runFolder + "/dhclient.pid");
            state.leaseFile = OptionValue(arguments, "-lf", m_paths.dhclientLeaseFolder + "/dhclient.leases");
            state.lease = ReadDhclientLease(state.leaseFile, link.name);
        } else {
            state.pidFile = OptionValue(argv, "-p", "");
        }
        found->push_back(state);
    }
}

std::vector<DhcpClientState> DhcpEvidence::Candidates(const LinkSnapshot& link) const {
    std::vector<DhcpClientState> found;
    if (!MayBeNamed(link)) {
        return found;
    }
    // The order is a preference, since ManagerAmong and Facts take the first candidate that fits.
    // AddRunning must come last, because it skips the pids that the other steps have recorded.
    AddDhclient(link, &found);
    AddDhcpcd(link, &found);
    AddUdhcpc(link, &found);
    AddNetworkManager(link, &found);
    AddNetworkd(link, &found);
    AddPlainDhclient(link, &found);
    AddRunning(link, &found);
    // The partition is stable, so running clients move to the front while each group keeps the
    // order of the steps above.
    std::stable_partition(found.begin(), found.end(), [](const DhcpClientState& s) { return s.running; });
    return found;
}

// The list is taken by value so that the chosen state can be moved out of it. An empty list, or
// one where nobody runs or holds a lease, gives no manager.
std::optional<DhcpClientState> ManagerAmong(std::vector<DhcpClientState> candidates, const LinkSnapshot& link,
                                            std::int64_t now) {
    for (DhcpClientState& state : candidates) {
        // networkd's state under /run is current by nature: it names the lease the link holds.
        if (state.running || state.kind == DhcpClientKind::Networkd || LeaseHeld(state, link, now)) {
            return std::move(state);
        }
    }
    return std::nullopt;
}

DhcpFacts DhcpEvidence::Facts(const LinkSnapshot& link, std::int64_t now) const {
    DhcpFacts facts;
    for (const DhcpClientState& state : Candidates(link)) {
        // Running is not enough here, unlike in ManagerAmong: a client still waiting for its lease
        // leaves the link without DHCP facts.
        if (!LeaseHeld(state, link, now)) {
            continue;
        }
        facts.enabled = true;
        if (state.kind == DhcpClientKind::Udhcpc) {
            return facts;  // udhcpc keeps no lease: server, times and WINS are unknown
        }
        // LeaseHeld returns true for a kind other than udhcpc only when a lease is present, so
        // this dereference depends on the udhcpc return above.
        DhcpLease lease = *state.lease;
        if (lease.expires == kUnknownTime) {
            // networkd and NetworkManager give the address a valid lifetime equal to the lease.
            lease.expires = ExpiryFromLifetime(FindAddress(link, lease.address), now);
            // With now at 10000, 3000 seconds left and a lease time of 3600, the lease expires at
            // 13000 and was obtained at 9400. A negative lease time is not used, and the last test
            // keeps the result from falling below zero.
            if (lease.expires != kUnknownTime && lease.leaseTime >= 0 && lease.expires >= lease.leaseTime) {
                lease.obtained = lease.expires - lease.leaseTime;
            }
        }
        facts.server = lease.server;
        facts.obtained = lease.obtained;
        facts.expires = lease.expires;
        facts.winsServers = lease.winsServers;
        return facts;
    }
    return facts;
}

}  // namespace linuxnet
