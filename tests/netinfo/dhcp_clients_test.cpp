// Which client manages a link and what its lease tells, from lease folders laid out by the test; and the
// commands each client is given, through stand-in programs that record their arguments.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/linux/dhcp/client_arguments.h"
#include "platform/linux/dhcp/dhcp_clients.h"
#include "platform/linux/dhcp/dhcp_evidence.h"
#include "platform/linux/dhcp/remembered_client.h"
#include "platform/linux/dhcp/trusted_path.h"
#include "platform/linux/kernel/text_file.h"
#include "tests/netinfo/dhcp_clients_fixture.h"

using namespace linuxnet;
namespace fs = std::filesystem;

namespace {

using namespace dhcptest;

// A dhclient lease is evidence only when three things agree: the lease file is for the link's
// name, the leased address is among the link's addresses, and the time is before the expiry. The
// first call meets all of them, and each later call breaks one.
TEST_F(DhcpClientsTest, DhclientLeaseCountsWhileItLastsAndItsAddressIsOnTheLink) {
    CopySample("dhclient-bound.leases", "dhcp/dhclient.kv17486c.leases");
    const DhcpFacts bound = DhcpEvidence(paths).Facts(Link(2, "kv17486c", {"198.18.0.103"}), kDuringLease);
    EXPECT_TRUE(bound.enabled);
    EXPECT_EQ(bound.server, "198.18.0.1");
    EXPECT_EQ(bound.expires, 1797914669);
    // The expected start is the expiry less the 120 s lease time: 1797914669 - 120 = 1797914549.
    EXPECT_EQ(bound.obtained, 1797914669 - 120);
    EXPECT_EQ(bound.winsServers, (std::vector<std::string>{"198.18.0.44"}));

    // The same file and the same moment, but first with a neighbouring address on the link and
    // then with none at all: a lease whose address the link does not carry is not in force.
    EXPECT_FALSE(DhcpEvidence(paths).Facts(Link(2, "kv17486c", {"198.18.0.104"}), kDuringLease).enabled);
    EXPECT_FALSE(DhcpEvidence(paths).Facts(Link(2, "kv17486c", {}), kDuringLease).enabled);
    // The time given is the expiry itself, so the end is exclusive: a lease lasts up to 1797914668
    // and is over at 1797914669.
    EXPECT_FALSE(
        DhcpEvidence(paths).Facts(Link(2, "kv17486c", {"198.18.0.103"}), 1797914669).enabled);  // expired
    // The index and the name change while the address stays, so a matching address alone cannot
    // lend one interface's lease to another.
    EXPECT_FALSE(DhcpEvidence(paths).Facts(Link(3, "kv17486d", {"198.18.0.103"}), kDuringLease).enabled);
}

TEST_F(DhcpClientsTest, ReleasedDhclientLeaseIsStatic) {
    CopySample("dhclient-released.leases", "dhcp/dhclient.kv17486c.leases");
    // The link still carries the address, so the address check alone would let this lease pass;
    // the release recorded in the log has to outweigh it.
    const DhcpFacts facts = DhcpEvidence(paths).Facts(Link(2, "kv17486c", {"198.18.0.103"}), 1797914551);
    EXPECT_FALSE(facts.enabled);
    EXPECT_TRUE(facts.server.empty());
    // -1 stands for an unknown time. A plain 0 would read as a real moment, the start of 1970.
    EXPECT_EQ(facts.expires, -1);
}

// A lease file counts only while its lease lasts and its address is on the link: a stale one of another
// client, left behind, never marks a static adapter as DHCP.
TEST_F(DhcpClientsTest, StaleLeaseFilesOfOtherClientsAreNoEvidence) {
    CopySample("dhclient-bound.leases", "dhcp/dhclient.kv17486c.leases");  // expired at 04:44:29
    CopySample("dhcpcd.lease", "dhcpcd/kv17486c.lease");                   // yiaddr 198.18.0.150
    // dhcpcd's lease is dated by its file's modification time, so the test sets that time itself;
    // a fresh copy would look like a lease obtained just now. With 120 s to run it ends at
    // 1797914643, before the moment asked about below.
    const utimbuf times{1797914523, 1797914523};
    ASSERT_EQ(utime((root / "dhcpcd/kv17486c.lease").c_str(), &times), 0);
    DhcpClients clients(paths);
    const LinkSnapshot link = Link(2, "kv17486c", {"198.18.0.103"});
    EXPECT_FALSE(DhcpEvidence(paths).Facts(link, 1797914669 + 1).enabled);
    // With no lease in force there is no client to ask, so both operations are refused as
    // unsupported, and the error text names the link.
    EXPECT_EQ(clients.Release(link), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(clients.Renew(link), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(clients.ErrorText(), "no DHCP client manages kv17486c");
}

// The default file name carries no interface, so the reader has to pick the lease by the interface
// named inside it. The server and both WINS addresses must come from the entry for kv17486d and
// not from its neighbour.
TEST_F(DhcpClientsTest, DefaultDhclientLeaseFileWithSeveralInterfaces) {
    CopySample("dhclient-several.leases", "dhcp/dhclient.leases");
    const DhcpFacts facts = DhcpEvidence(paths).Facts(Link(3, "kv17486d", {"198.18.2.100"}), kDuringLease);
    EXPECT_TRUE(facts.enabled);
    EXPECT_EQ(facts.server, "198.18.2.1");
    EXPECT_EQ(facts.winsServers, (std::vector<std::string>{"198.18.2.44", "198.18.2.45"}));
}

TEST_F(DhcpClientsTest, DhcpcdLeaseIsObtainedWhenTheFileWasWritten) {
    CopySample("dhcpcd.lease", "dhcpcd/kv17178c.lease");
    const utimbuf times{1797914523, 1797914523};
    ASSERT_EQ(utime((root / "dhcpcd/kv17178c.lease").c_str(), &times), 0);
    // Seven seconds after the file's time, so well inside the 120 s the lease lasts.
    const DhcpFacts facts = DhcpEvidence(paths).Facts(Link(2, "kv17178c", {"198.18.0.150"}), 1797914530);
    EXPECT_TRUE(facts.enabled);
    EXPECT_EQ(facts.server, "198.18.0.1");
    EXPECT_EQ(facts.obtained, 1797914523);
    // The raw reply holds a duration but no calendar time, so both ends are counted from the
    // file's time: 1797914523 + 120 = 1797914643. The last check asks at exactly that second and
    // must get no lease.
    EXPECT_EQ(facts.expires, 1797914523 + 120);
    EXPECT_EQ(facts.winsServers, (std::vector<std::string>{"198.18.0.44"}));
    EXPECT_FALSE(DhcpEvidence(paths).Facts(Link(2, "kv17178c", {"198.18.0.150"}), 1797914523 + 120).enabled);
}

TEST_F(DhcpClientsTest, NetworkdLeaseTakesItsExpiryFromTheAddressLifetime) {
    CopySample("networkd-lease-3", "netif/leases/3");
    // networkd names its files by interface index, so the 3 in both paths has to equal the index
    // given to Link below.
    CopySample("networkd-link-3", "netif/links/3");
    const DhcpFacts facts = DhcpEvidence(paths).Facts(Link(3, "eth0", {"198.18.0.120"}, 100), kDuringLease);
    EXPECT_TRUE(facts.enabled);
    EXPECT_EQ(facts.server, "198.18.0.1");
    EXPECT_EQ(facts.expires, kDuringLease + 100);
    // The kernel says 100 s remain and the lease was for 120 s, so it began 20 s before
    // kDuringLease. The expiry is the firm value here, and the start is worked back from it.
    EXPECT_EQ(facts.obtained, kDuringLease + 100 - 120);
    EXPECT_TRUE(facts.winsServers.empty());
    // The name, address and lifetime are unchanged and only the index is 4, for which no file
    // exists; matching by name would wrongly accept it.
    EXPECT_FALSE(DhcpEvidence(paths).Facts(Link(4, "eth0", {"198.18.0.120"}, 100), kDuringLease).enabled);
}

// Reading the adapters runs nothing: what NetworkManager keeps on disk, and the kernel's lifetime of the
// address, are all there is; its server and lease time stay unknown.
TEST_F(DhcpClientsTest, NetworkManagerInternalLeaseIsReadWithoutRunningAnything) {
    // The interface is the last piece of the file name, after a dash. The link th0 further down is
    // a tail of eth0, so a reader that compared only the end of the name without the dash would
    // take this file for it.
    CopySample("nm-internal.lease", "nm/internal-0b8c6b5e-8d4d-4a8e-9a0c-3f4b2d1e0f11-eth0.lease");
    // nmcli is put in place although it must not run: if it were called, the call would be
    // recorded and the empty Calls() below would fail.
    Program("nmcli");
    const DhcpFacts facts = DhcpEvidence(paths).Facts(Link(2, "eth0", {"198.18.0.122"}, 90), kDuringLease);
    EXPECT_TRUE(facts.enabled);
    EXPECT_EQ(facts.expires, kDuringLease + 90);
    // The start needs the lease's full length, which this file does not give, so it stays -1 even
    // though the expiry is known from the 90 s left on the address.
    EXPECT_EQ(facts.obtained, -1);
    EXPECT_TRUE(facts.server.empty());
    EXPECT_TRUE(facts.winsServers.empty());
    EXPECT_EQ(Calls(), "");
    // Another interface's lease file is not this one's; a permanent address is no lease of it.
    EXPECT_FALSE(DhcpEvidence(paths).Facts(Link(3, "th0", {"198.18.0.122"}, 90), kDuringLease).enabled);
    EXPECT_FALSE(DhcpEvidence(paths).Facts(Link(2, "eth0", {"198.18.0.122"}), kDuringLease).enabled);
}

// A pid file whose process is some other BusyBox program (a reused pid) is no udhcpc.
TEST_F(DhcpClientsTest, UdhcpcCountsOnlyWhenItsCommandLineIsUdhcpcForTheLink) {
    // A real process is needed because the check reads the command line of a live pid. The sleep
    // of 30 s also bounds how long the child can linger if an assertion ends the test early.
    const pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        execl("/bin/busybox", "busybox", "sleep", "30", static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit ends the child at once, without running the exit
        // handlers it inherited from the test program.
        _exit(127);
    }
    // Between fork and exec the child is still a copy of the test program. The pid file is written
    // only once the child has become BusyBox, so that the refusal is about its command line and
    // not about a different executable.
    ASSERT_TRUE(AwaitProgram(other, "/bin/busybox"));
    Write("run/udhcpc.eth0.pid", std::to_string(other) + "\n");
    DhcpClients clients(paths);
    const LinkSnapshot link = Link(2, "eth0", {"198.18.0.5"});
    EXPECT_FALSE(DhcpEvidence(paths).Facts(link, kDuringLease).enabled);
    // BusyBox is the installed udhcpc, run by root here: only its command line tells it is no udhcpc.
    const std::string refusal = "no DHCP client manages eth0; the udhcpc named by " +
                                (root / "run/udhcpc.eth0.pid").string() +
                                " has a command line that does not name eth0; not used";
    // Renew and Release must both stop before any signal is sent, and both must give the same
    // reason, which names the pid file so that a stale one can be found.
    EXPECT_EQ(clients.Renew(link), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(clients.ErrorText(), refusal);
    EXPECT_EQ(clients.Release(link), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(clients.ErrorText(), refusal);
    // waitpid with WNOHANG gives 0 while the child is still running. udhcpc is steered by SIGUSR1
    // and SIGUSR2, and either would have ended sleep by default, so a stray signal would show
    // here. This has to come before the SIGKILL.
    EXPECT_EQ(waitpid(other, nullptr, WNOHANG), 0);  // never signalled: it still sleeps
    kill(other, SIGKILL);
    // Reaps the child, so that no zombie keeps the pid.
    waitpid(other, nullptr, 0);

    struct Row {
        std::vector<std::string> argv;
        const char* interfaceName;
        bool udhcpc;
    };
    // The accepted rows cover the program called directly or through busybox, and the interface
    // given attached, after an equals sign or as the next word. The refused rows include an empty
    // command line and a lone busybox, where the check must not read past the end of the
    // arguments.
    const Row rows[] = {
        {{"busybox", "udhcpc", "-i", "eth0"}, "eth0", true},
        {{"/bin/busybox", "udhcpc", "-f", "-ieth1", "-s", "x"}, "eth1", true},
        {{"/sbin/udhcpc", "--interface=eth2", "-p", "/run/udhcpc.eth2.pid"}, "eth2", true},
        {{"udhcpc", "--interface", "eth3"}, "eth3", true},
        {{"udhcpc", "-n"}, "eth0", true},  // udhcpc's own default interface
        {{"udhcpc", "-i", "eth0"}, "eth1", false},
        {{"busybox", "sleep", "30"}, "eth0", false},
        {{"busybox", "udhcpd", "-i", "eth0"}, "eth0", false},
        {{"busybox"}, "eth0", false},
        {{}, "eth0", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(IsUdhcpcFor(row.argv, row.interfaceName), row.udhcpc)
            << row.interfaceName << " " << row.argv.size();
    }
}

// Which link a dhclient or dhcpcd command line serves: a value of an option is never an interface.
TEST(ClientCommandLineTest, DhclientAndDhcpcdNameTheirLinks) {
    // The manager field is passed on only for dhcpcd rows. It says whether a title of the manager
    // process, which names no interface, may count as serving this link.
    struct Row {
        const char* name;
        std::vector<std::string> argv;
        const char* interfaceName;
        bool manager;
        bool serves;
    };
    // The refusals turn on which words are values. In "-pf eth0 eth1" eth0 is a file name; in "-4f
    // eth0 eth1" the f closing the cluster takes the next word; in "-feth0 eth1" the value is the
    // rest of the same word. An option left without its value spoils the whole line, even when the
    // link was named before it.
    const Row rows[] = {
        {"IfupdownDhclient",
         {"dhclient", "-4", "-v", "-i", "-pf", "/run/dhclient.eth0.pid", "-lf",
          "/var/lib/dhcp/dhclient.eth0.leases", "-I", "-df", "/var/lib/dhcp/dhclient6.eth0.leases", "eth0"},
         "eth0",
         false,
         true},
        {"DhclientByPath", {"/usr/sbin/dhclient", "eth1", "eth0"}, "eth0", false, true},
        {"DhclientFileNamedLikeTheLink", {"dhclient", "-pf", "eth0", "eth1"}, "eth0", false, false},
        {"DhclientForDhcpv6", {"dhclient", "-6", "eth0"}, "eth0", false, false},
        {"DhclientForEveryLink", {"dhclient"}, "eth0", false, false},
        {"DhclientWithoutAValue", {"dhclient", "eth0", "-lf"}, "eth0", false, false},
        {"DhcpcdTitle", {"dhcpcd: eth0 [ip4]", "", ""}, "eth0", false, true},
        {"DhcpcdTitleOfAnotherLink", {"dhcpcd: eth1 [ip4]"}, "eth0", false, false},
        {"DhcpcdHelperTitle", {"dhcpcd: [privileged proxy] eth0 [ip4]"}, "eth0", false, false},
        {"DhcpcdManagerTitle", {"dhcpcd: [manager] [ip4]"}, "eth0", true, true},
        {"DhcpcdManagerTitleForOneLink", {"dhcpcd: [manager] [ip4]"}, "eth0", false, false},
        {"DhcpcdArguments", {"dhcpcd", "-f", "/etc/dhcpcd.conf", "-4", "-w", "eth0"}, "eth0", false, true},
        {"DhcpcdAttachedValue", {"dhcpcd", "-feth0", "eth1"}, "eth0", false, false},
        {"DhcpcdClusteredValue", {"dhcpcd", "-4f", "eth0", "eth1"}, "eth0", false, false},
        {"DhcpcdLongValue", {"dhcpcd", "--config", "eth0", "eth1"}, "eth0", false, false},
        {"DhcpcdLongValueAttached", {"dhcpcd", "--config=x", "eth0"}, "eth0", false, true},
        {"NoDhcpcd", {"dhcpcd-run-hooks", "eth0"}, "eth0", false, false},
    };
    for (const Row& row : rows) {
        // The program name picks the reader, and anything without "dhclient" in it goes to the
        // dhcpcd one. Every row needs at least one argument, since argv[0] is read unchecked.
        const bool serves = row.argv[0].find("dhclient") != std::string::npos
                                ? IsDhclientFor(row.argv, row.interfaceName)
                                : IsDhcpcdFor(row.argv, row.interfaceName, row.manager);
        EXPECT_EQ(serves, row.serves) << row.name;
    }
}

// What a restarted dhcpcd may be given: the configuration file, -4 and the link, nothing else.
TEST(ClientCommandLineTest, DhcpcdRestartArgumentsAreOurOwnForm) {
    struct Row {
        std::vector<std::string> arguments;
        const char* why;  // "" when they may be passed on
    };
    // Each refused row breaks one rule: an option outside the permitted set, another link's name,
    // an option without its value, or a configuration file in a folder that others can write to.
    // The text says which, so it is compared in full.
    const Row rows[] = {
        {{"-f", "/etc/kestrano-none.conf", "-4", "eth0"}, ""},
        {{"eth0"}, ""},
        {{"-c", "/etc/kestrano-none.sh", "eth0"},
         "has the option -c, which kestrano does not pass on to dhcpcd"},
        {{"-4", "eth1"}, "does not name eth0"},
        {{"eth0", "-f"}, "has -f without its value"},
        {{"-f", "/tmp/evil.conf", "eth0"}, "names -f /tmp/evil.conf, and /tmp is writable by others"},
    };
    for (const Row& row : rows) {
        std::string why;
        // An empty reason in the row means the arguments must be accepted. The string is new for
        // each row, so a reason left by one cannot satisfy the next.
        EXPECT_EQ(VetClientArguments(DhcpClientKind::Dhcpcd, row.arguments, "eth0", &why), *row.why == '\0');
        EXPECT_EQ(why, row.why);
    }
    std::string why;
    // udhcpc has no permitted arguments at all: even its own interface option is refused, and only
    // the empty list passes.
    EXPECT_FALSE(VetClientArguments(DhcpClientKind::Udhcpc, {"-i", "eth0"}, "eth0", &why));
    EXPECT_TRUE(VetClientArguments(DhcpClientKind::Udhcpc, {}, "eth0", &why));
}

// The walk follows the path as the kernel would, and names the part that fails.
TEST(TrustedPathTest, EachPartOnTheWayIsExamined) {
    struct Row {
        const char* path;
        const char* why;
    };
    // These rows lean on the usual layout of the host: /etc owned by root, /var/run linking to
    // /run, /tmp and /dev/null open to all. In "/run/../tmp/kestrano-none" the walk has to step
    // back out of /run and then judge /tmp, and in "/etc/passwd/x" it stops at a file standing
    // where a folder is needed.
    const Row rows[] = {
        {"/etc/kestrano-none/x.conf", ""},   // nothing there yet, in a folder of root's
        {"/var/run/kestrano-none.pid", ""},  // /var/run, a link of root's, to /run
        {"/run/../tmp/kestrano-none", "/tmp is writable by others"},
        {"/etc", "/etc is a folder, not a file"},
        {"/dev/null", "/dev/null is writable by others"},
        {"/etc/passwd/x", "/etc/passwd is not a folder"},
        {"run/x.pid", "\"run/x.pid\" is not an absolute path"},
        {"", "\"\" is not an absolute path"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(UntrustedPathReason(row.path), row.why) << row.path;
    }
}

// Nothing sets a server or any times in this state, as for a udhcpc known only to be running. If
// an unset expiry were read as 0, the lease would have ended in 1970 and the first check would
// fail.
TEST_F(DhcpClientsTest, UdhcpcLeaseFactsAreUnknownNotTheEpoch) {
    DhcpClientState udhcpc;
    udhcpc.kind = DhcpClientKind::Udhcpc;
    udhcpc.running = true;
    EXPECT_TRUE(LeaseHeld(udhcpc, Link(2, "eth0", {"198.18.0.5"}), kDuringLease));
    EXPECT_FALSE(LeaseHeld(udhcpc, Link(2, "eth0", {"169.254.7.1"}), kDuringLease));
    EXPECT_FALSE(LeaseHeld(udhcpc, Link(2, "eth0", {}), kDuringLease));
}

// Which client released a link, and how it ran, outlives the process; only a file of ours is believed.
TEST_F(DhcpClientsTest, RememberedClientRoundTripsAndIsTrustedOnlyWhenOurs) {
    const ClientMemory memory((root / "state").string());
    std::string refusal;
    // One argument holds both a space and a newline. A record that split its arguments at either
    // would give back a different list, so the round trip below proves the format keeps them
    // whole.
    const RememberedClient dhcpcd{DhcpClientKind::Dhcpcd, {"-f", "/etc/odd conf\nname", "-4", "eth0"}};
    ASSERT_TRUE(memory.Remember(7, "eth0", dhcpcd));
    // The state folder must be open to its owner alone, mode 0700; the exact comparison rejects
    // missing bits as well as extra ones.
    EXPECT_EQ(fs::status(root / "state").permissions() & fs::perms::all, fs::perms::owner_all);
    const auto recalled = memory.Recall(7, "eth0", &refusal);
    ASSERT_TRUE(recalled.has_value());
    EXPECT_EQ(recalled->kind, DhcpClientKind::Dhcpcd);
    EXPECT_EQ(recalled->arguments, dhcpcd.arguments);
    EXPECT_FALSE(memory.Recall(8, "eth0", &refusal).has_value());  // another link now carries the name
    // Having nothing to recall is not a refusal: the text stays empty, so callers can tell an
    // absent record from one that was rejected.
    EXPECT_EQ(refusal, "");
    EXPECT_FALSE(memory.Recall(7, "eth1", &refusal).has_value());
    EXPECT_EQ(refusal, "");

    const fs::path record = root / "state" / "dhcp-client.eth0";
    // Builds the whole message around the varying part, so each check below fixes both the
    // record's path and the reason.
    const auto refused = [&](const char* why) {
        return "the remembered client record " + record.string() + " " + why + "; not used";
    };
    fs::permissions(record, fs::perms::group_write, fs::perm_options::add);
    EXPECT_FALSE(memory.Recall(7, "eth0", &refusal).has_value());
    EXPECT_EQ(refusal, refused("is writable by others"));
    // Writing the record anew has to clear the group-write bit set above, because the next refusal
    // is expected to name the owner and not the mode.
    ASSERT_TRUE(memory.Remember(7, "eth0", dhcpcd));
    // Giving a file to another uid needs root, so the test stops here when run by an ordinary
    // user.
    ASSERT_EQ(chown(record.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(memory.Recall(7, "eth0", &refusal).has_value());
    EXPECT_EQ(refusal, refused("is owned by uid 65534"));
    memory.Forget("eth0");
    // The heading and the index are there but the text ends after them, with no client and no
    // arguments. A record cut short has to be refused as a whole and not filled in with defaults.
    Write("state/dhcp-client.eth0", "kestrano-dhcp-client 1\n7");
    EXPECT_FALSE(memory.Recall(7, "eth0", &refusal).has_value());
    EXPECT_EQ(refusal, refused("is not a record of this version"));
    memory.Forget("eth0");
    EXPECT_FALSE(fs::exists(record));
    // The link's target is a good record for the same index and name, so the refusal can only come
    // from the symbolic link itself. The Forget above is also needed because create_symlink fails
    // when the path already exists.
    ASSERT_TRUE(ClientMemory((root / "other").string()).Remember(7, "eth0", dhcpcd));
    fs::create_symlink(root / "other" / "dhcp-client.eth0", record);
    EXPECT_FALSE(memory.Recall(7, "eth0", &refusal).has_value());
    EXPECT_EQ(refusal, refused("is a symbolic link"));

    fs::create_directories(root / "open");
    // Sets mode 0777 outright, since the umask would have narrowed the mode given at creation.
    // Remember must then decline to write, as anyone could replace a record in such a folder.
    fs::permissions(root / "open", fs::perms::all);
    EXPECT_FALSE(ClientMemory((root / "open").string()).Remember(7, "eth0", dhcpcd));
}

TEST_F(DhcpClientsTest, NoClientMeansStaticAndNoOperation) {
    DhcpClients clients(paths);
    const LinkSnapshot link = Link(2, "eth9", {"198.18.0.5"});
    EXPECT_FALSE(DhcpEvidence(paths).Facts(link, kDuringLease).enabled);
    EXPECT_EQ(clients.Release(link), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(clients.Renew(link), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(Calls(), "");
}

// One row of the command table: the lease files that identify a client, the operation asked for,
// and the exact result and command line expected.
struct CommandCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // sample (or "current") -> place under the root
    bool release;
    DWORD result;
    std::vector<std::string> argv;  // after the program's path; "." ends each command; @ROOT is the root
};

class ClientCommandTest : public DhcpClientsTest, public ::testing::WithParamInterface<CommandCase> {};

// The stand-ins answer at once and write no lease: a release succeeds, a renewal of dhclient or dhcpcd
// waits for a lease that never comes and fails at the deadline.
TEST_P(ClientCommandTest, EachClientIsAskedWithItsOwnCommand) {
    const CommandCase& c = GetParam();
    for (const auto& [sample, place] : c.files) {
        // Release and Renew are given no time, unlike Facts, so a sample with a fixed expiry would
        // not do for dhclient. "current" asks for a lease log generated for this run.
        if (sample == "current") {
            Write(place, CurrentDhclientLease("kv17486c", "198.18.0.103"));
        } else {
            CopySample(sample.c_str(), place);
        }
    }
    // All four programs are present in every case, so a request sent to the wrong client is
    // recorded and fails the comparison instead of passing as a missing program.
    for (const char* program : {"dhclient", "dhcpcd", "nmcli", "networkctl"}) {
        Program(program);
    }
    // Keeps the cases that end in ERROR_TIMEOUT short: the wait for a lease that never comes stops
    // after 400 ms.
    paths.commandTimeoutMs = 400;
    DhcpClients clients(paths);
    // The link carries the addresses of all the leases the cases may lay out, so the files alone
    // decide which client is found. Index 3 matches the networkd file netif/links/3.
    const LinkSnapshot link = Link(3, "kv17486c", {"198.18.0.103", "198.18.0.150", "198.18.0.122"}, 90);
    EXPECT_EQ(c.release ? clients.Release(link) : clients.Renew(link), c.result) << clients.ErrorText();
    std::string expected;
    for (std::string arg : c.argv) {
        for (size_t at; (at = arg.find("@ROOT")) != std::string::npos;) {
            arg.replace(at, 5, root.string());
        }
        expected += arg + "\n";
    }
    EXPECT_EQ(Calls(), expected);
}

// The folder decides the client as much as the file name does: a dhclient lease under nm belongs
// to NetworkManager, so its renewal goes to nmcli. Renewals through nmcli and networkctl succeed
// as soon as the command does, whereas those of dhclient and dhcpcd go on to wait for a lease. The
// pid file of dhclient follows its lease file, with or without the interface in the name.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClientCommandTest,
    ::testing::Values(
        CommandCase{"DhclientRelease",
                    {{"current", "dhcp/dhclient.kv17486c.leases"}},
                    true,
                    NO_ERROR,
                    {"@ROOT/bin/dhclient", "-r", "-pf", "@ROOT/run/dhclient.kv17486c.pid", "-lf",
                     "@ROOT/dhcp/dhclient.kv17486c.leases", "kv17486c", "."}},
        // Not running: renewal starts it in the background with the same files, then waits for a lease.
        CommandCase{"DhclientRenewStartsIt",
                    {{"current", "dhcp/dhclient.kv17486c.leases"}},
                    false,
                    ERROR_TIMEOUT,
                    {"@ROOT/bin/dhclient", "-nw", "-pf", "@ROOT/run/dhclient.kv17486c.pid", "-lf",
                     "@ROOT/dhcp/dhclient.kv17486c.leases", "kv17486c", "."}},
        CommandCase{"DefaultDhclientRelease",
                    {{"current", "dhcp/dhclient.leases"}},
                    true,
                    NO_ERROR,
                    {"@ROOT/bin/dhclient", "-r", "-pf", "@ROOT/run/dhclient.pid", "-lf",
                     "@ROOT/dhcp/dhclient.leases", "kv17486c", "."}},
        CommandCase{"DhcpcdRelease",
                    {{"dhcpcd.lease", "dhcpcd/kv17486c.lease"}},
                    true,
                    NO_ERROR,
                    {"@ROOT/bin/dhcpcd", "-k", "kv17486c", "."}},
        CommandCase{"DhcpcdRenewStartsIt",
                    {{"dhcpcd.lease", "dhcpcd/kv17486c.lease"}},
                    false,
                    ERROR_TIMEOUT,
                    {"@ROOT/bin/dhcpcd", "-b", "kv17486c", "."}},
        CommandCase{
            "NetworkManagerRelease",
            {{"nm-internal.lease", "nm/internal-0b8c6b5e-8d4d-4a8e-9a0c-3f4b2d1e0f11-kv17486c.lease"}},
            true,
            NO_ERROR,
            {"@ROOT/bin/nmcli", "device", "disconnect", "kv17486c", "."}},
        CommandCase{"NetworkManagerRenew",
                    {{"current", "nm/dhclient-0b8c6b5e-8d4d-4a8e-9a0c-3f4b2d1e0f11-kv17486c.lease"}},
                    false,
                    NO_ERROR,
                    {"@ROOT/bin/nmcli", "device", "up", "kv17486c", "."}},
        CommandCase{"NetworkdRenew",
                    {{"networkd-link-3", "netif/links/3"}},
                    false,
                    NO_ERROR,
                    {"@ROOT/bin/networkctl", "renew", "kv17486c", "."}},
        // networkd has no release that stays released: nothing is run.
        CommandCase{
            "NetworkdRelease", {{"networkd-link-3", "netif/links/3"}}, true, ERROR_NOT_SUPPORTED, {}}),
    [](const auto& row) { return std::string(row.param.name); });

// After a release, the renewal starts the client that released, with what it ran with, even where a
// lease file of another client lies about; and it does so from a process that knows nothing of the
// release (the memory is a file).
TEST_F(DhcpClientsTest, RenewalAfterReleaseStartsTheClientThatReleased) {
    Write("dhcp/dhclient.kv17486c.leases", CurrentDhclientLease("kv17486c", "198.18.0.103"));
    for (const char* program : {"dhclient", "dhcpcd"}) {
        Program(program);
    }
    paths.stateFolder = (root / "state").string();
    paths.commandTimeoutMs = 400;
    // The record is kept under index 3 and the name, both of which must match the link renewed
    // below. The dhclient lease file above is the distraction that must lose to it.
    ClientMemory(paths.stateFolder)
        .Remember(3, "kv17486c", {DhcpClientKind::Dhcpcd, {"-f", "/x/my.conf", "-4", "kv17486c"}});
    DhcpClients clients(paths);
    // The link has no addresses, as after a release, so no lease file can count as held and only
    // the record can name the client.
    EXPECT_EQ(clients.Renew(Link(3, "kv17486c", {})), ERROR_TIMEOUT);
    // The remembered arguments follow -b unchanged and in order, and dhclient does not appear at
    // all.
    EXPECT_EQ(Calls(), Bin("dhcpcd") + "\n-b\n-f\n/x/my.conf\n-4\nkv17486c\n.\n");
    // The wait of 400 ms is reported as 1 s, so a short limit never reads as 0 s.
    EXPECT_EQ(clients.ErrorText(),
              "no DHCP server gave dhcpcd a lease on kv17486c within 1 s; dhcpcd keeps trying");
}

// A release remembers the client and its arguments for the renewal.
TEST_F(DhcpClientsTest, ReleaseRemembersTheClientAndItsArguments) {
    Write("dhcp/dhclient.kv17486c.leases", CurrentDhclientLease("kv17486c", "198.18.0.103"));
    Program("dhclient");
    paths.stateFolder = (root / "state").string();
    DhcpClients clients(paths);
    ASSERT_EQ(clients.Release(Link(3, "kv17486c", {"198.18.0.103"})), NO_ERROR);
    std::string refusal;
    const auto remembered = ClientMemory(paths.stateFolder).Recall(3, "kv17486c", &refusal);
    ASSERT_TRUE(remembered.has_value());
    EXPECT_EQ(remembered->kind, DhcpClientKind::Dhclient);
    // The -r of the release itself is not kept. What is remembered is only what both operations
    // share, so a renewal can put its own -nw in front of the same files and link.
    EXPECT_EQ(remembered->arguments,
              (std::vector<std::string>{"-pf", (root / "run/dhclient.kv17486c.pid").string(), "-lf",
                                        (root / "dhcp/dhclient.kv17486c.leases").string(), "kv17486c"}));
}

struct RenewalTruthCase {
    const char* name;
    DhcpClientKind kind;
    const char* leased;  // the address of the lease the client writes at its start
    DWORD result;
    const char* error;
};

class RenewalTruthTest : public DhcpClientsTest, public ::testing::WithParamInterface<RenewalTruthCase> {};

// A renewal counts only once the link carries the address of the lease the client obtained: a fresh
// lease from a server for an address the link lacks is no renewal. The link is loopback (index 1 in any
// namespace), which carries 127.0.0.1.
TEST_P(RenewalTruthTest, CountsOnlyWhenTheLinkCarriesTheNewLeasesAddress) {
    const RenewalTruthCase& c = GetParam();
    LinkSnapshot lo = Link(1, "lo", {"127.0.0.1"});
    lo.addresses[0].prefixLength = 8;
    const std::string leases = (root / "dhcp/dhclient.lo.leases").string();
    if (c.kind == DhcpClientKind::Dhclient) {
        // dhclient -nw writes a lease obtained now from 198.18.0.1.
        Program("dhclient", 0,
                ("[ \"$1\" = -nw ] && printf 'lease {\\n  interface \"lo\";\\n  fixed-address %s;\\n"
                 "  option dhcp-lease-time 600;\\n  option dhcp-server-identifier 198.18.0.1;\\n"
                 "  expire epoch %s;\\n}\\n' " +
                 std::string(c.leased) + " $(( $(date +%s) + 600 )) > '" + leases + "'")
                    .c_str());
        ClientMemory(paths.stateFolder)
            .Remember(1, "lo",
                      {c.kind, {"-pf", (root / "run/dhclient.lo.pid").string(), "-lf", leases, "lo"}});
    } else {
        // dhcpcd -b writes the recorded reply, its yiaddr made the lease's address.
        std::string reply;
        ASSERT_TRUE(ReadTextFile(std::string(KESTRANO_NETINFO_DATA) + "/dhcpcd.lease", &reply));
        const std::uint32_t address = Ip(c.leased);
        // In a DHCP message the assigned address, yiaddr, fills bytes 16 to 19, after 12 bytes of
        // header fields and the 4 of ciaddr. The bytes are copied as they lie in memory, so Ip has
        // to give them in network order.
        reply.replace(16, 4, reinterpret_cast<const char*>(&address), 4);
        Write("reply.lease", reply);
        Program("dhcpcd", 0,
                ("[ \"$1\" = -b ] && cp '" + (root / "reply.lease").string() + "' '" +
                 (root / "dhcpcd/lo.lease").string() + "'")
                    .c_str());
        ClientMemory(paths.stateFolder).Remember(1, "lo", {c.kind, {"lo"}});
    }
    paths.commandTimeoutMs = 600;
    DhcpClients clients(paths);
    EXPECT_EQ(clients.Renew(lo), c.result);
    EXPECT_EQ(clients.ErrorText(), c.error);
}

// Each client is tried with both addresses, and the pairs differ in nothing else, so a timeout can
// only come from the address missing on the link. The failure text depends on the client:
// dhclient's adds that the link keeps its addresses and routes.
INSTANTIATE_TEST_SUITE_P(
    Cases, RenewalTruthTest,
    ::testing::Values(
        RenewalTruthCase{"DhclientLeaseOnTheLink", DhcpClientKind::Dhclient, "127.0.0.1", NO_ERROR, ""},
        RenewalTruthCase{
            "DhclientLeaseNotOnTheLink", DhcpClientKind::Dhclient, "198.18.0.103", ERROR_TIMEOUT,
            "no DHCP server gave dhclient a lease on lo within 1 s; the link keeps the addresses and "
            "routes it had, and dhclient keeps trying"},
        RenewalTruthCase{"DhcpcdLeaseOnTheLink", DhcpClientKind::Dhcpcd, "127.0.0.1", NO_ERROR, ""},
        RenewalTruthCase{"DhcpcdLeaseNotOnTheLink", DhcpClientKind::Dhcpcd, "198.18.0.103", ERROR_TIMEOUT,
                         "no DHCP server gave dhcpcd a lease on lo within 1 s; dhcpcd keeps trying"}),
    [](const auto& row) { return std::string(row.param.name); });

// The steps run in order on one link, each replacing the dhclient of the step before: absent, then
// failing with status 1, then hanging. Each must give its own error code.
TEST_F(DhcpClientsTest, FailingHangingAndMissingProgramsAreErrors) {
    Write("dhcp/dhclient.kv17486c.leases", CurrentDhclientLease("kv17486c", "198.18.0.103"));
    DhcpClients clients(paths);
    const LinkSnapshot link = Link(3, "kv17486c", {"198.18.0.103"});
    EXPECT_EQ(clients.Release(link), ERROR_NOT_SUPPORTED);  // no dhclient installed

    Program("dhclient", 1);
    EXPECT_EQ(clients.Release(link), ERROR_GEN_FAILURE);

    Program("dhclient", 0, "sleep 20");
    paths.commandTimeoutMs = 300;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(clients.Release(link), ERROR_TIMEOUT);
    // The program would sleep for 20 s, so returning within 5 s shows that the 300 ms limit ended
    // the wait and not the program's own exit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

// Whatever the interface is called, it reaches the client as one argument and no shell reads it.
TEST_F(DhcpClientsTest, InterfaceNameIsOneArgumentAndNeverAnOption) {
    // Holds a command separator, both forms of command substitution, quotes and a wildcard, but no
    // slash, so it can still be part of a file name. A shell that read it would create a file
    // called pwned, which is looked for below in two folders.
    const std::string name = "x;touch${IFS}pwned$(id)`id`'\"*";
    const std::string escaped = root.string() + "/dhcpcd/" + name + ".lease";
    fs::copy_file(fs::path(KESTRANO_NETINFO_DATA) / "dhcpcd.lease", escaped);
    Program("dhcpcd");
    DhcpClients clients(paths);
    EXPECT_EQ(clients.Release(Link(3, name, {"198.18.0.150"})), NO_ERROR);
    EXPECT_EQ(Calls(), Bin("dhcpcd") + "\n-k\n" + name + "\n.\n");
    EXPECT_FALSE(fs::exists(root / "bin" / "pwned"));
    EXPECT_FALSE(fs::exists("pwned"));

    // The link called -k gets a valid lease of its own, so the refusal comes from its name and not
    // from the lack of a client. Passed on, the name would be read as dhcpcd's release option.
    fs::copy_file(fs::path(KESTRANO_NETINFO_DATA) / "dhcpcd.lease", root / "dhcpcd" / "-k.lease");
    EXPECT_EQ(clients.Release(Link(4, "-k", {"198.18.0.150"})), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(clients.Renew(Link(4, "-k", {"198.18.0.150"})), ERROR_INVALID_PARAMETER);
    // The record is the same as after the first release, so neither refused call started a
    // program.
    EXPECT_EQ(Calls(), Bin("dhcpcd") + "\n-k\n" + name + "\n.\n");
}

}  // namespace
