// kestrano-cli mx and adapters in the IPv6 test network: dnsmasq asked over IPv6 (a unique local and a
// link-local server, UDP and the TCP retry of a truncated reply), the servers of both families in
// resolv.conf's order, and the adapters' JSON read back beside `ip -j addr` of the same namespace.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "tests/support/demo_network.h"
#include "tests/testnet/ipv6_test_network.h"

namespace {

using Plan = Ipv6TestNetworkPlan;

std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// What a Python program prints over JSON texts given as sys.argv[1:], each parsed into v[0], v[1], ...
std::string Python(const std::string& program, const std::vector<std::string>& jsons) {
    std::vector<std::string> argv = {
        "/usr/bin/python3", "-c", "import json, sys\nv = [json.loads(a) for a in sys.argv[1:]]\n" + program};
    argv.insert(argv.end(), jsons.begin(), jsons.end());
    const ProgramRun run = RunProgram(argv);
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
}

std::vector<std::string> Records() {
    std::vector<std::string> records = {"--mx-host=kestrano.test,mx1.kestrano.test,10",
                                        "--mx-host=kestrano.test,mx2.kestrano.test,20",
                                        "--mx-host=kestrano.test,mx3.kestrano.test,30"};
    // Forty: over UDP without EDNS the reply is truncated, over TCP it holds them all.
    for (int i = 0; i < 40; ++i) {
        records.push_back("--mx-host=many.kestrano.test,x" + std::to_string(i) + ".kestrano.test," +
                          std::to_string(100 + i));
    }
    return records;
}

class CliIpv6Test : public testing::Test {
  protected:
    void SetUp() override {
        if (!Ipv6TestNetwork::Available()) {
            GTEST_SKIP() << "builds namespaces: run inside tools/private-netns.sh as root";
        }
        ASSERT_TRUE(m_network.Build(Records())) << m_network.Error();
    }
    ProgramRun Cli(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(),
                         {"ip", "netns", "exec", m_network.Net().clientNamespace, KESTRANO_CLI});
        return RunProgram(arguments);
    }
    ProgramRun InClient(std::vector<std::string> argv) {
        argv.insert(argv.begin(), {"ip", "netns", "exec", m_network.Net().clientNamespace});
        return RunProgram(argv);
    }
    void ResolvConf(const std::string& text) { m_network.Net().WriteClientResolvConf(text); }
    // The lookup's JSON as "server outcome over_tcp records" lines, then "answered_by ...".
    std::string Lookup(const std::string& domain) {
        const ProgramRun run = Cli({"mx", domain, "--json"});
        return Python(
            "for q in v[0]['queries']:\n    print(q['server'], q['outcome'], q['over_tcp'], q['records'])\n"
            "print('answered_by', v[0]['answered_by'])\n",
            {run.out});
    }
    std::string Link() const { return m_network.ClientLink(); }

    Ipv6TestNetwork m_network;
};

