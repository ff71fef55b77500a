// QueryMxRecords to IPv6 servers, against the scripted DNS server on port 53 of a unique local address.
// The test process takes a network namespace of its own, so that the address and its port are free
// whatever runs beside it; loopback carries the server's address and a second one to forge from.
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dns/dns.h"
#include "platform/linux/dhcp/command_runner.h"
#include "tests/dns/support/case_name.h"
#include "tests/dns/support/dns_message_builder.h"
#include "tests/dns/support/fake_dns_server.h"
#include "tests/dns/support/loopback_port53.h"

namespace {

using Records = std::vector<std::pair<int, std::string>>;
using B = CDnsMessageBuilder;

constexpr WORD kFixedId = 0xDEAD;
constexpr const char* kServer = "fd00:53::1";
constexpr const char* kForger = "fd00:53::2";

BOOL FixedQueryId(WORD* id) {
    *id = kFixedId;
    return TRUE;
}

bool Run(const std::vector<std::string>& argv) {
    std::vector<std::string> command = argv;
    command[0] = linuxnet::FindProgram({"/usr/sbin", "/usr/bin", "/sbin", "/bin"}, argv[0]);
    return !command[0].empty() && linuxnet::RunCommand(command, std::chrono::steady_clock::now() +
                                                                    std::chrono::seconds(10)) == NO_ERROR;
}

// Loopback up (with ::1) and the two unique local addresses on it, in a namespace of this process's own.
std::string EnterNetworkOfOurOwn() {
    if (::unshare(CLONE_NEWNET) != 0) {
        return std::string("cannot make a network namespace: ") + std::strerror(errno);
    }
    const int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strcpy(request.ifr_name, "lo");
    request.ifr_flags = IFF_UP;
    const bool up = sock >= 0 && ::ioctl(sock, SIOCSIFFLAGS, &request) == 0;
    if (sock >= 0) {
        ::close(sock);
    }
    if (!up) {
        return "cannot raise loopback";
    }
    for (const char* address : {kServer, kForger}) {
        if (!Run({"ip", "-6", "addr", "add", std::string(address) + "/128", "dev", "lo", "nodad"})) {
            return std::string("cannot add ") + address + " to loopback";
        }
    }
    return "";
}

Records Contents(const MxRecordArray& records) {
    Records contents;
    for (const MxRecord& record : records) {
        contents.emplace_back(record.preference, record.exchange);
    }
    return contents;
}

const DnsBytes kTwoAnswers = MxReplyUnderQuestion(kFixedId, "ab.c", {{10, "mx1"}, {20, "mx2"}});
const Records kTwoRecords = {{10, "mx1.ab.c"}, {20, "mx2.ab.c"}};

class MxQueryIpv6Test : public testing::Test {
  protected:
    static void SetUpTestSuite() { s_failure = InPrivateNetworkNamespace() ? EnterNetworkOfOurOwn() : ""; }
    void SetUp() override {
        if (!InPrivateNetworkNamespace()) {
            GTEST_SKIP() << "makes a network namespace: run inside tools/private-netns.sh";
        }
        ASSERT_EQ(s_failure, "");
        ASSERT_EQ(m_server.Start(kServer, kForger), "");
        m_previousIdSource = SetDnsQueryIdSource(&FixedQueryId);
    }
    void TearDown() override {
        m_server.Stop();
        SetDnsQueryIdSource(m_previousIdSource);
    }

    int Query(const char* server = kServer) { return QueryMxRecords("ab.c", server, m_records, &m_outcome); }

    static std::string s_failure;
    CFakeDnsServer m_server;
    MxRecordArray m_records;
    MxQueryOutcome m_outcome;
    DnsQueryIdSource m_previousIdSource = nullptr;
};

std::string MxQueryIpv6Test::s_failure;

TEST_F(MxQueryIpv6Test, TheReplyFromTheServersAddressAndPortIsTaken) {
    m_server.ReplyWith(kTwoAnswers);
    EXPECT_EQ(Query(), 1);
    EXPECT_EQ(Contents(m_records), kTwoRecords);
    EXPECT_FALSE(m_outcome.overTcp);
    m_server.Stop();
    const DnsBytes query = {0xDE, 0xAD, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
                            0x00, 0x02, 'a',  'b',  0x01, 'c',  0x00, 0x00, 0x0F, 0x00, 0x01};
    EXPECT_EQ(m_server.Datagrams(), std::vector<DnsBytes>{query});  // the same bytes as over IPv4
}

// A forged reply comes first, the server's own a little later: whatever the query makes of the second,
// the first is never read as the answer.
struct ForgedCase {
    const char* name;
    FakeDatagram::Source source;
};

class ForgedIpv6ReplyTest : public MxQueryIpv6Test, public testing::WithParamInterface<ForgedCase> {};

TEST_P(ForgedIpv6ReplyTest, IsNotTaken) {
    const FakeDatagram::Source source = GetParam().source;
    m_server.OnDatagram([source](const DnsBytes&) {
        return std::vector<FakeDatagram>{
            {MxReplyUnderQuestion(kFixedId, "ab.c", {{1, "forged"}}), source},
            {kTwoAnswers, FakeDatagram::kServer, 50},
        };
    });
    Query();
    for (const auto& [preference, exchange] : Contents(m_records)) {
        EXPECT_NE(exchange, "forged.ab.c");
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, ForgedIpv6ReplyTest,
                         testing::Values(ForgedCase{"FromAnotherPort", FakeDatagram::kOtherPort},
                                         ForgedCase{"FromAnotherAddress", FakeDatagram::kOtherAddress}),
                         CaseName());

TEST_F(MxQueryIpv6Test, TruncatedReplyIsAskedAgainOverTcpToTheSameServer) {
    m_server.ReplyWith(
        MxReplyUnderQuestion(kFixedId, "ab.c", {{10, "mx1"}}, B::kAnswerFlags | B::kTruncated));
    m_server.OnTcpQuery([](const DnsBytes&) { return FakeTcpAnswer{FakeTcpAnswer::kReply, kTwoAnswers}; });
    EXPECT_EQ(Query(), 1);
    EXPECT_EQ(Contents(m_records), kTwoRecords);  // from the TCP reply only
    EXPECT_TRUE(m_outcome.overTcp);
    m_server.Stop();
    EXPECT_EQ(m_server.TcpQueries().size(), 1u);
}

// An IPv6 text is a literal or nothing: it never goes to a name look-up.
struct ServerTextCase {
    const char* name;
    const char* server;
    MxQueryEnd end;
};

class Ipv6ServerTextTest : public MxQueryIpv6Test, public testing::WithParamInterface<ServerTextCase> {};

TEST_P(Ipv6ServerTextTest, SendsNothing) {
    m_server.ReplyWith(kTwoAnswers);
    EXPECT_EQ(Query(GetParam().server), 0);
    EXPECT_EQ(m_outcome.end, GetParam().end);
    m_server.Stop();
    EXPECT_TRUE(m_server.Datagrams().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Ipv6ServerTextTest,
    testing::Values(ServerTextCase{"TwoDoubleColons", "fd00::53::1", MxQueryEnd::kUnknownServer},
                    ServerTextCase{"InBrackets", "[fd00:53::1]", MxQueryEnd::kUnknownServer},
                    ServerTextCase{"ZoneOfNoLink", "fe80::53%nosuchlink", MxQueryEnd::kUnknownServer},
                    // Which link a link-local address is on, only its zone says.
                    ServerTextCase{"LinkLocalWithoutZone", "fe80::53", MxQueryEnd::kNotSent}),
    CaseName());

}  // namespace
