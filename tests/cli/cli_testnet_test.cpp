// kestrano-cli in the demo network (tools/demo-network.sh): exit status and output of each subcommand
// for success and for each kind of failure; the verbose transcript against the dialogue the exchangers
// logged; the JSON read back with Python's json module.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/demo_network.h"

namespace {

// A final line break adds no empty line, empty lines in between are kept, and empty text gives an
// empty vector. Callers rely on the last point to tell "no output" from "some output".
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Reads a JSON text with Python's json module and prints what expression (of the parsed value "v")
// gives, one item a line.
std::string JsonFacts(const std::string& json, const std::string& expression) {
    // The JSON travels as an argument and needs no quoting, while expression is pasted in as code
    // and must be something Python can loop over, hence the lists joined with + in the tests.
    // Items are printed the Python way: a true value as True, a tuple with quotes around its
    // strings.
    const std::string program =
        "import json, sys\nv = json.loads(sys.argv[1])\nfor x in (" + expression + "):\n    print(x)\n";
    const ProgramRun run = RunProgram({"/usr/bin/python3", "-c", program, json});
    // Text that is not valid JSON, or a key that is missing, ends Python with a non-zero status,
    // and its traceback then explains the failure.
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
}

// Base for the tests that talk to the exchangers. It starts a network for each test, runs the CLI
// inside it through Cli, and lets a test read the exchangers' side of the conversation with
// DialogueOf.
class CliTestnetTest : public testing::Test {
  protected:
    void SetUp() override {
        if (!DemoNetwork::Available()) {
            GTEST_SKIP() << "builds namespaces: run inside tools/private-netns.sh";
        }
        ASSERT_TRUE(m_network.Up()) << "the demo network did not come up";
    }
    ProgramRun Cli(std::vector<std::string> arguments) {
        // The program goes in front of a copy of the arguments, so tests pass the subcommand and
        // its options alone.
        arguments.insert(arguments.begin(), KESTRANO_CLI);
        return m_network.Run(arguments);
    }

    // The exchangers' log once connections have ended: each is written whole when it closes.
    std::vector<std::string> DialogueOf(size_t connections) {
        // Rereads the log every 20 ms for at most 5 seconds, until enough lines end in " closed".
        // On a timeout it returns what is there, and the caller's comparison then fails with both
        // texts shown.
        std::vector<std::string> lines;
        for (int wait = 0; wait < 250; ++wait) {
            lines = Lines(m_network.ReadFile("dialogue.log"));
            if (std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
                    // Seven is the length of " closed"; asking for more than that makes sure an
                    // address stands before it and keeps the subtraction from wrapping.
                    return line.size() > 7 && line.compare(line.size() - 7, 7, " closed") == 0;
                }) >= static_cast<long>(connections)) {
                // The whole log is returned, including anything beyond the connections asked for,
                // so an unexpected extra connection that is already logged is not hidden.
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return lines;
    }