TEST_F(CliIpv6Test, AnIpv6OnlyResolvConfIsAskedOverUdpAndTheTruncatedReplyAgainOverTcp) {
    ResolvConf(std::string("nameserver ") + Plan::kServerAddress + "\n");
    const std::string server = Plan::kServerAddress;
    EXPECT_EQ(Lookup("kestrano.test"), server + " answered False 3\nanswered_by " + server + "\n");
    EXPECT_EQ(Lookup("many.kestrano.test"), server + " answered True 40\nanswered_by " + server + "\n");
    const ProgramRun run = Cli({"mx", "kestrano.test"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind("asked " + server + " (adapter " + Link() + ", ", 0), 0u) << run.out;
    EXPECT_NE(
        run.out.find("): answered, 3 records\nexchangers of kestrano.test, in the order they are tried:\n"
                     "     10  mx1.kestrano.test\n     20  mx2.kestrano.test\n     30  mx3.kestrano.test\n"),
        std::string::npos)
        << run.out;
}

// RFC 4007 section 11: the zone names the link, by name or by index; the lookup shows it by name.
TEST_F(CliIpv6Test, ALinkLocalServerIsAskedOverTheLinkItsZoneNames) {
    const std::string named = std::string(Plan::kServerLinkLocal) + "%" + Link();
    for (const std::string& zone :
         {Link(), FirstLine(InClient({"cat", "/sys/class/net/" + Link() + "/ifindex"}).out)}) {
        ResolvConf(std::string("nameserver ") + Plan::kServerLinkLocal + "%" + zone + "\n");
        EXPECT_EQ(Lookup("kestrano.test"), named + " answered False 3\nanswered_by " + named + "\n") << zone;
    }
    // Without a zone, or with one that names no link, no route says where it is: no server to ask.
    for (const std::string& server : {std::string(Plan::kServerLinkLocal), named + "x"}) {
        ResolvConf("nameserver " + server + "\n");
        const ProgramRun run = Cli({"mx", "kestrano.test"});
        EXPECT_EQ(run.status, 3) << server;
        EXPECT_EQ(run.out, "no DNS server to ask: no adapter of this computer has one\n") << server;
    }
}

// dnsmasq refuses names outside .test: every server is asked, in the file's order, whatever its family.
TEST_F(CliIpv6Test, ServersOfBothFamiliesAreAskedInTheFilesOrder) {
    const std::string linkLocal = std::string(Plan::kServerLinkLocal) + "%" + Link();
    ResolvConf(std::string("nameserver ") + Plan::kServerAddress + "\nnameserver " + Plan::kServerIpv4 +
               "\nnameserver " + linkLocal + "\n");
    EXPECT_EQ(Lookup("outside.example"), std::string(Plan::kServerAddress) + " server-error False 0\n" +
                                             Plan::kServerIpv4 + " server-error False 0\n" + linkLocal +
                                             " server-error False 0\nanswered_by None\n");
    const ProgramRun run = Cli({"adapters", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Python("a = [x for x in v[0] if x['AdapterName'] == '" + Link() +
                         "'][0]\nprint(a['DnsServers'], a['Ipv6DnsServers'], a['Ipv6Gateways'])",
                     {run.out}),
              std::string("['") + Plan::kServerIpv4 + "'] ['" + Plan::kServerAddress + "', '" + linkLocal +
                  "'] ['" + Plan::kServerLinkLocal + "']\n");
}

// Every link's addresses of both families, in the kernel's order, as `ip -j addr` shows them; a link
// without an IPv4 address keeps the record's 0.0.0.0 entry.
constexpr const char* kAddressesAgree = R"(
def mask(p):
    m = (0xFFFFFFFF << (32 - p)) & 0xFFFFFFFF
    return '.'.join(str(m >> s & 255) for s in (24, 16, 8, 0))
ours = {a['AdapterName']: a for a in v[0]}
for link in v[1]:
    a = ours.pop(link['ifname'])
    v4 = [(i['local'], mask(i['prefixlen'])) for i in link['addr_info'] if i['family'] == 'inet']
    v6 = [(i['local'], i['prefixlen'], i['scope']) for i in link['addr_info'] if i['family'] == 'inet6']
    print(link['ifname'], len(v6),
          [(i['IpAddress'], i['SubnetMask']) for i in a['IpAddresses']] == (v4 or [('0.0.0.0', '0.0.0.0')]),
          [(i['Address'], i['PrefixLength'], i['Scope']) for i in a['Ipv6Addresses']] == v6)
print('left', sorted(ours))
)";

TEST_F(CliIpv6Test, AdaptersJsonHoldsTheAddressesIpShows) {
    const ProgramRun ours = Cli({"adapters", "--json"});
    const ProgramRun theirs = InClient({"ip", "-j", "addr"});
    ASSERT_EQ(ours.status, 0) << ours.err;
    ASSERT_EQ(theirs.status, 0) << theirs.err;
    // lo has ::1; the link its unique local address and the kernel's own link-local one.
    EXPECT_EQ(Python(kAddressesAgree, {ours.out, theirs.out}),
              "lo 1 True True\n" + Link() + " 2 True True\nleft []\n");
}

// The panel's lines stay as they are; the IPv6 ones follow them, before the report's closing empty line.
TEST_F(CliIpv6Test, TheTextReportAddsTheIpv6LinesAfterThePanelsOwn) {
    const ProgramRun run = Cli({"adapters"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string mac = FirstLine(InClient({"cat", "/sys/class/net/" + Link() + "/address"}).out);
    std::string macText;
    for (char c : mac) {
        macText += c == ':' ? '-' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    EXPECT_NE(run.out.find("Adapter Name : " + Link() + "\nType : Ethernet - Static IP\nIP.1 : " +
                           Plan::kClientIpv4 + "\tSubnet : 255.255.255.0\nGateway.1 : " + Plan::kServerIpv4 +
                           "\nWINS Enabled : No\nCurrent IP : " + Plan::kClientIpv4 +
                           "\nMAC Address : " + macText + "\nIPv6.1 : " + Plan::kClientAddress +
                           "/64\tScope : global\nIPv6.2 : " + Plan::kClientLinkLocal +
                           "/64\tScope : link\nIPv6 DNS.1 : " + Plan::kServerAddress +
                           "\nIPv6 Gateway.1 : " + Plan::kServerLinkLocal + "\n\n"),
              std::string::npos)
        << run.out;
}

}  // namespace
