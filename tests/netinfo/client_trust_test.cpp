// Release and renewal run as root act only on a client that root could have started: stand-in processes
// named like the clients, run as another user, from another program, in another namespace or for another
// link, and files that another user could have placed, are refused with the reason, and nothing is run,
// signalled or remembered for them. Root's own clients are found by pid file and by process alike.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/linux/dhcp/dhcp_clients.h"
#include "platform/linux/dhcp/dhcp_evidence.h"
#include "platform/linux/dhcp/remembered_client.h"
#include "tests/netinfo/dhcp_clients_fixture.h"

using namespace linuxnet;
using namespace dhcptest;

namespace {

constexpr uid_t kOtherUser = 65534;  // nobody: any user but root and us
constexpr DhcpClientKind kDhclient = DhcpClientKind::Dhclient;
constexpr DhcpClientKind kDhcpcd = DhcpClientKind::Dhcpcd;
constexpr DhcpClientKind kUdhcpc = DhcpClientKind::Udhcpc;
// Each test process its own link name: tests side by side run stand-ins in the same namespace, and a
// process for another test's link is none of this one's business.
const std::string kLink = "kt" + std::to_string(getpid() % 10000000);
const std::string kOtherLink = kLink + "o";

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
        text.replace(at, from.size(), to);
    }
    return text;
}

class ClientTrustTest : public DhcpClientsTest {
  protected:
    void SetUp() override {
        DhcpClientsTest::SetUp();
        if (IsSkipped() || geteuid() != 0) {
            GTEST_SKIP() << "runs stand-in clients as another user: needs root";
        }
        for (const char* name : {"dhclient", "dhcpcd", "udhcpc"}) {
            InstallIdle(fs::path("sbin") / name);
            InstallIdle(fs::path("elsewhere") / name);
            Program(name);
        }
        paths.clientProgramFolders = {(root / "sbin").string()};
        paths.commandTimeoutMs = 400;
        fs::create_directories(root / "user");
        ASSERT_EQ(chown((root / "user").c_str(), kOtherUser, kOtherUser), 0);
        fs::create_directories(root / "own");
    }

    // @ROOT stands for the test's folder, @LINK for the link, @OTHER for another link.
    std::string Expand(const std::string& text) {
        return Replaced(Replaced(Replaced(text, "@ROOT", root.string()), "@OTHER", kOtherLink), "@LINK",
                        kLink);
    }
    std::vector<std::string> Expand(const std::vector<std::string>& words) {
        std::vector<std::string> expanded;
        for (const std::string& word : words) {
            expanded.push_back(Expand(word));
        }
        return expanded;
    }
    void WritePid(const fs::path& pidFile, pid_t pid) { Write(pidFile, std::to_string(pid) + "\n"); }

    // Release and renewal both fail with refusal, and nothing was run, signalled or remembered.
    void ExpectRefusedAndNothingDone(const LinkSnapshot& link, const std::string& refusal) {
        DhcpClients clients(paths);
        EXPECT_NE(clients.Release(link), NO_ERROR);
        EXPECT_EQ(clients.ErrorText(), refusal);
        EXPECT_NE(clients.Renew(link), NO_ERROR);
        EXPECT_EQ(clients.ErrorText(), refusal);
        EXPECT_EQ(Calls(), "");
        EXPECT_EQ(Signals(), "");
        EXPECT_FALSE(Remembered(kLink));
    }
};

// What a running client of each kind looks like: where its pid file is, how its command line names a
// link, its lease, and what a trusted one is asked to release.
struct ClientShape {
    DhcpClientKind kind;
    const char* program;
    std::string pidFile;  // under the root; Expand it
    std::vector<std::string> argv;
    const char* noManagerPrefix;  // a client without a lease of its own is no manager once refused
};

