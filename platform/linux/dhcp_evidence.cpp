// The clients' pid files and leases, as Debian's ifupdown, NetworkManager and systemd-networkd keep them.
#include "platform/linux/dhcp_evidence.h"

#include <arpa/inet.h>
#include <dirent.h>

#include <algorithm>

#include "platform/linux/process_probe.h"
#include "platform/linux/text_file.h"

namespace linuxnet {
namespace {

// The text form of a UUID: 32 hex digits and 4 hyphens.
constexpr size_t kUuidLength = 36;
// A DHCP reply travels in one UDP datagram, whose length field ends at 65535, so a whole reply
// fits within this limit.
constexpr size_t kMaxDhcpReply = 64 * 1024;

// A folder that is missing or cannot be opened gives an empty set, just like an empty one, so a
// client that is not installed simply shows no evidence. The set is sorted, which makes a search
// through it give the same first match whatever order readdir uses.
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

std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The absolute expiry that the kernel's remaining valid lifetime of an address gives.
std::int64_t ExpiryFromLifetime(const Ipv4Address* address, std::int64_t now) {
    // With now at 1000 and 600 seconds left, the expiry is 1600. An address that is null or lasts
    // forever tells nothing about a lease and gives kUnknownTime.
    return address && address->validLifetime != kForeverLifetime ? now + address->validLifetime
                                                                 : kUnknownTime;
}

}  // namespace

bool IsLinkLocal(std::uint32_t networkOrder) {
    return (ntohl(networkOrder) & 0xFFFF0000u) == 0xA9FE0000u;
}

// The result points into link.addresses, so it lasts only as long as link does and its addresses
// stay unchanged. Null when the link does not have the address.
const Ipv4Address* FindAddress(const LinkSnapshot& link, std::uint32_t address) {
    for (const Ipv4Address& entry : link.addresses) {
        if (entry.address == address) {
            return &entry;
        }
    }
    return nullptr;
}

// The position at is where the options begin, with the applet name just before it: 1 for "udhcpc
// -i eth1", 2 for "busybox udhcpc -i eth1". An empty command line, or busybox with no applet, is
// too short and gives false.
bool IsUdhcpcFor(const std::vector<std::string>& argv, const std::string& interfaceName) {
    size_t at = 1;
    if (!argv.empty() && BaseName(argv[0]) == "busybox") {
        at = 2;
    }
    if (argv.size() < at || BaseName(argv[at - 1]) != "udhcpc") {
        return false;
    }
    std::string named = "eth0";  // udhcpc's own default
    for (; at < argv.size(); ++at) {
        const std::string& arg = argv[at];
        // Where the option is repeated, the last one counts. An "-i" with no word after it matches
        // none of the three forms and leaves the name as it was.
        if ((arg == "-i" || arg == "--interface") && at + 1 < argv.size()) {
            named = argv[++at];
        } else if (arg.rfind("--interface=", 0) == 0) {
            // 12 is the length of "--interface=".
            named = arg.substr(12);
        } else if (arg.size() > 2 && arg.rfind("-i", 0) == 0) {
            named = arg.substr(2);
        }
    }
    return named == interfaceName;
}

bool LeaseHeld(const DhcpClientState& state, const LinkSnapshot& link, std::int64_t now) {
    // There is no lease to check for udhcpc, so a running process and an address that the host did
    // not give itself must do.
    if (state.kind == DhcpClientKind::Udhcpc) {
        return state.running && std::any_of(link.addresses.begin(), link.addresses.end(),
                                            [](const Ipv4Address& a) { return !IsLinkLocal(a.address); });
    }
    if (!state.lease || IsLinkLocal(state.lease->address)) {
        return false;
    }
    // A lease file can outlast its lease's use, so the address must also be on the link now.
    const Ipv4Address* address = FindAddress(link, state.lease->address);
    if (!address) {
        return false;
    }
    const std::int64_t expires = state.lease->expires;
    // These two return before the expiry comparison below. For networkd the address being present
    // is enough; NetworkManager's internal client also needs a finite lifetime, since an address
    // that lasts forever does not look leased. A NetworkManager state whose file begins with
    // "dhclient-" goes on to the ordinary comparison.
    if (state.kind == DhcpClientKind::Networkd || (state.kind == DhcpClientKind::NetworkManager &&
                                                   state.leaseFile.find("/internal-") != std::string::npos)) {
        // Relative times only: the kernel's lifetime of the address stands for the lease.
        return state.kind == DhcpClientKind::Networkd || address->validLifetime != kForeverLifetime;
    }
    // A lease that ends exactly now is already over.
    return expires == kNeverExpires || expires > now;
}

// Lists each folder once, so that questions about many links need no further directory reads. A
// file that appears later stays unseen by this object, while the content of a per-link file is
// read at each question.
DhcpEvidence::DhcpEvidence(const LinuxSystemPaths& paths) : m_paths(paths) {
    for (const std::string& folder :
         {paths.runFolder, paths.dhclientLeaseFolder, paths.dhcpcdLeaseFolder, paths.dhcpcdRunFolder,
          paths.networkdFolder + "/leases", paths.networkdFolder + "/links", paths.networkManagerLeaseFolder,
          paths.networkManagerRunFolder}) {
        // The key is the folder's path as spelled here. The lookups must build the same string,
        // such as networkdFolder + "/links", or the folder counts as empty.
        m_listings[folder] = ListFolder(folder);
    }
    // Must follow the loop above: Live consults the listings and would find nothing before they
    // are filled.
    m_managerDhcpcd = Live(paths.dhcpcdRunFolder, "pid", {"dhcpcd"});
    std::string text;
    if (Listed(paths.dhclientLeaseFolder, "dhclient.leases") &&
        ReadTextFile(paths.dhclientLeaseFolder + "/dhclient.leases", &text)) {
        // This one file holds leases for several interfaces, so it is parsed once and then looked
        // up by name for each link.
        m_plainDhclientLeases = ParseDhclientLeasesByInterface(text);
    }
}

std::optional<DhcpLease> ReadDhclientLease(const std::string& path, const std::string& interfaceName) {
    std::string text;
    return ReadTextFile(path, &text) ? ParseDhclientLeases(text, interfaceName) : std::nullopt;
}

// The lease times in a DHCP reply are durations, not dates, so the file's modification time goes
// along as the moment they count from.
std::optional<DhcpLease> ReadDhcpcdLease(const std::string& path) {
    std::string reply;
    std::int64_t written = 0;
    return ReadTextFile(path, &reply, kMaxDhcpReply) && FileModifiedTime(path, &written)
               ? ParseDhcpcdLease(reply, written)
               : std::nullopt;
}

bool DhcpEvidence::Listed(const std::string& folder, const std::string& name) const {
    const auto listing = m_listings.find(folder);
    return listing != m_listings.end() && listing->second.count(name) != 0;
}

// 0 when the pid file was not in the listing, without trying to open it.
pid_t DhcpEvidence::Live(const std::string& folder, const std::string& name,
                         std::initializer_list<const char*> names) const {
    return Listed(folder, name) ? LiveProcess(folder + "/" + name, names) : 0;
}

// Debian's ifupdown: dhclient with per-interface pid and lease files.
void DhcpEvidence::AddDhclient(const LinkSnapshot& link, std::vector<DhcpClientState>* found) const {
    DhcpClientState dhclient = Evidence(DhcpClientKind::Dhclient);
    const std::string pidName = "dhclient." + link.name + ".pid";
    const std::string leaseName = "dhclient." + link.name + ".leases";
    // Both paths are filled in whether or not the files exist, so a state found through its lease
    // alone still names a pid file, and the reverse.
    dhclient.pidFile = m_paths.runFolder + "/" + pidName;
    dhclient.leaseFile = m_paths.dhclientLeaseFolder + "/" + leaseName;
    dhclient.pid = Live(m_paths.runFolder, pidName, {"dhclient"});
    dhclient.running = dhclient.pid != 0;
    if (Listed(m_paths.dhclientLeaseFolder, leaseName)) {
        dhclient.lease = ReadDhclientLease(dhclient.leaseFile, link.name);
    }
    if (dhclient.running || dhclient.lease) {
        found->push_back(dhclient);
    }
}

void DhcpEvidence::AddDhcpcd(const LinkSnapshot& link, std::vector<DhcpClientState>* found) const {
    DhcpClientState dhcpcd = Evidence(DhcpClientKind::Dhcpcd);
    // The first pid file with a live dhcpcd wins, and its name tells whether that instance was
    // started for IPv4 only.
    for (const auto& [pidName, ipv4Only] :
         {std::pair<std::string, bool>{link.name + ".pid", false}, {link.name + "-4.pid", true}}) {
        if (const pid_t pid = Live(m_paths.dhcpcdRunFolder, pidName, {"dhcpcd"})) {
            dhcpcd.pid = pid;
            dhcpcd.running = true;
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
    if (!dhcpcd.running && m_managerDhcpcd != 0 && dhcpcd.lease) {
        // This pid is shared by every link the manager serves; managerMode marks that it is not an
        // instance of this link's own.
        dhcpcd.pid = m_managerDhcpcd;
        dhcpcd.running = true;
        dhcpcd.managerMode = true;
    }
    if (dhcpcd.running || dhcpcd.lease) {
        found->push_back(dhcpcd);
    }
}

// Only a process whose command line is udhcpc for this very interface counts: a pid file outlives its
// process, and the pid may since belong to any other BusyBox program.
void DhcpEvidence::AddUdhcpc(const LinkSnapshot& link, std::vector<DhcpClientState>* found) const {
    DhcpClientState udhcpc = Evidence(DhcpClientKind::Udhcpc);
    const std::string pidName = "udhcpc." + link.name + ".pid";
    udhcpc.pidFile = m_paths.runFolder + "/" + pidName;
    // Either process name passes here, because BusyBox may run under its own name; the command
    // line then decides. "busybox udhcpc -i eth1" counts for eth1 and not for eth0.
    udhcpc.pid = Live(m_paths.runFolder, pidName, {"udhcpc", "busybox"});
    if (udhcpc.pid != 0 && IsUdhcpcFor(ProcessCommandLine(udhcpc.pid), link.name)) {
        udhcpc.running = true;
        found->push_back(udhcpc);
    }
}

// NetworkManager names its lease files PREFIX-UUID-IF.lease.
void DhcpEvidence::AddNetworkManager(const LinkSnapshot& link, std::vector<DhcpClientState>* found) const {
    DhcpClientState manager = Evidence(DhcpClientKind::NetworkManager);
    manager.pid = Live(m_paths.networkManagerRunFolder, "dhclient-" + link.name + ".pid", {"dhclient"});
    manager.running = manager.pid != 0;
    const std::string suffix = "-" + link.name + ".lease";
    // Used below without a check for end(): the constructor lists this folder even when it is
    // missing, and dropping it there would break this loop.
    const auto listing = m_listings.find(m_paths.networkManagerLeaseFolder);
    // A "dhclient-" file is preferred; "internal-" files are looked at only when there is none.
    for (const char* prefix : {"dhclient-", "internal-"}) {
        const std::string start = prefix;
        for (const std::string& name : listing->second) {
            // The exact length keeps interface names apart. For eth0 an internal file has 9 + 36 +
            // 11 = 56 characters; one for my-eth0 also ends in "-eth0.lease" but has 59.
            if (name.size() == start.size() + kUuidLength + suffix.size() && name.rfind(start, 0) == 0 &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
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
    // A lease file that could not be parsed still makes a candidate, but without a lease LeaseHeld
    // turns it down.
    if (manager.running || !manager.leaseFile.empty()) {
        found->push_back(manager);
    }
}

void DhcpEvidence::AddNetworkd(const LinkSnapshot& link, std::vector<DhcpClientState>* found) const {
    DhcpClientState networkd = Evidence(DhcpClientKind::Networkd);
    // networkd names these files by interface index, not by interface name.
    const std::string index = std::to_string(link.index);
    std::string state;
    // The added line break lets the key match on the first line too, and only at the start of a
    // line, not as the tail of a longer key.
    const bool leaseNamed = Listed(m_paths.networkdFolder + "/links", index) &&
                            ReadTextFile(m_paths.networkdFolder + "/links/" + index, &state) &&
                            ("\n" + state).find("\nDHCP_LEASE=") != std::string::npos;
    std::string leaseText;
    if (Listed(m_paths.networkdFolder + "/leases", index) &&
        ReadTextFile(m_paths.networkdFolder + "/leases/" + index, &leaseText)) {
        networkd.lease = ParseNetworkdLease(leaseText);
    }
    // A state that only names a lease is enough for ManagerAmong, while Facts skips it because
    // there is no lease to read.
    if (leaseNamed || networkd.lease) {
        found->push_back(networkd);
    }
}

// dhclient started by hand, with the default pid and lease files.
void DhcpEvidence::AddPlainDhclient(const LinkSnapshot& link, std::vector<DhcpClientState>* found) const {
    // The default pid file does not say which interface its dhclient serves, so only a lease for
    // this link ties the two together.
    const auto lease = m_plainDhclientLeases.find(link.name);
    if (lease == m_plainDhclientLeases.end()) {
        return;
    }
    DhcpClientState dhclient = Evidence(DhcpClientKind::Dhclient);
    dhclient.pidFile = m_paths.runFolder + "/dhclient.pid";
    dhclient.leaseFile = m_paths.dhclientLeaseFolder + "/dhclient.leases";
    dhclient.lease = lease->second;
    dhclient.pid = Live(m_paths.runFolder, "dhclient.pid", {"dhclient"});
    dhclient.running = dhclient.pid != 0;
    found->push_back(dhclient);
}

std::vector<DhcpClientState> DhcpEvidence::Candidates(const LinkSnapshot& link) const {
    std::vector<DhcpClientState> found;
    AddDhclient(link, &found);
    AddDhcpcd(link, &found);
    AddUdhcpc(link, &found);
    AddNetworkManager(link, &found);
    AddNetworkd(link, &found);
    AddPlainDhclient(link, &found);
    // The order of the calls above is the precedence, and the stable partition keeps it within
    // each half: an idle dhclient, a running NetworkManager and networkd come out as
    // NetworkManager, dhclient, networkd.
    std::stable_partition(found.begin(), found.end(), [](const DhcpClientState& s) { return s.running; });
    return found;
}

std::optional<DhcpClientState> DhcpEvidence::Manager(const LinkSnapshot& link, std::int64_t now) const {
    return ManagerAmong(Candidates(link), link, now);
}

// Takes the first state that qualifies, so the candidates must come with the running ones in
// front, as Candidates gives them. A running client qualifies even without a lease, for instance
// while it still waits for an answer.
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
        // Stricter than ManagerAmong: a client that runs but holds no lease on this link
        // contributes no facts, and the next candidate is tried.
        if (!LeaseHeld(state, link, now)) {
            continue;
        }
        facts.enabled = true;
        if (state.kind == DhcpClientKind::Udhcpc) {
            return facts;  // udhcpc keeps no lease: server, times and WINS are unknown
        }
        // LeaseHeld has made sure that a lease is there for every kind but udhcpc, which returned
        // above. The copy takes the times worked out below.
        DhcpLease lease = *state.lease;
        if (lease.expires == kUnknownTime) {
            // networkd and NetworkManager give the address a valid lifetime equal to the lease.
            lease.expires = ExpiryFromLifetime(FindAddress(link, lease.address), now);
            // With now at 1000000, 3000 seconds left and a lease of 3600, the lease expires at
            // 1003000 and was obtained at 999400. The last condition keeps the result from going
            // below zero, and a negative leaseTime leaves obtained as parsed.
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
