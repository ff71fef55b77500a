// Which client manages a link and what its lease tells, from lease folders laid out by the test; and the
// commands each client is given, through stand-in programs that record their arguments.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/linux/dhcp_clients.h"
#include "platform/linux/text_file.h"

using namespace linuxnet;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kDuringLease = 1797914520;  // 2026-12-22 04:42:00 UTC, inside the recorded leases

std::uint32_t Ip(const char* text) {
    std::uint32_t value = 0;
    EXPECT_TRUE(ParseDottedQuad(text, &value)) << text;
    return value;
}

LinkSnapshot Link(int index, const std::string& name, std::vector<const char*> addresses,
                  std::uint32_t lifetime = kForeverLifetime) {
    LinkSnapshot link;
    link.index = index;
    link.name = name;
    for (const char* address : addresses) {
        link.addresses.push_back({Ip(address), 24, lifetime});
    }
    return link;
}

class DhcpClientsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/kestrano-dhcp-clients.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        for (const char* folder :
             {"bin", "run", "dhcp", "dhcpcd", "dhcpcd-run", "netif/leases", "netif/links", "nm", "nm-run"}) {
            fs::create_directories(root / folder);
        }
        paths.programFolders = {(root / "bin").string()};
        paths.runFolder = (root / "run").string();
        paths.dhclientLeaseFolder = (root / "dhcp").string();
        paths.dhcpcdLeaseFolder = (root / "dhcpcd").string();
        paths.dhcpcdRunFolder = (root / "dhcpcd-run").string();
        paths.networkdFolder = (root / "netif").string();
        paths.networkManagerLeaseFolder = (root / "nm").string();
        paths.networkManagerRunFolder = (root / "nm-run").string();
        paths.commandTimeoutMs = 2000;
    }
    void TearDown() override { fs::remove_all(root); }

    void CopySample(const char* sample, const fs::path& to) {
        fs::copy_file(fs::path(KESTRANO_NETINFO_DATA) / sample, root / to,
                      fs::copy_options::overwrite_existing);
    }
    void Write(const fs::path& to, const std::string& text) { std::ofstream(root / to) << text; }

    // A stand-in program: appends one line per argument (its own path first) to calls.log, then exits.
    void Program(const char* name, int status = 0, const char* extra = "") {
        const fs::path path = root / "bin" / name;
        std::ofstream(path) << "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done >> '"
                            << (root / "calls.log").string() << "'\necho . >> '"
                            << (root / "calls.log").string() << "'\n"
                            << extra << "\nexit " << status << "\n";
        fs::permissions(path, fs::perms::owner_all);
    }
    std::string Calls() {
        std::string text;
        ReadTextFile((root / "calls.log").string(), &text);
        return text;
    }
    std::string Bin(const char* name) { return (root / "bin" / name).string(); }

    fs::path root;
    LinuxSystemPaths paths;
};

TEST_F(DhcpClientsTest, DhclientLeaseCountsWhileItLastsAndItsAddressIsOnTheLink) {
    CopySample("dhclient-bound.leases", "dhcp/dhclient.kv17486c.leases");
    DhcpClients clients(paths);
    const DhcpFacts bound = clients.ReadFacts(Link(2, "kv17486c", {"198.18.0.103"}), kDuringLease);
    EXPECT_TRUE(bound.enabled);
    EXPECT_EQ(bound.server, "198.18.0.1");
    EXPECT_EQ(bound.expires, 1797914669);
    EXPECT_EQ(bound.obtained, 1797914669 - 120);
    EXPECT_EQ(bound.winsServers, (std::vector<std::string>{"198.18.0.44"}));

    EXPECT_FALSE(clients.ReadFacts(Link(2, "kv17486c", {"198.18.0.104"}), kDuringLease).enabled);
    EXPECT_FALSE(clients.ReadFacts(Link(2, "kv17486c", {}), kDuringLease).enabled);
    EXPECT_FALSE(clients.ReadFacts(Link(2, "kv17486c", {"198.18.0.103"}), 1797914669).enabled);  // expired
    EXPECT_FALSE(clients.ReadFacts(Link(3, "kv17486d", {"198.18.0.103"}), kDuringLease).enabled);
}

TEST_F(DhcpClientsTest, ReleasedDhclientLeaseIsStatic) {
    CopySample("dhclient-released.leases", "dhcp/dhclient.kv17486c.leases");
    DhcpClients clients(paths);
    const DhcpFacts facts = clients.ReadFacts(Link(2, "kv17486c", {"198.18.0.103"}), 1797914551);
    EXPECT_FALSE(facts.enabled);
    EXPECT_TRUE(facts.server.empty());
    EXPECT_EQ(facts.expires, 0);
}