ClientShape ShapeOf(DhcpClientKind kind, const std::string& link) {
    switch (kind) {
        case DhcpClientKind::Dhclient:
            return {kind,
                    "dhclient",
                    "run/dhclient.@LINK.pid",
                    {"dhclient", "-pf", "@ROOT/run/dhclient.@LINK.pid", "-lf",
                     "@ROOT/dhcp/dhclient.@LINK.leases", link},
                    ""};
        case DhcpClientKind::Dhcpcd:
            return {kind, "dhcpcd", "dhcpcd-run/@LINK-4.pid", {"dhcpcd: " + link + " [ip4]"}, ""};
        default:
            break;
    }
    return {kind,
            "udhcpc",
            "run/udhcpc.@LINK.pid",
            {"udhcpc", "-i", link, "-p", "@ROOT/run/udhcpc.@LINK.pid"},
            "no DHCP client manages @LINK; "};
}

struct TrustCase {
    const char* name;
    DhcpClientKind kind;
    const char* refusal;  // "" for a client that is trusted; @PIDFILE is its pid file
    uid_t user = 0;
    const char* folder = "sbin";  // where the process's program is
    bool ownNamespace = false;
    const char* servesLink = "@LINK";
    uid_t pidFileOwner = 0;
    bool pidFileOpen = false;  // mode 0666
};

class ClientTrustTableTest : public ClientTrustTest, public ::testing::WithParamInterface<TrustCase> {};

