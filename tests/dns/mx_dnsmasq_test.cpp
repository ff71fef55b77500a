// QueryMxRecords against dnsmasq, a DNS server that no one here wrote, on a loopback address of its
// own. The records dnsmasq is told to serve are the ground truth the answers are compared with.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dns/dns.h"
#include "tests/dns/support/dnsmasq_server.h"
#include "tests/dns/support/loopback_port53.h"

namespace {

using Records = std::vector<std::pair<int, std::string>>;

const Records kKestranoMx = {{10, "mx1.kestrano.test"},
                             {20, "mx2.kestrano.test"},
                             {20, "mx3.kestrano.test"},
                             {50, "backup.elsewhere.test"},
                             {65535, "last.kestrano.test"}};

// Forty exchangers: over UDP without EDNS the reply is truncated, over TCP it holds them all.
Records ManyMx() {
    Records many;
    for (int i = 0; i < 40; ++i) {
        many.emplace_back(100 + i, "exchanger" + std::to_string(i) + ".many.kestrano.test");
    }
    return many;
}

// A hundred and twenty: the TCP reply is longer than the 2048 bytes of a datagram's buffer.
Records HundredTwentyMx() {
    Records many;
    for (int i = 0; i < 120; ++i) {
        many.emplace_back(1000 + i, "exchanger" + std::to_string(i) + ".hundred.kestrano.test");
    }
    return many;
}

// Names of the longest legal length (253 characters, 255 octets on the wire), and a shorter domain
// whose reply with one such exchanger still fits a datagram of 512 bytes.
std::string Labels63(const char* letters) {
    std::string name;
    for (const char* c = letters; *c; ++c) {
        name += std::string(63, *c) + ".";
    }
    return name;
}
const std::string kLongestDomain = Labels63("abc") + std::string(56, 'w') + ".test";
const std::string kLongDomain = Labels63("ab") + std::string(20, 'w') + ".test";  // 153 characters
std::string LongestExchanger(int i) {
    return Labels63("abc") + std::string(54, 'e') + "x" + std::to_string(i) + ".test";
}
const Records kLongestMx = {{1, LongestExchanger(1)}, {2, LongestExchanger(2)}, {3, LongestExchanger(3)}};
const Records kLongMx = {{7, LongestExchanger(7)}};

std::vector<std::string> DnsmasqOptions() {
    std::vector<std::string> options;
    for (const auto& [preference, exchange] : kKestranoMx) {
        options.push_back("--mx-host=kestrano.test," + exchange + "," + std::to_string(preference));
        options.push_back("--host-record=" + exchange + ",198.18.0." + std::to_string(options.size()));
    }
    for (const auto& [preference, exchange] : ManyMx()) {
        options.push_back("--mx-host=many.kestrano.test," + exchange + "," + std::to_string(preference));
    }
    for (const auto& [preference, exchange] : HundredTwentyMx()) {
        options.push_back("--mx-host=hundred.kestrano.test," + exchange + "," + std::to_string(preference));
    }
    for (const auto& [preference, exchange] : kLongestMx) {
        options.push_back("--mx-host=" + kLongestDomain + "," + exchange + "," + std::to_string(preference));
    }
    options.push_back("--mx-host=" + kLongDomain + "," + kLongMx[0].second + ",7");
    options.push_back("--cname=mail.kestrano.test,kestrano.test");
    options.push_back("--host-record=nomx.kestrano.test,198.18.0.99");
    return options;
}

// The records in a fixed order: DNS gives no order, and dnsmasq answers in reverse of its options.
Records Sorted(const MxRecordArray& records) {
    Records sorted;
    for (const MxRecord& record : records) {
        sorted.emplace_back(record.preference, record.exchange);
    }
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

class MxDnsmasqTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (InPrivateNetworkNamespace()) {
            s_dnsmasq = new CDnsmasqServer;
            s_failure = s_dnsmasq->Start(DnsmasqOptions());
        }
    }
    static void TearDownTestSuite() {
        delete s_dnsmasq;
        s_dnsmasq = nullptr;
    }
    void SetUp() override {
        if (!InPrivateNetworkNamespace()) {
            GTEST_SKIP() << "starts dnsmasq on port 53: run inside tools/private-netns.sh";
        }
        ASSERT_EQ(s_failure, "");
    }

    int Query(const char* domain) { return QueryMxRecords(domain, s_dnsmasq->Address().c_str(), m_records); }

    static CDnsmasqServer* s_dnsmasq;
    static std::string s_failure;
    MxRecordArray m_records;
};

CDnsmasqServer* MxDnsmasqTest::s_dnsmasq = nullptr;
std::string MxDnsmasqTest::s_failure;

TEST_F(MxDnsmasqTest, GivesEveryConfiguredExchangerWithItsPreference) {
    ASSERT_EQ(Query("kestrano.test"), 1);
    EXPECT_EQ(Sorted(m_records), kKestranoMx);
}

TEST_F(MxDnsmasqTest, LetterCaseAndATrailingDotMakeNoDifference) {
    ASSERT_EQ(Query("KESTRANO.Test."), 1);
    EXPECT_EQ(Sorted(m_records), kKestranoMx);
}

// dnsmasq answers the alias with its CNAME first, then the target's MX records.
TEST_F(MxDnsmasqTest, AliasGivesTheExchangersOfItsTarget) {
    ASSERT_EQ(Query("mail.kestrano.test"), 1);
    EXPECT_EQ(Sorted(m_records), kKestranoMx);
}

TEST_F(MxDnsmasqTest, NameWithoutMxRecordsGivesNone) {
    EXPECT_EQ(Query("nomx.kestrano.test"), 1);
    EXPECT_EQ(m_records.GetCount(), 0);
}

TEST_F(MxDnsmasqTest, NameThatDoesNotExistGivesNone) {
    EXPECT_EQ(Query("nothing-here.kestrano.test"), 1);
    EXPECT_EQ(m_records.GetCount(), 0);
}

// dnsmasq refuses names outside its zone: the lookup must go on to the next server.
TEST_F(MxDnsmasqTest, RefusedQueryGivesZero) {
    EXPECT_EQ(Query("example.org"), 0);
    EXPECT_EQ(m_records.GetCount(), 0);
}

TEST_F(MxDnsmasqTest, TruncatedAnswerComesWholeOverTcp) {
    ASSERT_EQ(Query("many.kestrano.test"), 1);
    EXPECT_EQ(Sorted(m_records), ManyMx());
}

TEST_F(MxDnsmasqTest, TcpReplyLongerThanADatagramBufferComesWhole) {
    ASSERT_EQ(Query("hundred.kestrano.test"), 1);
    EXPECT_EQ(Sorted(m_records), HundredTwentyMx());
}

// A question and exchangers over 125 characters expand whole, over UDP and, when they do not fit a
// datagram, over TCP.
TEST_F(MxDnsmasqTest, NamesOfEveryLegalLengthComeWhole) {
    ASSERT_EQ(kLongestDomain.size(), 253u);
    ASSERT_EQ(LongestExchanger(1).size(), 253u);
    ASSERT_EQ(Query(kLongDomain.c_str()), 1);
    EXPECT_EQ(Sorted(m_records), kLongMx);
    m_records.RemoveAll();
    ASSERT_EQ(Query(kLongestDomain.c_str()), 1);
    EXPECT_EQ(Sorted(m_records), kLongestMx);
}

}  // namespace