TEST_F(DhcpClientsTest, DefaultDhclientLeaseFileWithSeveralInterfaces) {
    CopySample("dhclient-several.leases", "dhcp/dhclient.leases");
    DhcpClients clients(paths);
    const DhcpFacts facts = clients.ReadFacts(Link(3, "kv17486d", {"198.18.2.100"}), kDuringLease);
    EXPECT_TRUE(facts.enabled);
    EXPECT_EQ(facts.server, "198.18.2.1");
    EXPECT_EQ(facts.winsServers, (std::vector<std::string>{"198.18.2.44", "198.18.2.45"}));
}

TEST_F(DhcpClientsTest, DhcpcdLeaseIsObtainedWhenTheFileWasWritten) {
    CopySample("dhcpcd.lease", "dhcpcd/kv17178c.lease");
    const utimbuf times{1797914523, 1797914523};
    ASSERT_EQ(utime((root / "dhcpcd/kv17178c.lease").c_str(), &times), 0);
    DhcpClients clients(paths);
    const DhcpFacts facts = clients.ReadFacts(Link(2, "kv17178c", {"198.18.0.150"}), 1797914530);
    EXPECT_TRUE(facts.enabled);
    EXPECT_EQ(facts.server, "198.18.0.1");
    EXPECT_EQ(facts.obtained, 1797914523);
    EXPECT_EQ(facts.expires, 1797914523 + 120);
    EXPECT_EQ(facts.winsServers, (std::vector<std::string>{"198.18.0.44"}));
    EXPECT_FALSE(clients.ReadFacts(Link(2, "kv17178c", {"198.18.0.150"}), 1797914523 + 120).enabled);
}

TEST_F(DhcpClientsTest, NetworkdLeaseTakesItsExpiryFromTheAddressLifetime) {
    CopySample("networkd-lease-3", "netif/leases/3");
    CopySample("networkd-link-3", "netif/links/3");
    DhcpClients clients(paths);
    const DhcpFacts facts = clients.ReadFacts(Link(3, "eth0", {"198.18.0.120"}, 100), kDuringLease);
    EXPECT_TRUE(facts.enabled);
    EXPECT_EQ(facts.server, "198.18.0.1");
    EXPECT_EQ(facts.expires, kDuringLease + 100);
    EXPECT_EQ(facts.obtained, kDuringLease + 100 - 120);
    EXPECT_TRUE(facts.winsServers.empty());
    EXPECT_FALSE(clients.ReadFacts(Link(4, "eth0", {"198.18.0.120"}, 100), kDuringLease).enabled);
}

TEST_F(DhcpClientsTest, NetworkManagerInternalLeaseAsksNmcliForTheOptions) {
    CopySample("nm-internal.lease", "nm/internal-0b8c6b5e-8d4d-4a8e-9a0c-3f4b2d1e0f11-eth0.lease");
    DhcpClients clients(paths);
    const DhcpFacts withoutNmcli = clients.ReadFacts(Link(2, "eth0", {"198.18.0.122"}, 90), kDuringLease);
    EXPECT_TRUE(withoutNmcli.enabled);
    EXPECT_EQ(withoutNmcli.expires, kDuringLease + 90);
    EXPECT_TRUE(withoutNmcli.server.empty());

    const std::string options = (fs::path(KESTRANO_NETINFO_DATA) / "nmcli-dhcp4.txt").string();
    Program("nmcli", 0, ("cat '" + options + "'").c_str());
    const DhcpFacts facts = clients.ReadFacts(Link(2, "eth0", {"198.18.0.122"}, 90), kDuringLease);
    EXPECT_TRUE(facts.enabled);
    EXPECT_EQ(facts.server, "198.18.0.1");
    EXPECT_EQ(facts.expires, 1797914700);
    EXPECT_EQ(facts.winsServers, (std::vector<std::string>{"198.18.0.44", "198.18.0.45"}));
    EXPECT_EQ(Calls(), Bin("nmcli") + "\n-t\n-f\nDHCP4\ndevice\nshow\neth0\n.\n");
    // Another interface's lease file is not this one's.
    EXPECT_FALSE(clients.ReadFacts(Link(3, "th0", {"198.18.0.122"}), kDuringLease).enabled);
}