    // Named after the running test. GoogleTest has already set the current test when it constructs
    // the fixture, so the pointer is valid in this initialiser.
    DemoNetwork m_network{testing::UnitTest::GetInstance()->current_test_info()->name()};
};

// The exchangers' log as the client's transcript shows it: the lines of the message data as one byte
// count, the end of each connection left off.
std::vector<std::string> AsTranscript(const std::vector<std::string>& logged) {
    // Walks the log with one flag, inData, which works because connections do not interleave: each
    // is logged whole. A 354 reply turns the flag on, the lone dot turns it off, and the lines
    // between shrink to a single byte count.
    std::vector<std::string> lines;
    size_t dataBytes = 0;
    bool inData = false;
    for (const std::string& line : logged) {
        const std::string address = line.substr(0, line.find(' '));
        // Tested before the data branch, yet message text cannot be mistaken for it: a body line
        // "closed" is logged with " -> " after the address.
        if (line == address + " closed") {
            continue;
        }
        if (inData) {
            dataBytes += line.size() - address.size() - 4 + 2;  // "ADDRESS -> " off, CR LF on
            if (line == address + " -> .") {
                lines.push_back(address + " -> (message data: " + std::to_string(dataBytes) + " bytes)");
                inData = false;
            }
            continue;
        }
        lines.push_back(line);
        // Set after the 354 line itself has been copied, so the reply stays in the transcript and
        // counting starts with the line that follows it.
        inData = line.rfind(address + " <- 354", 0) == 0;
        dataBytes = 0;
    }
    return lines;
}

TEST_F(CliTestnetTest, VerboseSendShowsTheDialogueAsTheExchangersSawIt) {
    // The second body line begins with a dot, which SMTP requires the client to double. The byte
    // count compared below therefore covers that case as well.
    const ProgramRun run = Cli({"send", "--to", "someone@kestrano.test", "--from", "sender@example.test",
                                "--body", "Line one\r\n.line two", "--verbose"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> dialogue;
    for (const std::string& line : Lines(run.out)) {
        // mx1 closes right after its 554 greeting: the QUIT that answers it reaches no one who logs it.
        if (line.rfind("198.18.", 0) == 0 && line != "198.18.0.11 -> QUIT") {
            dialogue.push_back(line);
        }
    }
    // Two connections: mx1 refuses, mx2 accepts, and mx3 is not needed. Waiting for both to close
    // matters because a connection is not in the log before then.
    EXPECT_EQ(dialogue, AsTranscript(DialogueOf(2)));
    const std::vector<std::string> lines = Lines(run.out);
    // Stops the test here if the output is short, as lines up to index 6 are read below.
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(lines[0].rfind("asked 198.18.0.1 (adapter ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("): answered, 3 records"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "trying mx1.kestrano.test (preference 10)");
    EXPECT_EQ(lines[2], "  198.18.0.11: connected") << "each address the connect tried, and how it fared";
    EXPECT_EQ(lines[4], "198.18.0.11 -> QUIT");
    // A well-formed refusal reads as one, whatever the session's own text says.
    EXPECT_EQ(lines[5].rfind("mx1.kestrano.test refused the connection: 554 198.18.0.11 takes no mail here "
                             "(permanent, ",
                             0),
              0u)
        << lines[5];
    EXPECT_EQ(lines[6], "trying mx2.kestrano.test (preference 20)");
    EXPECT_EQ(lines.back(), "kestrano: information: Send E-Mail successfully.");
}

TEST_F(CliTestnetTest, JsonSendSaysWhichExchangerRefusedAndWhy) {
    const ProgramRun run =
        Cli({"send", "--to", "someone@kestrano.test", "--from", "sender@example.test", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The delivery counts as made although mx1 refused: its 554 is recorded beside mx2's 250, and
    // the exit status stays 0. mx3 is absent, since the list holds the exchangers tried.
    EXPECT_EQ(
        JsonFacts(
            run.out,
            "[v['lookup']['answered_by'], v['delivered']] + "
            "[(e['name'], e['address'], e['preference'], e['outcome'], e['code']) for e in v['exchangers']] "
            "+ [m['text'] for m in v['messages']]"),
        "198.18.0.1\nTrue\n"
        "('mx1.kestrano.test', '198.18.0.11', 10, 'refused', 554)\n"
        "('mx2.kestrano.test', '198.18.0.12', 20, 'accepted', 250)\n"
        "Send E-Mail successfully.\n");
}

struct FailureCase {
    const char* name;
    std::vector<std::string> arguments;
    // In these rows 1 stands for a refused delivery, 2 for arguments or input the CLI does not
    // accept, and 3 for a lookup that gave no exchanger.
    int status;
    const char* lastOutputLine;  // how the last line on standard output begins; "" when there is none
    const char* reason;          // the line on standard error begins with this
};

// CliTestnetTest already derives from testing::Test. TestWithParam would bring in a second Test
// base, so the parameter comes from WithParamInterface.
class CliFailureTest : public CliTestnetTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(CliFailureTest, EachKindOfFailureHasItsStatusAndAReason) {
    const FailureCase& c = GetParam();
    const ProgramRun run = Cli(c.arguments);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    const std::vector<std::string> out = Lines(run.out);
    const std::string last = out.empty() ? "" : out.back();
    // Compares beginnings, so a row can leave out parts that vary. An empty lastOutputLine matches
    // anything here, which is why the next check is needed.
    EXPECT_EQ(last.substr(0, std::strlen(c.lastOutputLine)), c.lastOutputLine) << last;
    // Ties the two together: a row that expects no output fails if there is some, and the other
    // way round.
    EXPECT_EQ(out.empty(), *c.lastOutputLine == '\0');
    const std::vector<std::string> err = Lines(run.err);
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err[0].rfind(std::string("kestrano-cli: ") + c.reason, 0), 0u) << err[0];
    // Status 2 means the command line was at fault, so the usage line follows the reason. After
    // the other statuses usage would not help, and the reason must stand alone.
    if (c.status == 2) {
        ASSERT_EQ(err.size(), 2u) << run.err;
        EXPECT_EQ(err[1].rfind("usage: kestrano-cli", 0), 0u) << err[1];
    } else {
        EXPECT_EQ(err.size(), 1u) << run.err;
    }
}

const std::vector<std::string> kFrom = {"--from", "sender@example.test"};

// Unlike the options alone, this includes the subcommand, so the result can go straight to Cli.
// The sender is valid, and what a row tests lies in to or more.
std::vector<std::string> SendTo(const std::string& to, std::vector<std::string> more = {}) {
    std::vector<std::string> arguments = {"send", "--to", to, "--from", "sender@example.test"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

// NoExchanger uses a host that exists but has no MX record: the CLI reports that with status 3 and
// does not deliver to the host itself. For outside.example the server gives no usable answer,
// which is told apart from a domain without exchangers. EndlessBodyFile must be refused by file
// type, since reading /dev/zero would not end. Port 70000 is above 65535, the highest there is.
// IllegalAddress has the dialog's warning on standard output and still ends with usage.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliFailureTest,
    testing::Values(
        FailureCase{"EveryExchangerRefused",
                    SendTo("someone@kestrano.test", {"--server", "mx1.kestrano.test"}), 1,
                    "kestrano: warning: Send E-Mail failed.",
                    "mx1.kestrano.test refused the connection: 554 198.18.0.11 takes no mail here"},
        FailureCase{"NoExchanger", SendTo("someone@mx1.kestrano.test"), 3,
                    "kestrano: warning: Parse email (mx1.kestrano.test) MX host failed.",
                    "mx1.kestrano.test has no mail exchanger"},
        FailureCase{"NoServerAnswered", SendTo("someone@outside.example"), 3,
                    "kestrano: warning: Parse email (outside.example) MX host failed.",
                    "no DNS server answered for outside.example"},
        FailureCase{"IllegalAddress", SendTo("someone@"), 2, "kestrano: warning: E-Mail address is illegal.",
                    "the recipient address needs"},
        FailureCase{
            "MissingFrom", {"send", "--to", "someone@kestrano.test"}, 2, "", "send needs --to and --from"},
        FailureCase{"UnknownOption", SendTo("someone@kestrano.test", {"--cc", "x"}), 2, "",
                    "unknown option --cc"},
        FailureCase{"BadPort", SendTo("someone@kestrano.test", {"--port", "70000"}), 2, "", "--port needs"},
        FailureCase{"UnreadableBodyFile", SendTo("someone@kestrano.test", {"--body-file", "/nonexistent"}), 2,
                    "", "cannot read /nonexistent"},
        FailureCase{"EndlessBodyFile", SendTo("someone@kestrano.test", {"--body-file", "/dev/zero"}), 2, "",
                    "/dev/zero is not a regular file"},
        FailureCase{"EmptyHeloName", SendTo("someone@kestrano.test", {"--helo", ""}), 2, "",
                    "--helo needs a name"},
        FailureCase{"UnknownCommand", {"deliver"}, 2, "", "unknown command deliver"},
        FailureCase{"MxWithoutDomain", {"mx"}, 2, "", "needs 1 argument"},
        FailureCase{"MxOfANameThatDoesNotExist",
                    {"mx", "nothere.test"},
                    3,
                    "nothere.test: no mail exchanger found",
                    "nothere.test has no mail exchanger"},
        FailureCase{"MxAnsweredByNoServer",
                    {"mx", "outside.example"},
                    3,
                    "asked 198.18.0.1 (adapter",
                    "no DNS server of this computer's adapters answered"}),
    [](const testing::TestParamInfo<FailureCase>& row) { return row.param.name; });

// Names mx2 as the server to skip the exchanger that refuses, then follows the given name to two
// places: the HELO line on the wire and the stored message.
TEST_F(CliTestnetTest, HeloNameGivenGoesWithHeloAndNamesTheMessageIdsDomain) {
    const ProgramRun run =
        Cli({"send", "--to", "someone@kestrano.test", "--from", "sender@example.test", "--server",
             "mx2.kestrano.test", "--helo", "client.example.test", "--verbose"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The line breaks on both sides demand a whole line, so a longer name that merely begins the
    // same way would not pass.
    EXPECT_NE(run.out.find("\n198.18.0.12 -> HELO client.example.test\n"), std::string::npos) << run.out;
    const std::string stored = m_network.ReadFile("mail/1.eml");
    // Searching with the CR LF in front finds the header at the start of a line, not the same
    // words inside some other text.
    const size_t id = stored.find("\r\nMessage-ID: <");
    ASSERT_NE(id, std::string::npos) << stored;
    // Looking for the @ from the header's position passes over those in earlier headers.
    // Twenty-three characters are the @, the 19 of client.example.test, the closing bracket and CR
    // LF, so the domain is checked to its end.
    EXPECT_EQ(stored.substr(stored.find('@', id), 23), "@client.example.test>\r\n") << stored;
}

TEST_F(CliTestnetTest, MxListsTheExchangersInTryOrder) {
    const ProgramRun run = Cli({"mx", "kestrano.test"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    // One line for the server asked, one heading and three exchangers. The size is asserted first
    // because the lines are then read by index.
    ASSERT_EQ(lines.size(), 5u) << run.out;
    EXPECT_EQ(lines[1], "exchangers of kestrano.test, in the order they are tried:");
    EXPECT_EQ(lines[2], "     10  mx1.kestrano.test");
    EXPECT_EQ(lines[4], "     30  mx3.kestrano.test");
    const ProgramRun json = Cli({"mx", "kestrano.test", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    // The JSON must give the same order as the text. It also covers mx2, whose line in the text
    // report is not compared above.
    EXPECT_EQ(JsonFacts(json.out,
                        "[v['answered_by'], v['queries'][0]['outcome']] + "
                        "[e['name'] + ' ' + str(e['preference']) for e in v['exchangers']]"),
              "198.18.0.1\nanswered\nmx1.kestrano.test 10\nmx2.kestrano.test 20\nmx3.kestrano.test 30\n");
}

TEST_F(CliTestnetTest, EveryCommandHasHelp) {
    // Covers the general help and that of send and mx. Help goes to standard output with status 0,
    // whereas the same usage text after a mistake goes to standard error with status 2.
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"--help"}, {"send", "--help"}, {"mx", "--help"}}) {
        const ProgramRun run = Cli(arguments);
        EXPECT_EQ(run.status, 0) << arguments[0];
        EXPECT_EQ(run.out.rfind("usage: kestrano-cli ", 0), 0u) << run.out;
        EXPECT_EQ(run.err, "");
    }
}

// The client's adapters as the CLI's JSON gives them, one line each, read back with Python's json module.
constexpr const char* kAdapterFacts =
    "['%s %s dhcp=%s %s dns=%s gw=%s server=%s lease=%s mac=%s' % (a['AdapterName'], a['TypeName'], "
    "a['DhcpEnabled'], ','.join(i['IpAddress'] + '/' + i['SubnetMask'] for i in a['IpAddresses']), "
    "','.join(a['DnsServers']), ','.join(a['Gateways']), a['DhcpServer'], "
    "None if a['LeaseObtained'] is None or a['LeaseExpires'] is None else a['LeaseExpires'] - "
    "a['LeaseObtained'], "
    "a['MacAddress']) for a in v]";

// Works on a network with a second client link that gets its address by DHCP, so the tests have a
// static and a leased adapter side by side. The exchangers play no part.
class CliAdaptersTest : public testing::Test {
  protected:
    void SetUp() override {
        if (!DemoNetwork::Available()) {
            GTEST_SKIP() << "builds namespaces: run inside tools/private-netns.sh";
        }
        ASSERT_TRUE(m_network.Up(/*stub=*/false, /*dhcp=*/true)) << "the demo network did not come up";
        // The client's links are named after this tag: tag + "c" is the static one and tag + "h"
        // the one with a lease. Cutting at 8 characters also drops a line break after them.
        m_tag = m_network.ReadFile("tag").substr(0, 8);
    }
    ProgramRun Cli(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), KESTRANO_CLI);
        return m_network.Run(arguments);
    }
    // The hardware address of a client link as the report writes it, from the kernel's own file.
    std::string Mac(const std::string& link) {
        // Read inside the client, because the links belong to its network namespace. The kernel
        // writes 0a:1b:..., the report 0A-1B-..., so the text is converted before it is compared.
        std::string mac = m_network.Run({"/bin/cat", "/sys/class/net/" + link + "/address"}).out;
        mac = mac.substr(0, mac.find('\n'));
        for (char& c : mac) {
            // The cast to unsigned char is needed because toupper is undefined for negative
            // values, which a plain char can hold.
            c = c == ':' ? '-' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        return mac;
    }
    // Asks the CLI anew at each call, so a test can use it before and after a change to see the
    // adapters as they are then.
    std::string Facts() {
        const ProgramRun run = Cli({"adapters", "--json"});
        EXPECT_EQ(run.status, 0) << run.err;
        return JsonFacts(run.out, kAdapterFacts);
    }

    DemoNetwork m_network{testing::UnitTest::GetInstance()->current_test_info()->name()};
    std::string m_tag;
};

TEST_F(CliAdaptersTest, JsonHoldsTheRecordsOfEveryAdapter) {
    const std::vector<std::string> facts = Lines(Facts());
    // Loopback, the static link and the DHCP link, in that order; the tests read them by position.
    ASSERT_EQ(facts.size(), 3u) << Facts();
    EXPECT_EQ(
        facts[0],
        "lo Loopback dhcp=False 127.0.0.1/255.0.0.0 dns= gw=0.0.0.0 server= lease=0 mac=00-00-00-00-00-00");
    EXPECT_EQ(facts[1],
              m_tag +
                  "c Ethernet dhcp=False 198.18.0.2/255.255.255.0 dns=198.18.0.1 gw=198.18.0.1 server= "
                  "lease=0 mac=" +
                  Mac(m_tag + "c"));
    // dnsmasq leases 198.19.0.100 to .150 for two minutes; the default route stays on the first link.
    const std::string dhcp = facts[2];
    EXPECT_EQ(dhcp.rfind(m_tag + "h Ethernet dhcp=True 198.19.0.1", 0), 0u) << dhcp;
    EXPECT_NE(dhcp.find("/255.255.255.0 dns= gw=0.0.0.0 server=198.19.0.1 lease=120 mac=" + Mac(m_tag + "h")),
              std::string::npos)
        << dhcp;
    // The text report is the panel's, for the same records.
    const ProgramRun report = Cli({"adapters"});
    ASSERT_EQ(report.status, 0) << report.err;
    EXPECT_NE(report.out.find("Adapter Name : " + m_tag +
                              "c\nType : Ethernet - Static IP\n"
                              "IP.1 : 198.18.0.2\tSubnet : 255.255.255.0\nDNS.1 : 198.18.0.1\n"
                              "Gateway.1 : 198.18.0.1\nWINS Enabled : No\n"),
              std::string::npos)
        << report.out;
    EXPECT_NE(report.out.find("Type : Ethernet - Dynamic Address (DHCP)\n"), std::string::npos);
    // The text ends before the time, which differs from run to run; the length of the lease has
    // been checked in the JSON.
    EXPECT_NE(report.out.find("DHCP Server : 198.19.0.1\nLease Obtained : "), std::string::npos);
}

// The steps build on each other: the renewal is proved by an address that the release has just
// removed. The messages speak of [ veth ], not of the link name given on the command line.
TEST_F(CliAdaptersTest, ReleaseAndRenewByInterfaceNameWithThePanelsMessages) {
    const std::string link = m_tag + "h";
    ProgramRun run = Cli({"release", link});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "kestrano: information: All address information for [ veth ] has been released.\n");
    EXPECT_NE(Lines(Facts()).at(2).find(link + " Ethernet dhcp=False 0.0.0.0/0.0.0.0 "), std::string::npos)
        << "the address is given up";

    run = Cli({"renew", link});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "kestrano: information: All address information for [ veth ] has been renewed.\n");
    EXPECT_EQ(Lines(Facts()).at(2).rfind(link + " Ethernet dhcp=True 198.19.0.1", 0), 0u) << Facts();

    run = Cli({"release", m_tag + "c"});  // a static address has no DHCP client
    // Status 4 is the answer to both failures here. They differ in what is printed: a release that
    // fails shows the panel's error on standard output, an unknown name does not.
    EXPECT_EQ(run.status, 4);
    // Compared letter by letter with what the program prints, spelling included, so this text and
    // the program's have to change together.
    EXPECT_EQ(run.out, "kestrano: error: Failed to release adapater addresses.\n");
    EXPECT_EQ(run.err.rfind("kestrano-cli: " + m_tag + "c: ", 0), 0u) << run.err;

    run = Cli({"renew", "nosuchlink"});
    EXPECT_EQ(run.status, 4);
    EXPECT_EQ(run.out, "");
    // The reason lists the names that would have worked, in the order of the JSON, and is compared
    // whole.
    EXPECT_EQ(run.err,
              "kestrano-cli: no adapter named nosuchlink (adapters: lo, " + m_tag + "c, " + link + ")\n");
}

}  // namespace