TEST_P(ClientTrustTableTest, OnlyRootsInstalledClientForTheLinkIsAskedOrSignalled) {
    const TrustCase& c = GetParam();
    const ClientShape shape = ShapeOf(c.kind, Expand(c.servesLink));
    const std::string pidFile = Expand(shape.pidFile);
    // A current lease of its own, as the client left it: a refused client still holds it.
    if (c.kind == kDhclient) {
        Write(Expand("dhcp/dhclient.@LINK.leases"), CurrentDhclientLease(kLink.c_str(), "198.18.0.103"));
    } else if (c.kind == kDhcpcd) {
        CopySample("dhcpcd.lease", Expand("dhcpcd/@LINK.lease"));  // 198.18.0.150, obtained now
    }
    const pid_t pid =
        StartIdle(fs::path(c.folder) / shape.program, Expand(shape.argv), c.user, c.ownNamespace);
    WritePid(pidFile, pid);
    ASSERT_EQ(chown((root / pidFile).c_str(), c.pidFileOwner, c.pidFileOwner), 0);
    if (c.pidFileOpen) {
        fs::permissions(root / pidFile, fs::perms::others_write | fs::perms::group_write,
                        fs::perm_options::add);
    }
    const LinkSnapshot link = Link(3, kLink, {"198.18.0.103", "198.18.0.150"});
    if (*c.refusal == '\0') {
        DhcpClients clients(paths);
        clients.Release(link);
        EXPECT_EQ(Calls() + Signals(),
                  c.kind == DhcpClientKind::Dhclient
                      ? Expand("@ROOT/bin/dhclient\n-r\n-pf\n@ROOT/run/dhclient.@LINK.pid\n"
                               "-lf\n@ROOT/dhcp/dhclient.@LINK.leases\n@LINK\n.\n")
                  : c.kind == DhcpClientKind::Dhcpcd ? Expand("@ROOT/bin/dhcpcd\n-4\n-k\n@LINK\n.\n")
                                                     : "USR2\n")
            << clients.ErrorText();
        return;
    }
    ExpectRefusedAndNothingDone(link, Expand(shape.noManagerPrefix) +
                                          Replaced(Expand(c.refusal), "@PIDFILE", (root / pidFile).string()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClientTrustTableTest,
    ::testing::Values(
        TrustCase{"DhclientOfRoot", kDhclient, ""},
        TrustCase{"DhclientOfAnotherUser", kDhclient,
                  "the dhclient named by @PIDFILE runs as uid 65534; not used", kOtherUser},
        TrustCase{"DhclientNotInstalled", kDhclient,
                  "the dhclient named by @PIDFILE runs @ROOT/elsewhere/dhclient, not the installed dhclient; "
                  "not used",
                  0, "elsewhere"},
        TrustCase{"DhclientInAnotherNamespace", kDhclient,
                  "the dhclient named by @PIDFILE runs in another network namespace; not used", 0, "sbin",
                  true},
        TrustCase{"DhclientOfAnotherLink", kDhclient,
                  "the dhclient named by @PIDFILE has a command line that does not name @LINK; not used", 0,
                  "sbin", false, "@OTHER"},
        // A pid file another user could write names whatever that user likes: here a process of root's.
        TrustCase{"DhclientPidFileOfAnotherUser", kDhclient,
                  "the pid file @PIDFILE is owned by uid 65534; not used", 0, "sbin", false, "@OTHER",
                  kOtherUser},
        TrustCase{"DhclientPidFileOpenToAll", kDhclient,
                  "the pid file @PIDFILE is writable by others; not used", 0, "sbin", false, "@OTHER", 0,
                  true},
        TrustCase{"DhcpcdOfRoot", kDhcpcd, ""},
        TrustCase{"DhcpcdOfAnotherUser", kDhcpcd, "the dhcpcd named by @PIDFILE runs as uid 65534; not used",
                  kOtherUser},
        TrustCase{
            "DhcpcdNotInstalled", kDhcpcd,
            "the dhcpcd named by @PIDFILE runs @ROOT/elsewhere/dhcpcd, not the installed dhcpcd; not used", 0,
            "elsewhere"},
        // dhcpcd's helper processes carry the link in their title too, but are not the client.
        TrustCase{"DhcpcdHelperProcess", kDhcpcd,
                  "the dhcpcd named by @PIDFILE has a command line that does not name @LINK; not used", 0,
                  "sbin", false, "[privileged proxy] @LINK"},
        TrustCase{"UdhcpcOfRoot", kUdhcpc, ""},
        TrustCase{"UdhcpcOfAnotherUser", kUdhcpc, "the udhcpc named by @PIDFILE runs as uid 65534; not used",
                  kOtherUser},
        TrustCase{"UdhcpcOfAnotherLink", kUdhcpc,
                  "the udhcpc named by @PIDFILE has a command line that does not name @LINK; not used", 0,
                  "sbin", false, "@OTHER"},
        TrustCase{"UdhcpcPidFileOpenToAll", kUdhcpc, "the pid file @PIDFILE is writable by others; not used",
                  0, "sbin", false, "@OTHER", 0, true}),
    [](const auto& row) { return std::string(row.param.name); });

// dhcpcd drops to its own account after start: that account's dhcpcd is the client.
TEST_F(ClientTrustTest, DhcpcdRunningAsItsOwnAccountIsTrusted) {
    const passwd* account = getpwnam("dhcpcd");
    if (!account) {
        GTEST_SKIP() << "no dhcpcd account on this machine";
    }
    const pid_t pid = StartIdle("sbin/dhcpcd", {Expand("dhcpcd: @LINK [ip4]")}, account->pw_uid);
    WritePid(Expand("dhcpcd-run/@LINK-4.pid"), pid);
    DhcpClients clients(paths);
    EXPECT_EQ(clients.Release(Link(3, kLink, {"198.18.0.150"})), NO_ERROR) << clients.ErrorText();
    EXPECT_EQ(Calls(), Expand("@ROOT/bin/dhcpcd\n-4\n-k\n@LINK\n.\n"));
}

struct PathCase {
    const char* name;
    std::vector<std::string> arguments;  // besides the pid and lease files and the link
    const char* refusal;                 // "" when the files may be passed on
};

class ClientPathTest : public ClientTrustTest, public ::testing::WithParamInterface<PathCase> {};

// A trusted dhclient's own files are passed on only where no one but root could have chosen them.
TEST_P(ClientPathTest, FilesAmongTheArgumentsAreRootsAlone) {
    const PathCase& c = GetParam();
    Write("own/script.sh", "#!/bin/sh\n");
    Write("own/group.conf", "");
    fs::permissions(root / "own/group.conf", fs::perms::group_write, fs::perm_options::add);
    fs::create_directory_symlink(root / "user", root / "own/into-user");
    fs::create_symlink(root / "own/script.sh", root / "own/users-link");
    ASSERT_EQ(lchown((root / "own/users-link").c_str(), kOtherUser, kOtherUser), 0);
    fs::create_directories(root / "open");
    fs::permissions(root / "open", fs::perms::all);
    std::vector<std::string> argv = {"dhclient", "-pf", "@ROOT/run/dhclient.@LINK.pid", "-lf",
                                     "@ROOT/dhcp/dhclient.@LINK.leases"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    argv.push_back(kLink);
    WritePid(Expand("run/dhclient.@LINK.pid"), StartIdle("sbin/dhclient", Expand(argv)));
    const LinkSnapshot link = Link(3, kLink, {"198.18.0.103"});
    if (*c.refusal == '\0') {
        DhcpClients clients(paths);
        EXPECT_EQ(clients.Release(link), NO_ERROR) << clients.ErrorText();
        EXPECT_NE(Calls(), "");
        return;
    }
    ExpectRefusedAndNothingDone(link, Expand(c.refusal));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClientPathTest,
    ::testing::Values(
        PathCase{"RootsOwnFiles", {"-sf", "@ROOT/own/script.sh", "-cf", "@ROOT/own/missing.conf"}, ""},
        PathCase{"ScriptInAUsersFolder",
                 {"-sf", "@ROOT/user/evil.sh"},
                 "the dhclient of @LINK names -sf @ROOT/user/evil.sh, and @ROOT/user is owned by uid "
                 "65534; not "
                 "used"},
        PathCase{"LinkIntoAUsersFolder",
                 {"-lf", "@ROOT/own/into-user/leases"},
                 "the dhclient of @LINK names -lf @ROOT/own/into-user/leases, and @ROOT/user is owned by uid "
                 "65534; not used"},
        PathCase{
            "LinkOfAnotherUser",
            {"-sf", "@ROOT/own/users-link"},
            "the dhclient of @LINK names -sf @ROOT/own/users-link, and @ROOT/own/users-link is a symbolic "
            "link that is owned by uid 65534; not used"},
        PathCase{
            "FolderOpenToAll",
            {"-cf", "@ROOT/open/x.conf"},
            "the dhclient of @LINK names -cf @ROOT/open/x.conf, and @ROOT/open is writable by others; not "
            "used"},
        PathCase{
            "PidFileInTmp",
            {"-pf", "/tmp/kestrano-dhclient.pid"},
            "the dhclient of @LINK names -pf /tmp/kestrano-dhclient.pid, and /tmp is writable by others; "
            "not used"},
        PathCase{"FileWritableByItsGroup",
                 {"-cf", "@ROOT/own/group.conf"},
                 "the dhclient of @LINK names -cf @ROOT/own/group.conf, and @ROOT/own/group.conf is "
                 "writable by "
                 "its group; not used"},
        PathCase{"RelativePath",
                 {"-df", "duid.leases"},
                 "the dhclient of @LINK names -df duid.leases, and \"duid.leases\" is not an absolute "
                 "path; not "
                 "used"},
        PathCase{"UnknownOption",
                 {"-Z", "@ROOT/user/evil"},
                 "the dhclient of @LINK has the option -Z, which kestrano does not pass on to dhclient; "
                 "not used"}),
    [](const auto& row) { return std::string(row.param.name); });

// A dhclient started with its own pid, lease and script files is found by its process and asked with
// those files; its renewal stops and starts that client, and it alone.
TEST_F(ClientTrustTest, DhclientIsFoundByItsProcessWithItsOwnFiles) {
    Write("own/script.sh", "#!/bin/sh\n");
    const std::vector<std::string> arguments =
        Expand(std::vector<std::string>{"-4", "-pf", "@ROOT/own/custom.pid", "-lf", "@ROOT/own/custom.leases",
                                        "-sf", "@ROOT/own/script.sh", kLink});
    std::vector<std::string> argv = {"dhclient", "-d"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    WritePid("own/custom.pid", StartIdle("sbin/dhclient", argv));
    DhcpClients clients(paths);
    const LinkSnapshot link = Link(3, kLink, {"198.18.0.103"});
    ASSERT_EQ(clients.Release(link), NO_ERROR) << clients.ErrorText();
    std::string command = Bin("dhclient") + "\n-r\n";
    for (const std::string& argument : arguments) {
        command += argument + "\n";
    }
    EXPECT_EQ(Calls(), command + ".\n");
    std::string refusal;
    const auto remembered = ClientMemory(paths.stateFolder).Recall(3, kLink, &refusal);
    ASSERT_TRUE(remembered.has_value()) << refusal;
    EXPECT_EQ(remembered->arguments, arguments);

    fs::remove(root / "calls.log");
    EXPECT_EQ(DhcpClients(paths).Renew(link), ERROR_TIMEOUT);  // the stand-in writes no lease
    EXPECT_EQ(Calls(),
              Replaced(command, "\n-r\n", "\n-x\n") + ".\n" + Replaced(command, "\n-r\n", "\n-nw\n") + ".\n");
    EXPECT_EQ(Signals(), "");
}

TEST_F(ClientTrustTest, UdhcpcIsFoundByItsProcessWithoutAPidFile) {
    StartIdle("sbin/udhcpc", {"udhcpc", "-f", "-i", kLink});
    DhcpClients clients(paths);
    EXPECT_EQ(clients.Release(Link(3, kLink, {"198.18.0.5"})), ERROR_TIMEOUT);  // the address never goes
    EXPECT_EQ(Signals(), "USR2\n");
}

// The pid file that dhclient -r would kill by names a process of root's that is no dhclient: refused.
TEST_F(ClientTrustTest, PidFileOfATrustedClientNamingAnotherProcessIsRefused) {
    const pid_t victim = StartIdle("elsewhere/dhclient", {"victim"});
    StartIdle("sbin/dhclient",
              Expand(std::vector<std::string>{"dhclient", "-pf", "@ROOT/own/custom.pid", kLink}));
    WritePid("own/custom.pid", victim);
    DhcpClients clients(paths);
    EXPECT_EQ(clients.Release(Link(3, kLink, {"198.18.0.103"})), ERROR_ACCESS_DENIED);
    EXPECT_EQ(clients.ErrorText(),
              Expand("the dhclient named by @ROOT/own/custom.pid runs @ROOT/elsewhere/dhclient, "
                     "not the installed dhclient; not used"));
    EXPECT_EQ(Calls(), "");
    EXPECT_EQ(Signals(), "");
}

struct RecordFolderCase {
    const char* name;
    const char* refusal;
};

class RecordFolderTest : public ClientTrustTest, public ::testing::WithParamInterface<RecordFolderCase> {};

// The remembered record becomes a command's arguments: a folder that is a symbolic link, open to others
// or another user's is refused at renewal, as it is at release.
TEST_P(RecordFolderTest, RefusedAtRenewal) {
    const std::string kind = GetParam().name;
    const fs::path real = root / "real-state";
    ASSERT_TRUE(ClientMemory(real.string()).Remember(3, kLink, {DhcpClientKind::Dhcpcd, {kLink}}));
    paths.stateFolder = real.string();
    if (kind == "SymbolicLink") {
        fs::create_directory_symlink(real, root / "state");
        paths.stateFolder = (root / "state").string();
    } else if (kind == "OpenToAll") {
        fs::permissions(real, fs::perms::all);
    } else if (kind == "OfAnotherUser") {
        ASSERT_EQ(chown(real.c_str(), kOtherUser, kOtherUser), 0);
    } else if (kind == "ReadableByOthers") {
        fs::permissions(real, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
    }
    DhcpClients clients(paths);
    EXPECT_EQ(clients.Renew(Link(3, kLink, {})), ERROR_ACCESS_DENIED);
    EXPECT_EQ(clients.ErrorText(), Expand(GetParam().refusal));
    EXPECT_EQ(Calls(), "");
    EXPECT_FALSE(ClientMemory(paths.stateFolder).Remember(3, kLink, {DhcpClientKind::Dhcpcd, {kLink}}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordFolderTest,
    ::testing::Values(
        RecordFolderCase{"SymbolicLink",
                         "the remembered client record in @ROOT/state is a symbolic link; not used"},
        RecordFolderCase{"OpenToAll",
                         "the remembered client record in @ROOT/real-state is writable by others; not used"},
        RecordFolderCase{"OfAnotherUser",
                         "the remembered client record in @ROOT/real-state is owned by uid 65534; not used"},
        RecordFolderCase{
            "ReadableByOthers",
            "the remembered client record in @ROOT/real-state has mode 0744, not 0700; not used"}),
    [](const auto& row) { return std::string(row.param.name); });

// What a record holds is checked again at renewal: a file another user could have placed since is no
// argument.
TEST_F(ClientTrustTest, RecalledArgumentsAreCheckedAgain) {
    Write("own/script.sh", "#!/bin/sh\n");
    const std::vector<std::string> arguments =
        Expand(std::vector<std::string>{"-sf", "@ROOT/own/script.sh", kLink});
    ASSERT_TRUE(ClientMemory(paths.stateFolder).Remember(3, kLink, {DhcpClientKind::Dhclient, arguments}));
    ASSERT_EQ(chown((root / "own").c_str(), kOtherUser, kOtherUser), 0);
    DhcpClients clients(paths);
    EXPECT_EQ(clients.Renew(Link(3, kLink, {})), ERROR_ACCESS_DENIED);
    EXPECT_EQ(clients.ErrorText(),
              Expand("the remembered client record @ROOT/state/dhcp-client.@LINK names -sf "
                     "@ROOT/own/script.sh, and @ROOT/own is owned by uid 65534; not used"));
    EXPECT_EQ(Calls(), "");
}

struct NamingCase {
    const char* name;
    const char* file;  // under the root; Expand it
    enum { OpenPidFile, RunningDhclient, DhclientLease, Sample } content;
    const char* sample = "";
};

class FileNamingTest : public ClientTrustTest, public ::testing::WithParamInterface<NamingCase> {};

// Every file by which a client is found for a link makes that link a candidate's, and no other link, be
// its name the link's with one more letter.
TEST_P(FileNamingTest, EachFileOfAClientNamesItsLinkAlone) {
    const NamingCase& c = GetParam();
    const std::string file = Expand(c.file);
    switch (c.content) {
        case NamingCase::OpenPidFile:  // refused, and so a candidate whose refusal is told
            WritePid(file, getpid());
            fs::permissions(root / file, fs::perms::others_write, fs::perm_options::add);
            break;
        case NamingCase::RunningDhclient:
            WritePid(file, StartIdle("sbin/dhclient", Expand(std::vector<std::string>{"dhclient", "@LINK"})));
            break;
        case NamingCase::DhclientLease:
            Write(file, CurrentDhclientLease(kLink.c_str(), "198.18.0.103"));
            break;
        case NamingCase::Sample:
            CopySample(c.sample, file);
            break;
    }
    const DhcpEvidence evidence(paths);
    EXPECT_FALSE(evidence.Candidates(Link(7, kLink, {"198.18.0.103"})).empty());
    EXPECT_TRUE(evidence.Candidates(Link(8, kOtherLink, {"198.18.0.103"})).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileNamingTest,
    ::testing::Values(
        NamingCase{"DhclientPidFile", "run/dhclient.@LINK.pid", NamingCase::OpenPidFile},
        NamingCase{"UdhcpcPidFile", "run/udhcpc.@LINK.pid", NamingCase::OpenPidFile},
        NamingCase{"DhcpcdPidFile", "dhcpcd-run/@LINK.pid", NamingCase::OpenPidFile},
        NamingCase{"DhcpcdIpv4PidFile", "dhcpcd-run/@LINK-4.pid", NamingCase::OpenPidFile},
        NamingCase{"NetworkManagersDhclient", "nm-run/dhclient-@LINK.pid", NamingCase::RunningDhclient},
        NamingCase{"DhclientLease", "dhcp/dhclient.@LINK.leases", NamingCase::DhclientLease},
        NamingCase{"DhclientDefaultLeases", "dhcp/dhclient.leases", NamingCase::DhclientLease},
        NamingCase{"DhcpcdLease", "dhcpcd/@LINK.lease", NamingCase::Sample, "dhcpcd.lease"},
        NamingCase{"NetworkManagerDhclientLease",
                   "nm/dhclient-0b8c6b5e-8d4d-4a8e-9a0c-3f4b2d1e0f11-@LINK.lease", NamingCase::DhclientLease},
        NamingCase{"NetworkManagerInternalLease",
                   "nm/internal-0b8c6b5e-8d4d-4a8e-9a0c-3f4b2d1e0f11-@LINK.lease", NamingCase::Sample,
                   "nm-internal.lease"},
        NamingCase{"NetworkdState", "netif/links/7", NamingCase::Sample, "networkd-link-3"},
        NamingCase{"NetworkdLease", "netif/leases/7", NamingCase::Sample, "networkd-lease-3"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