TEST_F(DhcpClientsTest, NoClientMeansStaticAndNoOperation) {
    DhcpClients clients(paths);
    const LinkSnapshot link = Link(2, "eth9", {"198.18.0.5"});
    EXPECT_FALSE(clients.ReadFacts(link, kDuringLease).enabled);
    EXPECT_EQ(clients.Release(link), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(clients.Renew(link), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(Calls(), "");
}

struct CommandCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // sample -> place under the root
    bool release;
    DWORD result;
    std::vector<std::string> argv;  // after the program's path; "." ends each command; @ROOT is the root
};

class ClientCommandTest : public DhcpClientsTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(ClientCommandTest, EachClientIsAskedWithItsOwnCommand) {
    const CommandCase& c = GetParam();
    for (const auto& [sample, place] : c.files) {
        if (sample.empty()) {
            Write(place, "");
        } else {
            CopySample(sample.c_str(), place);
        }
    }
    for (const char* program : {"dhclient", "dhcpcd", "nmcli", "networkctl"}) {
        Program(program);
    }
    DhcpClients clients(paths);
    const LinkSnapshot link = Link(3, "kv17486c", {"198.18.0.103"});
    EXPECT_EQ(c.release ? clients.Release(link) : clients.Renew(link), c.result);
    std::string expected;
    for (std::string arg : c.argv) {
        for (size_t at; (at = arg.find("@ROOT")) != std::string::npos;) {
            arg.replace(at, 5, root.string());
        }
        expected += arg + "\n";
    }
    EXPECT_EQ(Calls(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClientCommandTest,
    ::testing::Values(
        CommandCase{"DhclientRelease",
                    {{"dhclient-bound.leases", "dhcp/dhclient.kv17486c.leases"}},
                    true,
                    NO_ERROR,
                    {"@ROOT/bin/dhclient", "-r", "-pf", "@ROOT/run/dhclient.kv17486c.pid", "-lf",
                     "@ROOT/dhcp/dhclient.kv17486c.leases", "kv17486c", "."}},
        // Not running: renewal starts it with the same files.
        CommandCase{"DhclientRenewStartsIt",
                    {{"dhclient-released.leases", "dhcp/dhclient.kv17486c.leases"}},
                    false,
                    NO_ERROR,
                    {"@ROOT/bin/dhclient", "-pf", "@ROOT/run/dhclient.kv17486c.pid", "-lf",
                     "@ROOT/dhcp/dhclient.kv17486c.leases", "kv17486c", "."}},
        CommandCase{"DefaultDhclientRelease",
                    {{"dhclient-several.leases", "dhcp/dhclient.leases"}},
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
                    NO_ERROR,
                    {"@ROOT/bin/dhcpcd", "-w", "-n", "kv17486c", "."}},
        CommandCase{
            "NetworkManagerRelease",
            {{"nm-internal.lease", "nm/internal-0b8c6b5e-8d4d-4a8e-9a0c-3f4b2d1e0f11-kv17486c.lease"}},
            true,
            NO_ERROR,
            {"@ROOT/bin/nmcli", "device", "disconnect", "kv17486c", "."}},
        CommandCase{
            "NetworkManagerRenew",
            {{"dhclient-bound.leases", "nm/dhclient-0b8c6b5e-8d4d-4a8e-9a0c-3f4b2d1e0f11-kv17486c.lease"}},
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

TEST_F(DhcpClientsTest, FailingHangingAndMissingProgramsAreErrors) {
    CopySample("dhclient-bound.leases", "dhcp/dhclient.kv17486c.leases");
    DhcpClients clients(paths);
    const LinkSnapshot link = Link(3, "kv17486c", {"198.18.0.103"});
    EXPECT_EQ(clients.Release(link), ERROR_NOT_SUPPORTED);  // no dhclient installed

    Program("dhclient", 1);
    EXPECT_EQ(clients.Release(link), ERROR_GEN_FAILURE);

    Program("dhclient", 0, "sleep 20");
    paths.commandTimeoutMs = 300;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(clients.Release(link), ERROR_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

// Whatever the interface is called, it reaches the client as one argument and no shell reads it.
TEST_F(DhcpClientsTest, InterfaceNameIsOneArgumentAndNeverAnOption) {
    const std::string name = "x;touch${IFS}pwned$(id)`id`'\"*";
    const std::string escaped = root.string() + "/dhcpcd/" + name + ".lease";
    fs::copy_file(fs::path(KESTRANO_NETINFO_DATA) / "dhcpcd.lease", escaped);
    Program("dhcpcd");
    DhcpClients clients(paths);
    EXPECT_EQ(clients.Release(Link(3, name, {"198.18.0.150"})), NO_ERROR);
    EXPECT_EQ(Calls(), Bin("dhcpcd") + "\n-k\n" + name + "\n.\n");
    EXPECT_FALSE(fs::exists(root / "bin" / "pwned"));
    EXPECT_FALSE(fs::exists("pwned"));

    fs::copy_file(fs::path(KESTRANO_NETINFO_DATA) / "dhcpcd.lease", root / "dhcpcd" / "-k.lease");
    EXPECT_EQ(clients.Release(Link(4, "-k", {"198.18.0.150"})), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(clients.Renew(Link(4, "-k", {"198.18.0.150"})), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Calls(), Bin("dhcpcd") + "\n-k\n" + name + "\n.\n");
}

}  // namespace
