// kestrano-cli send and mx in the IPv6 test network, against aiosmtpd listening on a unique local address
// and an IPv4 one: an exchanger with only an AAAA record, one whose AAAA leads nowhere (a blackhole route
// on the server) and whose A works, one whose two addresses both answer, an IPv6 --server literal, each
// address of a connect named in the JSON and the verbose lines; and dnsmasq serving the MX of an A-label
// domain that mx and send are given in U-labels (in UTF-8 and in GB18030), an invalid one never asked.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/demo_network.h"
#include "tests/testnet/ipv6_test_network.h"

namespace {

using Plan = Ipv6TestNetworkPlan;

constexpr const char* kALabelDomain = "xn--fsqu00a.xn--0zwm56d";  // 例子.测试

std::vector<std::string> Records(const std::string& queryLog) {
    const std::string mx6 = std::string("mx6.kestrano.test,") + Plan::kExchangerAddress;
    return {"--mx-host=v6only.kestrano.test,mx6.kestrano.test,10",
            "--host-record=" + mx6,
            "--mx-host=nowhere6.kestrano.test,mxhalf.kestrano.test,10",
            std::string("--host-record=mxhalf.kestrano.test,") + Plan::kExchangerIpv4 + "," +
                Plan::kNowhereAddress,
            "--mx-host=dual.kestrano.test,mxdual.kestrano.test,10",
            std::string("--host-record=mxdual.kestrano.test,") + Plan::kExchangerIpv4 + "," +
                Plan::kExchangerAddress,
            "--mx-host=" + std::string(kALabelDomain) + ",mx6.kestrano.test,10",
            std::string("--host-record=mx.") + kALabelDomain + "," + Plan::kExchangerAddress,
            "--log-queries",
            "--log-facility=" + queryLog};
}

// What a Python expression of the parsed JSON "v" gives, one item a line.
std::string JsonFacts(const std::string& json, const std::string& expression) {
    const ProgramRun run = RunProgram(
        {"/usr/bin/python3", "-c",
         "import json, sys\nv = json.loads(sys.argv[1])\nfor x in (" + expression + "):\n    print(x)\n",
         json});
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
}

class CliIpv6SendTest : public testing::Test {
  protected:
    void SetUp() override {
        if (!Ipv6TestNetwork::Available()) {
            GTEST_SKIP() << "builds namespaces: run inside tools/private-netns.sh as root";
        }
        ASSERT_TRUE(m_network.Build(Records(QueryLog()))) << m_network.Error();
        ASSERT_TRUE(m_network.StartExchanger()) << m_network.Error() << m_network.ReadFile("exchanger.log");
    }
    std::string QueryLog() { return (m_network.Net().folder / "queries.log").string(); }

    // kestrano-cli in the client namespace, in a UTF-8 locale unless told another, under a host name of
    // one label that no line of its /etc/hosts names: its HELO is the address literal of the connection.
    ProgramRun Cli(const std::vector<std::string>& arguments,
                   const std::vector<std::string>& locale = {"LC_ALL=C.UTF-8"}) {
        const std::filesystem::path hosts = m_network.Net().folder / "hosts";
        std::ofstream(hosts) << "127.0.0.1 localhost\n";
        std::vector<std::string> argv = {
            "ip",
            "netns",
            "exec",
            m_network.Net().clientNamespace,
            "/usr/bin/unshare",
            "--uts",
            "--mount",
            "/bin/sh",
            "-c",
            "hostname vm && mount --bind \"$1\" /etc/hosts && shift && exec \"$@\"",
            "sh",
            hosts.string(),
            "/usr/bin/env"};
        argv.insert(argv.end(), locale.begin(), locale.end());
        argv.push_back(KESTRANO_CLI);
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return RunProgram(argv);
    }
    ProgramRun Send(const std::string& to, std::vector<std::string> more = {}) {
        std::vector<std::string> arguments = {"send", "--to", to, "--from", "sender@example.test", "--json"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return Cli(arguments);
    }
    // TCP connects the client namespace has begun (both families): the kernel's ActiveOpens counter.
    long ActiveOpens() {
        const ProgramRun run = RunProgram(
            {"/usr/sbin/ip", "netns", "exec", m_network.Net().clientNamespace, "/bin/cat", "/proc/net/snmp"});
        std::istringstream lines(run.out);
        std::string names, values;
        while (std::getline(lines, names) && std::getline(lines, values)) {
            if (names.rfind("Tcp:", 0) != 0) {
                continue;
            }
            std::istringstream name(names), value(values);
            for (std::string key, number; name >> key && value >> number;) {
                if (key == "ActiveOpens") {
                    return std::stol(number);
                }
            }
        }
        return -1;
    }
    // How message n came: the client's address, the exchanger's address it reached, its HELO name.
    std::string Session(int n) { return m_network.ReadFile("mail/" + std::to_string(n) + ".session"); }
    // The attempts of a send's JSON: "name address outcome" lines.
    static std::string Attempts(const ProgramRun& run) {
        return JsonFacts(run.out,
                         "['%s %s %s' % (e['name'], e['address'], e['outcome']) for e in v['exchangers']]");
    }
    // What each exchanger's connect did: its end, then "address outcome error" for each address raced.
    static std::string ConnectFacts(const ProgramRun& run) {
        return JsonFacts(run.out,
                         "[x for e in v['exchangers'] for x in [e['connect']] + ['%s %s %s' % (a['address'], "
                         "a['outcome'], a['error']) for a in e['addresses']]]");
    }
    // A GB18030 locale, made for the test in a folder of its own.
    std::vector<std::string> Gb18030Locale() {
        const std::filesystem::path locales = m_network.Net().folder / "locales";
        std::filesystem::create_directories(locales);
        const ProgramRun made = RunProgram(
            {"/usr/bin/localedef", "-i", "zh_CN", "-f", "GB18030", (locales / "zh_CN.GB18030").string()},
            120);
        EXPECT_EQ(made.status, 0) << "localedef: " << made.err;
        return {"LOCPATH=" + locales.string(), "LC_ALL=zh_CN.GB18030"};
    }
    // The questions dnsmasq has logged ("query[MX] name"), once the last one asked is marker's MX.
    std::vector<std::string> QueriesUpTo(const std::string& marker) {
        std::string log;
        for (int wait = 0; wait < 250 && log.find("query[MX] " + marker) == std::string::npos; ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            log = m_network.ReadFile("queries.log");
        }
        std::istringstream lines(log);
        std::vector<std::string> queries;
        for (std::string line; std::getline(lines, line);) {
            const size_t query = line.find(" query[");
            if (query != std::string::npos) {
                queries.push_back(line.substr(query + 1, line.find(" from ") - query - 1));
            }
        }
        return queries;
    }

    Ipv6TestNetwork m_network;
};

const std::string kClientSession = std::string(Plan::kClientAddress) + "\n" + Plan::kExchangerAddress +
                                   "\n[IPv6:" + Plan::kClientAddress + "]\n";

TEST_F(CliIpv6SendTest, AnExchangerWithOnlyAnAaaaRecordTakesTheMessageOverIpv6) {
    const ProgramRun run = Send("someone@v6only.kestrano.test");
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(Attempts(run), std::string("mx6.kestrano.test ") + Plan::kExchangerAddress + " accepted\n");
    EXPECT_EQ(Session(1), kClientSession);
    EXPECT_EQ(m_network.ReadFile("mail/1.envelope"), "sender@example.test\nsomeone@v6only.kestrano.test\n");
}

TEST_F(CliIpv6SendTest, WhenBothAddressesAnswerIpv6WinsAndIpv4IsNeverTried) {
    const long opens = ActiveOpens();
    const ProgramRun run = Send("someone@dual.kestrano.test");
    EXPECT_EQ(ActiveOpens() - opens, 1);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(Attempts(run), std::string("mxdual.kestrano.test ") + Plan::kExchangerAddress + " accepted\n");
    EXPECT_EQ(Session(1), kClientSession);
}

// RFC 8305: the AAAA's connect is never answered, so the A's starts 250 ms later and wins; the whole
// attempt, lookup and dialogue included, stays within the issue's limit of one second.
TEST_F(CliIpv6SendTest, AnAaaaThatLeadsNowhereGivesWayToTheAWithinASecond) {
    const long opens = ActiveOpens();
    const ProgramRun run = Send("someone@nowhere6.kestrano.test");
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(ActiveOpens() - opens, 2) << "the AAAA's address is tried first";
    EXPECT_EQ(Attempts(run), std::string("mxhalf.kestrano.test ") + Plan::kExchangerIpv4 + " accepted\n");
    EXPECT_EQ(JsonFacts(run.out, "[v['exchangers'][0]['seconds'] < 1.0]"), "True\n");
    EXPECT_EQ(Session(1), std::string(Plan::kClientIpv4) + "\n" + Plan::kExchangerIpv4 + "\n[" +
                              Plan::kClientIpv4 + "]\n");
    EXPECT_EQ(ConnectFacts(run), std::string("connected\n") + Plan::kNowhereAddress + " not-needed None\n" +
                                     Plan::kExchangerIpv4 + " connected None\n");

    const ProgramRun verbose =
        Cli({"send", "--to", "someone@nowhere6.kestrano.test", "--from", "sender@example.test", "--verbose"});
    ASSERT_EQ(verbose.status, 0) << verbose.out << verbose.err;
    EXPECT_NE(verbose.out.find("trying mxhalf.kestrano.test (preference 10)\n  " +
                               std::string(Plan::kNowhereAddress) +
                               ": not needed: another address connected first\n  " + Plan::kExchangerIpv4 +
                               ": connected\n"),
              std::string::npos)
        << verbose.out;
}

// Both addresses refuse (no listener on the port): each is named, in the JSON, in the verbose lines and
// in the one line of reason.
TEST_F(CliIpv6SendTest, AConnectThatFailsAtEveryAddressNamesEach) {
    const ProgramRun run = Send("someone@dual.kestrano.test", {"--port", "26"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_EQ(ConnectFacts(run), std::string("all-failed\n") + Plan::kExchangerAddress +
                                     " refused Connection refused\n" + Plan::kExchangerIpv4 +
                                     " refused Connection refused\n");
    const std::string reason = std::string("could not be reached: ") + Plan::kExchangerAddress +
                               ": refused (Connection refused); " + Plan::kExchangerIpv4 +
                               ": refused (Connection refused)";
    EXPECT_EQ(
        JsonFacts(run.out, "[e['reason'] for e in v['exchangers']] + [v['messages'][0]['detail']]"),
        reason + "\nmxdual.kestrano.test (" + Plan::kExchangerIpv4 + "): " + reason + " (temporary)\n\n");
    EXPECT_EQ(run.err, "kestrano-cli: mxdual.kestrano.test " + reason + "\n");

    const ProgramRun verbose = Cli({"send", "--to", "someone@dual.kestrano.test", "--from",
                                    "sender@example.test", "--port", "26", "--verbose"});
    EXPECT_NE(
        verbose.out.find(std::string("\n  ") + Plan::kExchangerAddress +
                         ": refused (Connection refused)\n  " + Plan::kExchangerIpv4 +
                         ": refused (Connection refused)\nmxdual.kestrano.test " + reason + " (temporary, "),
        std::string::npos)
        << verbose.out;
}

TEST_F(CliIpv6SendTest, AnIpv6ServerLiteralBareOrInBrackets) {
    int n = 0;
    for (const std::string& server :
         {std::string(Plan::kExchangerAddress), "[" + std::string(Plan::kExchangerAddress) + "]"}) {
        const ProgramRun run = Send("someone@kestrano.test", {"--server", server});
        ASSERT_EQ(run.status, 0) << server << run.out << run.err;
        EXPECT_EQ(Attempts(run), server + " " + Plan::kExchangerAddress + " accepted\n");
        EXPECT_EQ(Session(++n), kClientSession) << server;
    }
    for (const std::string& server : {std::string("[") + Plan::kExchangerIpv4 + "]", std::string("[fd00::25"),
                                      std::string("mx6.kestrano.test:25")}) {
        const ProgramRun run = Send("someone@kestrano.test", {"--server", server});
        EXPECT_EQ(run.status, 2) << server;
        EXPECT_EQ(
            run.err.substr(0, run.err.find('\n')),
            "kestrano-cli: --server needs a host name or an IP address (an IPv6 one bare or in brackets)");
    }
}

TEST_F(CliIpv6SendTest, MxFindsTheExchangersOfAnALabelDomainTypedInItsOwnScript) {
    for (const std::string& domain :
         {std::string("例子.测试"), std::string("例子。测试"), std::string(kALabelDomain)}) {
        const ProgramRun run = Cli({"mx", domain});
        ASSERT_EQ(run.status, 0) << domain << run.out << run.err;
        EXPECT_NE(
            run.out.find("exchangers of 例子.测试 (xn--fsqu00a.xn--0zwm56d), in the order they are tried:\n"
                         "     10  mx6.kestrano.test\n"),
            std::string::npos)
            << run.out;
        const ProgramRun json = Cli({"mx", domain, "--json"});
        EXPECT_EQ(
            JsonFacts(json.out, "[v['domain'], v['ascii_domain'], v['unicode_domain'], v['answered_by']]"),
            domain + "\n" + kALabelDomain + "\n例子.测试\n" + Plan::kServerAddress + "\n");
    }
}

// The query log of dnsmasq holds the valid name's queries once they come, and nothing of the invalid one.
TEST_F(CliIpv6SendTest, AnInvalidULabelIsRefusedBeforeAnyQuery) {
    const ProgramRun refused = Cli({"mx", "☃.测试"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err.substr(0, refused.err.find('\n')),
              "kestrano-cli: \"☃.测试\" is not a valid domain name: string contains a disallowed character");
    ASSERT_EQ(Cli({"mx", "例子.测试"}).status, 0);
    EXPECT_EQ(QueriesUpTo(kALabelDomain),
              std::vector<std::string>{std::string("query[MX] ") + kALabelDomain});
}

// The recipient's domain typed in its own script, in the locale's character set: the lookup asks for its
// A-labels, and the envelope and the To header carry them (no SMTPUTF8 with HELO), as does a sender's.
struct ULabelSendCase {
    const char* name;
    bool gb18030;
    const char* from;      // in UTF-8
    const char* mailFrom;  // as the exchanger took it
};

class ULabelSend : public CliIpv6SendTest, public testing::WithParamInterface<ULabelSendCase> {};

// text, UTF-8 in the source, in GB18030.
std::string InGb18030(const std::string& text) {
    const ProgramRun run =
        RunProgram({"/usr/bin/python3", "-c",
                    "import sys\nsys.stdout.buffer.write(sys.argv[1].encode('gb18030'))", text});
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
}

TEST_P(ULabelSend, DeliversWithTheALabelsOnTheWire) {
    const ULabelSendCase& c = GetParam();
    const std::vector<std::string> locale =
        c.gb18030 ? Gb18030Locale() : std::vector<std::string>{"LC_ALL=C.UTF-8"};
    const auto local = [&](const std::string& text) { return c.gb18030 ? InGb18030(text) : text; };
    const ProgramRun run =
        Cli({"send", "--to", local("someone@例子.测试"), "--from", local(c.from), "--json"}, locale);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(JsonFacts(run.out, "[v['ascii_domain']]"), std::string(kALabelDomain) + "\n");
    EXPECT_EQ(Attempts(run), std::string("mx6.kestrano.test ") + Plan::kExchangerAddress + " accepted\n");
    EXPECT_EQ(m_network.ReadFile("mail/1.envelope"),
              std::string(c.mailFrom) + "\nsomeone@" + kALabelDomain + "\n");
    const std::string message = m_network.ReadFile("mail/1.eml");
    EXPECT_NE(message.find(std::string("\r\nTo: \"Torvane\" <someone@") + kALabelDomain + ">\r\n"),
              std::string::npos)
        << message;
    EXPECT_NE(message.find(std::string("\" <") + c.mailFrom + ">\r\n"), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(
    Locales, ULabelSend,
    testing::Values(ULabelSendCase{"Utf8", false, "sender@example.test", "sender@example.test"},
                    ULabelSendCase{"Gb18030", true, "sender@例子.测试", "sender@xn--fsqu00a.xn--0zwm56d"}),
    [](const testing::TestParamInfo<ULabelSendCase>& row) { return row.param.name; });

TEST_F(CliIpv6SendTest, AServerNamedInULabelsIsConnectedToByItsALabels) {
    const ProgramRun run = Send("someone@kestrano.test", {"--server", "mx.例子.测试"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(Attempts(run),
              std::string("mx.") + kALabelDomain + " " + Plan::kExchangerAddress + " accepted\n");
}

// Refused with the reason, exit status 2: no DNS query (dnsmasq's log holds only the marker asked after
// them) and no connection begun.
TEST_F(CliIpv6SendTest, AddressesThatCannotGoOutAreRefusedBeforeAnyPacket) {
    const struct {
        std::vector<std::string> arguments;
        std::string reason;
    } rows[] = {
        {{"--to", "someone@☃.测试", "--from", "sender@example.test"},
         "the domain of \"someone@☃.测试\" is not a valid domain name: string contains a disallowed "
         "character"},
        {{"--to", "用户@例子.测试", "--from", "sender@example.test"},
         "the local part of \"用户@例子.测试\" is not ASCII: it needs SMTPUTF8 (RFC 6531), which this "
         "delivery does "
         "not use"},
        {{"--to", "someone@例子.测试", "--from", "发件人@example.test"},
         "the local part of \"发件人@example.test\" is not ASCII: it needs SMTPUTF8 (RFC 6531), which this "
         "delivery "
         "does not use"},
        {{"--to", "someone@kestrano.test", "--from", "sender@example.test", "--server", "☃.测试"},
         "--server \"☃.测试\" is not a valid domain name: string contains a disallowed character"},
    };
    const long opens = ActiveOpens();
    for (const auto& row : rows) {
        std::vector<std::string> arguments = {"send"};
        arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
        const ProgramRun run = Cli(arguments);
        EXPECT_EQ(run.status, 2) << row.reason;
        EXPECT_EQ(run.err.substr(0, run.err.find('\n')), "kestrano-cli: " + row.reason);
    }
    EXPECT_EQ(ActiveOpens() - opens, 0);
    ASSERT_EQ(Cli({"mx", "例子.测试"}).status, 0);
    EXPECT_EQ(QueriesUpTo(kALabelDomain),
              std::vector<std::string>{std::string("query[MX] ") + kALabelDomain});
}

}  // namespace
