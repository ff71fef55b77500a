// QueryMxRecords against a scripted DNS server on a loopback address, port 53.
#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dns/dns.h"
#include "tests/dns/support/case_name.h"
#include "tests/dns/support/dns_message_builder.h"
#include "tests/dns/support/fake_dns_server.h"
#include "tests/dns/support/loopback_port53.h"

namespace {

using Clock = std::chrono::steady_clock;
using Records = std::vector<std::pair<int, std::string>>;

constexpr WORD kFixedId = 0xDEAD;
BOOL FixedQueryId(WORD* id) {
    *id = kFixedId;
    return TRUE;
}

Records Contents(const MxRecordArray& records) {
    Records contents;
    for (const MxRecord& record : records) {
        contents.emplace_back(record.preference, record.exchange);
        // The exchange text is zero to the end of its array.
        const size_t length = std::strlen(record.exchange);
        for (size_t i = length; i < sizeof record.exchange; ++i) {
            if (record.exchange[i] != '\0') {
                ADD_FAILURE() << "byte " << i << " after the exchange text is not zero";
                break;
            }
        }
    }
    return contents;
}

// A server of our own on a loopback address; query IDs fixed at 0xDEAD unless a test says otherwise.
class MxQueryTest : public testing::Test {
  protected:
    void SetUp() override {
        if (!InPrivateNetworkNamespace()) {
            GTEST_SKIP() << "binds port 53: run inside tools/private-netns.sh";
        }
        const std::string failure = m_server.Start();
        ASSERT_EQ(failure, "");
        m_previousIdSource = SetDnsQueryIdSource(&FixedQueryId);
    }
    void TearDown() override {
        m_server.Stop();
        SetDnsQueryIdSource(m_previousIdSource);
    }

    int Query(const char* domain) { return QueryMxRecords(domain, m_server.Address(), m_records); }

    CFakeDnsServer m_server;
    MxRecordArray m_records;
    DnsQueryIdSource m_previousIdSource = nullptr;
};

// ----- what is sent

TEST_F(MxQueryTest, SendsTheTwentyTwoBytesForAbC) {
    m_server.ReplyWith(MxReplyUnderQuestion(kFixedId, "ab.c", {}));
    for (const char* domain : {"ab.c", "ab.c."}) {  // the trailing dot is the root, left off
        EXPECT_EQ(Query(domain), 1) << domain;
    }
    m_server.Stop();
    const DnsBytes expected = {0xDE, 0xAD, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
                               0x00, 0x02, 'a',  'b',  0x01, 'c',  0x00, 0x00, 0x0F, 0x00, 0x01};
    EXPECT_EQ(m_server.Datagrams(), std::vector<DnsBytes>({expected, expected}));
}

TEST_F(MxQueryTest, RefusesMalformedDomainTextsBeforeSendingAnything) {
    const std::string label64(64, 'a');
    const std::string name254 = std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                                std::string(63, 'c') + "." + std::string(62, 'd');
    for (const std::string& domain : {std::string(""), std::string("."), std::string(".ab.c"),
                                      std::string("ab..c"), std::string("ab.c.."), label64 + ".c", name254}) {
        EXPECT_EQ(Query(domain.c_str()), 0) << domain;
    }
    EXPECT_EQ(QueryMxRecords(nullptr, m_server.Address(), m_records), 0);
    m_server.Stop();
    EXPECT_TRUE(m_server.Datagrams().empty());
}

// The server echoes any question without answers: names of every legal length are sent, and the
// server's copy of the question expands from the reply.
TEST_F(MxQueryTest, LongestNamesAreSentAndTheirQuestionsExpand) {
    m_server.OnDatagram([](const DnsBytes& query) {
        DnsBytes reply = query;
        reply[2] = 0x81;
        reply[3] = 0x80;
        return std::vector<FakeDatagram>{{reply}};
    });
    const std::string name125 = std::string(63, 'a') + "." + std::string(61, 'b');
    const std::string name126 = std::string(63, 'a') + "." + std::string(62, 'b');
    const std::string name253 = name125 + "." + std::string(63, 'c') + "." + std::string(63, 'd');
    EXPECT_EQ(Query(name125.c_str()), 1);
    EXPECT_EQ(Query(name126.c_str()), 1);
    EXPECT_EQ(Query(name253.c_str()), 1);
    m_server.Stop();
    const std::vector<DnsBytes> sent = m_server.Datagrams();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].size(), 18u + 253u);
}

// RFC 5452: with the operating system's random source every query has an ID of its own, and the
// reply that carries it is taken.
TEST_F(MxQueryTest, EveryQueryHasAFreshRandomId) {
    SetDnsQueryIdSource(nullptr);
    m_server.OnDatagram([](const DnsBytes& query) {
        return std::vector<FakeDatagram>{
            {MxReplyUnderQuestion(static_cast<WORD>(query[0] << 8 | query[1]), "ab.c", {{10, "mx"}})}};
    });
    const int queries = 16;
    for (int i = 0; i < queries; ++i) {
        ASSERT_EQ(Query("ab.c"), 1);
    }
    m_server.Stop();
    std::set<WORD> ids;
    for (const DnsBytes& query : m_server.Datagrams()) {
        ids.insert(static_cast<WORD>(query[0] << 8 | query[1]));
    }
    EXPECT_GE(ids.size(), static_cast<size_t>(queries - 1));  // two alike among 16 happens once in 500 runs
    EXPECT_EQ(m_records.GetCount(), queries);
}

// ----- crafted replies

struct ReplyCase {
    const char* name;
    std::vector<FakeDatagram> datagrams;
    int expected;
    Records records;
    friend void PrintTo(const ReplyCase& row, std::ostream* out) { *out << row.name; }
};

class CraftedReplyTest : public MxQueryTest, public testing::WithParamInterface<ReplyCase> {};

TEST_P(CraftedReplyTest, GivesTheResultAndRecords) {
    const ReplyCase& c = GetParam();
    m_server.OnDatagram([datagrams = c.datagrams](const DnsBytes&) { return datagrams; });
    EXPECT_EQ(Query("ab.c"), c.expected);
    EXPECT_EQ(Contents(m_records), c.records);
    m_server.Stop();
    EXPECT_EQ(m_server.Datagrams().size(), 1u);
    EXPECT_TRUE(m_server.TcpQueries().empty());
}

using B = CDnsMessageBuilder;
constexpr WORD kAnswer = B::kAnswerFlags;

std::vector<FakeDatagram> Send(const DnsBytes& bytes, FakeDatagram::Source source = FakeDatagram::kServer) {
    return {{bytes, source}};
}

const DnsBytes kTwoAnswers = MxReplyUnderQuestion(kFixedId, "ab.c", {{10, "mx1"}, {20, "mx2"}});
const Records kTwoRecords = {{10, "mx1.ab.c"}, {20, "mx2.ab.c"}};

// The pause before the reply that follows a datagram which is not the reply, so that the query, having
// dropped the first, waits again.
constexpr int kReplyAfterMs = 100;

// A datagram that is not the reply, then the reply from the server a moment later.
std::vector<FakeDatagram> ThenTheReply(const DnsBytes& first,
                                       FakeDatagram::Source source = FakeDatagram::kServer) {
    return {{first, source}, {kTwoAnswers, FakeDatagram::kServer, kReplyAfterMs}};
}

DnsBytes Reply(WORD id, WORD flags, const char* question, WORD type = B::kMx, WORD recordClass = B::kIn) {
    CDnsMessageBuilder reply;
    reply.Header(id, flags, 1, 2).Question(question, type, recordClass);
    return reply.MxAnswerUnderQuestion(10, "mx1").MxAnswerUnderQuestion(20, "mx2").Build();
}

DnsBytes WithExchange(const std::function<void(CDnsMessageBuilder&)>& exchange, WORD preference = 10) {
    CDnsMessageBuilder reply;
    reply.Header(kFixedId, kAnswer, 1, 1).Question("ab.c").Pointer(12).Record(B::kMx).Word(preference);
    exchange(reply);
    return reply.EndData().Build();
}

// Each exchange is a bare pointer to the question's name, C0 0C.
DnsBytes ExchangesThatAreTheQuestion() {
    CDnsMessageBuilder reply;
    reply.Header(kFixedId, kAnswer, 1, 2).Question("ab.c");
    reply.Pointer(12).Record(B::kMx).Word(10).Pointer(12).EndData();
    reply.Pointer(12).Record(B::kMx).Word(65535).Pointer(12).EndData();
    return reply.Build();
}

DnsBytes CnameThenTwoMx() {
    CDnsMessageBuilder reply;
    reply.Header(kFixedId, kAnswer, 1, 3).Question("ab.c");
    const int target = reply.Size() + 12;  // the CNAME's data starts after its owner (2) and fixed part (10)
    reply.Pointer(12).Record(B::kCname).Labels("mail.example").Name("net").EndData();
    reply.Pointer(target).Record(B::kMx).Word(5).Labels("in1").Pointer(target).EndData();
    reply.Pointer(target).Record(B::kMx).Word(15).Labels("in2").Pointer(target).EndData();
    return reply.Build();
}

DnsBytes BreaksOffAfterFirstAnswer() {
    CDnsMessageBuilder reply;
    reply.Header(kFixedId, kAnswer, 1, 2).Question("ab.c").MxAnswerUnderQuestion(10, "mx1");
    return reply.Build();
}

DnsBytes MxOfAnotherClassAmongThem() {
    CDnsMessageBuilder reply;
    reply.Header(kFixedId, kAnswer, 1, 2).Question("ab.c");
    reply.Pointer(12).Record(B::kMx, B::kChaos).Word(1).Labels("chaos").Pointer(12).EndData();
    return reply.MxAnswerUnderQuestion(10, "mx1").Build();
}

// The first answer's data holds one byte more than its preference and name.
DnsBytes MxDataLongerThanItsName() {
    CDnsMessageBuilder reply;
    reply.Header(kFixedId, kAnswer, 1, 2).Question("ab.c").MxAnswerUnderQuestion(10, "mx1");
    reply.Pointer(12).Record(B::kMx).Word(20).Labels("mx2").Pointer(12).Byte(0).EndData();
    return reply.Build();
}

DnsBytes MxDataShorterThanItsName() {
    DnsBytes reply = kTwoAnswers;
    const size_t secondRdlength = reply.size() - 2 - 4 - 2 - 2;  // before PREFERENCE, "mx2" and its pointer
    reply[secondRdlength + 1] -= 1;
    return reply;
}

DnsBytes DataRunsPastTheEnd() {
    DnsBytes reply = kTwoAnswers;
    reply.push_back(0);
    reply[reply.size() - 1 - 2 - 4 - 2 - 2 + 1] += 2;
    return reply;
}

DnsBytes WithAuthorityAndAdditionalJunk() {
    DnsBytes reply = kTwoAnswers;
    reply[9] = 1;   // NSCOUNT
    reply[11] = 1;  // ARCOUNT
    reply.insert(reply.end(), {0xFF, 0xFF, 0xFF});
    return reply;
}

// A valid reply padded to length with an additional section that is not read.
DnsBytes PaddedTo(size_t length) {
    DnsBytes reply = kTwoAnswers;
    reply[11] = 1;
    reply.resize(length, 0xAA);
    return reply;
}

const std::string k63(63, 'a');
const std::string k253 = k63 + "." + k63 + "." + k63 + "." + std::string(61, 'd');
const Records kAroundTheMiddle = {{10, "mx1.ab.c"}, {20, "mx2.ab.c"}};

// mx1 and mx2 under the question, with answers of the test's making between them.
DnsBytes BetweenTwoGoodAnswers(const std::function<void(CDnsMessageBuilder&)>& middle,
                               WORD middleAnswers = 1) {
    CDnsMessageBuilder reply;
    reply.Header(kFixedId, kAnswer, 1, static_cast<WORD>(2 + middleAnswers)).Question("ab.c");
    reply.MxAnswerUnderQuestion(10, "mx1");
    middle(reply);
    return reply.MxAnswerUnderQuestion(20, "mx2").Build();
}

// An MX answer for the question whose exchange is one label as it stands, then the question's name.
std::function<void(CDnsMessageBuilder&)> MxWithLabel(const std::string& label) {
    return [label](B& r) { r.Pointer(12).Record(B::kMx).Word(15).Label(label).Pointer(12).EndData(); };
}

std::function<void(CDnsMessageBuilder&)> MxOfOwner(const char* owner, const char* exchange) {
    return [owner, exchange](B& r) { r.Name(owner).Record(B::kMx).Word(15).Name(exchange).EndData(); };
}

// A CNAME of a name that is not the question's leads to evil.test, which has an MX answer.
DnsBytes AliasOfAnotherOwner() {
    CDnsMessageBuilder reply;
    reply.Header(kFixedId, kAnswer, 1, 2).Question("ab.c");
    const int target = reply.Size() + 12 + 10;  // after the owner other.test and the fixed part
    reply.Name("other.test").Record(B::kCname).Labels("evil").Name("test").EndData();
    reply.Pointer(target).Record(B::kMx).Word(5).Labels("mx").Pointer(target).EndData();
    return reply.Build();
}

// ab.c is an alias of a.example, which is an alias of b.example, which has the MX answer.
DnsBytes ChainOfTwoAliases() {
    CDnsMessageBuilder reply;
    reply.Header(kFixedId, kAnswer, 1, 3).Question("ab.c");
    const int first = reply.Size() + 12;
    reply.Pointer(12).Record(B::kCname).Name("a.example").EndData();
    const int second = reply.Size() + 12;
    reply.Pointer(first).Record(B::kCname).Labels("b").Pointer(first + 2).EndData();
    reply.Pointer(second).Record(B::kMx).Word(5).Labels("in").Pointer(second).EndData();
    return reply.Build();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CraftedReplyTest,
    testing::Values(
        ReplyCase{"TwoCompressedMxAnswers", Send(kTwoAnswers), 1, kTwoRecords},
        ReplyCase{"ExchangesThatAreTheQuestion",
                  Send(ExchangesThatAreTheQuestion()),
                  1,
                  {{10, "ab.c"}, {65535, "ab.c"}}},
        ReplyCase{"CnameBeforeTwoMx",
                  Send(CnameThenTwoMx()),
                  1,
                  {{5, "in1.mail.example.net"}, {15, "in2.mail.example.net"}}},
        ReplyCase{"MxOfAnotherClassPassedOver", Send(MxOfAnotherClassAmongThem()), 1, {{10, "mx1.ab.c"}}},
        ReplyCase{"RootExchangeIsTheEmptyText", Send(WithExchange([](B& r) { r.Byte(0); }, 0)), 1, {{0, ""}}},
        ReplyCase{"QuestionInOtherLetterCase",
                  Send(Reply(kFixedId, kAnswer, "AB.c")),
                  1,
                  {{10, "mx1.AB.c"}, {20, "mx2.AB.c"}}},
        ReplyCase{"AuthorityAndAdditionalNotRead", Send(WithAuthorityAndAdditionalJunk()), 1, kTwoRecords},
        ReplyCase{"ReplyOfTheWholeBuffer", Send(PaddedTo(2048)), 1, kTwoRecords},
        ReplyCase{"Exchange125Characters",
                  Send(WithExchange([](B& r) { r.Name(k63 + "." + std::string(61, 'b')); })),
                  1,
                  {{10, k63 + "." + std::string(61, 'b')}}},
        // Names of every legal length expand whole, and a long one sinks no other record.
        ReplyCase{"Exchange126Characters",
                  Send(WithExchange([](B& r) { r.Name(k63 + "." + std::string(62, 'b')); })),
                  1,
                  {{10, k63 + "." + std::string(62, 'b')}}},
        ReplyCase{"Exchange253Characters", Send(WithExchange([](B& r) { r.Name(k253); })), 1, {{10, k253}}},
        ReplyCase{"LongExchangeAmongOthers",
                  Send(BetweenTwoGoodAnswers([](B& r) {
                      r.Pointer(12).Record(B::kMx).Word(15).Name(k253).EndData();
                  })),
                  1,
                  {{10, "mx1.ab.c"}, {15, k253}, {20, "mx2.ab.c"}}},
        ReplyCase{"Exchange255OctetsThroughAPointer",
                  Send(WithExchange([](B& r) {
                      r.Label(k63).Label(k63).Label(k63).Label(std::string(56, 'e')).Pointer(12);
                  })),
                  1,
                  {{10, k63 + "." + k63 + "." + k63 + "." + std::string(56, 'e') + ".ab.c"}}},
        // RFC 1034 section 3.6.2: only the name asked for and its aliases answer.
        ReplyCase{"MxOfAnotherOwnerSkipped",
                  Send(BetweenTwoGoodAnswers(MxOfOwner("evil.test", "mx.evil.test"))), 1, kAroundTheMiddle},
        ReplyCase{"OwnerWrittenOutInOtherLetterCase",
                  Send(BetweenTwoGoodAnswers(MxOfOwner("AB.C", "mx.ab.c"))),
                  1,
                  {{10, "mx1.ab.c"}, {15, "mx.ab.c"}, {20, "mx2.ab.c"}}},
        ReplyCase{"AliasOfAnotherOwnerLeadsNowhere", Send(AliasOfAnotherOwner()), 1, {}},
        ReplyCase{"ChainOfTwoAliases", Send(ChainOfTwoAliases()), 1, {{5, "in.b.example"}}},
        // No host name holds these bytes: such a record is skipped, the others are kept.
        ReplyCase{"DotInsideAnExchangeLabel", Send(BetweenTwoGoodAnswers(MxWithLabel("a.b"))), 1,
                  kAroundTheMiddle},
        ReplyCase{"BackslashInsideAnExchangeLabel", Send(BetweenTwoGoodAnswers(MxWithLabel("a\\b"))), 1,
                  kAroundTheMiddle},
        ReplyCase{"NulInsideAnExchangeLabel",
                  Send(BetweenTwoGoodAnswers(MxWithLabel(std::string("a\0b", 3)))), 1, kAroundTheMiddle},
        ReplyCase{"DotAtTheEndOfTheLongestLabel",
                  Send(BetweenTwoGoodAnswers(MxWithLabel(std::string(62, 'b') + "."))), 1, kAroundTheMiddle},
        // Failures: nothing, or what came before the fault.
        ReplyCase{
            "Exchange256OctetsThroughAPointer",
            Send(WithExchange(
                [](B& r) { r.Label(k63).Label(k63).Label(k63).Label(std::string(57, 'e')).Pointer(12); })),
            0,
            {}},
        ReplyCase{"ExchangePointerPastTheEnd", Send(WithExchange([](B& r) { r.Pointer(0x3FFF); })), 0, {}},
        ReplyCase{"ExchangePointerToItself", Send(WithExchange([](B& r) { r.Pointer(r.Size()); })), 0, {}},
        ReplyCase{"ExchangeLengthByte0x80",
                  Send(WithExchange([](B& r) { r.Byte(0x80).Byte('a').Byte(0); })),
                  0,
                  {}},
        ReplyCase{"BreaksOffAfterTheFirstAnswer", Send(BreaksOffAfterFirstAnswer()), 0, {{10, "mx1.ab.c"}}},
        ReplyCase{"MxDataLongerThanItsName", Send(MxDataLongerThanItsName()), 0, {{10, "mx1.ab.c"}}},
        ReplyCase{"MxDataShorterThanItsName", Send(MxDataShorterThanItsName()), 0, {{10, "mx1.ab.c"}}},
        ReplyCase{"DataRunsPastTheEnd", Send(DataRunsPastTheEnd()), 0, {{10, "mx1.ab.c"}}},
        ReplyCase{"LongerThanTheBuffer", Send(PaddedTo(2049)), 0, {}},
        // RFC 5452 section 9.1: what does not answer our query is dropped, and the reply that follows
        // within the wait is read.
        ReplyCase{"AnotherIdThenTheReply", ThenTheReply(Reply(0xBEEF, kAnswer, "ab.c")), 1, kTwoRecords},
        ReplyCase{"FromAnotherPortThenTheReply", ThenTheReply(kTwoAnswers, FakeDatagram::kOtherPort), 1,
                  kTwoRecords},
        ReplyCase{"FromAnotherAddressThenTheReply", ThenTheReply(kTwoAnswers, FakeDatagram::kOtherAddress), 1,
                  kTwoRecords},
        ReplyCase{"QrBitClearThenTheReply", ThenTheReply(Reply(kFixedId, kAnswer & ~0x8000, "ab.c")), 1,
                  kTwoRecords},
        ReplyCase{"AnotherQuestionNameThenTheReply", ThenTheReply(Reply(kFixedId, kAnswer, "ab.d")), 1,
                  kTwoRecords},
        ReplyCase{"AnotherQuestionTypeThenTheReply", ThenTheReply(Reply(kFixedId, kAnswer, "ab.c", B::kA)), 1,
                  kTwoRecords},
        ReplyCase{"AnotherQuestionClassThenTheReply",
                  ThenTheReply(Reply(kFixedId, kAnswer, "ab.c", B::kMx, B::kChaos)), 1, kTwoRecords},
        ReplyCase{"NoQuestionThenTheReply",
                  ThenTheReply(B().Header(kFixedId, kAnswer, 0, 1).MxAnswerUnderQuestion(10, "mx1").Build()),
                  1, kTwoRecords},
        ReplyCase{"TwoQuestionsThenTheReply",
                  ThenTheReply(B().Header(kFixedId, kAnswer, 2, 0).Question("ab.c").Question("ab.c").Build()),
                  1, kTwoRecords},
        ReplyCase{"EmptyDatagramThenTheReply", ThenTheReply({}), 1, kTwoRecords},
        ReplyCase{"HeaderOnlyThenTheReply", ThenTheReply(B().Header(kFixedId, kAnswer, 0, 0).Build()), 1,
                  kTwoRecords},
        ReplyCase{"SeveralForgedThenTheReply",
                  {{Reply(0xBEEF, kAnswer, "ab.c")},
                   {kTwoAnswers, FakeDatagram::kOtherAddress},
                   {Reply(kFixedId, kAnswer, "ab.d")},
                   {kTwoAnswers, FakeDatagram::kServer, kReplyAfterMs}},
                  1,
                  kTwoRecords}),
    CaseName());

// RCODE 0 and 3 are answers; any other makes the lookup ask the next server.
class RcodeTest : public MxQueryTest, public testing::WithParamInterface<int> {};

TEST_P(RcodeTest, OnlyNoErrorAndNoSuchNameSucceed) {
    const int rcode = GetParam();
    m_server.ReplyWith(MxReplyUnderQuestion(kFixedId, "ab.c", {}, static_cast<WORD>(kAnswer | rcode)));
    EXPECT_EQ(Query("ab.c"), rcode == 0 || rcode == 3 ? 1 : 0);
    EXPECT_EQ(m_records.GetCount(), 0);
}

TEST_P(RcodeTest, AnswersOfAFailedReplyAreNotTaken) {
    const int rcode = GetParam();
    m_server.ReplyWith(
        MxReplyUnderQuestion(kFixedId, "ab.c", {{10, "mx1"}}, static_cast<WORD>(kAnswer | rcode)));
    const int result = Query("ab.c");
    EXPECT_EQ(m_records.GetCount(), rcode == 0 ? 1 : 0);
    EXPECT_EQ(result, rcode == 0 || rcode == 3 ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Rcodes, RcodeTest, testing::Range(0, 16),
                         [](const testing::TestParamInfo<int>& row) {
                             return "Rcode" + std::to_string(row.param);
                         });

TEST_F(MxQueryTest, AppendsAfterRecordsAlreadyHeld) {
    MxRecord held{};
    std::strcpy(held.exchange, "held.example");
    held.preference = 1;
    m_records.Add(held);
    m_server.ReplyWith(kTwoAnswers);
    EXPECT_EQ(Query("ab.c"), 1);
    EXPECT_EQ(Contents(m_records), Records({{1, "held.example"}, {10, "mx1.ab.c"}, {20, "mx2.ab.c"}}));
}

// ----- silence

// A wait of the tests' own, so that silence costs them less than the program's 5 s, yet long enough that
// what the scripted server sends at once, or 100 ms later, comes within it on a loaded machine.
constexpr DnsTimeLimits kShortWait{500};

std::chrono::milliseconds Limit(const DnsTimeLimits& limits) {
    return std::chrono::milliseconds(limits.reply);
}

// Datagrams that do not answer the query do not end the wait: only its limit does.
TEST_F(MxQueryTest, OnlyForgedDatagramsGiveZeroAtTheEndOfTheWait) {
    m_server.OnDatagram([](const DnsBytes&) {
        return std::vector<FakeDatagram>{{Reply(0xBEEF, kAnswer, "ab.c")},
                                         {kTwoAnswers, FakeDatagram::kOtherPort, 100}};
    });
    MxQueryOutcome outcome;
    const auto start = Clock::now();
    EXPECT_EQ(QueryMxRecords("ab.c", m_server.Address(), m_records, &outcome, kShortWait), 0);
    EXPECT_GE(Clock::now() - start, Limit(kShortWait));
    EXPECT_EQ(outcome.end, MxQueryEnd::kForeignSource) << "the last one dropped";
    EXPECT_EQ(m_records.GetSize(), 0);
    m_server.Stop();
    EXPECT_EQ(m_server.Datagrams().size(), 1u);
}

TEST_F(MxQueryTest, SilenceGivesOneDatagramAndOneWaitOfItsLimit) {
    MxQueryOutcome outcome;
    const auto start = Clock::now();
    EXPECT_EQ(QueryMxRecords("ab.c", m_server.Address(), m_records, &outcome, kShortWait), 0);
    const auto waited = Clock::now() - start;
    EXPECT_EQ(outcome.end, MxQueryEnd::kSilent);
    EXPECT_GE(waited, Limit(kShortWait));
    EXPECT_LT(waited, 2 * Limit(kShortWait));  // one wait, not two
    m_server.Stop();
    EXPECT_EQ(m_server.Datagrams().size(), 1u);
    EXPECT_TRUE(m_server.TcpQueries().empty());
}

// The tests above shorten only their own wait: the program's stays 5 seconds.
TEST(MxQueryLimits, TheProgramWaitsFiveSecondsForAReply) {
    EXPECT_EQ(kDnsTimeLimits.reply, 5000);
}

// ----- truncated replies, asked again over TCP

DnsBytes TruncatedFirstAnswer() {
    return MxReplyUnderQuestion(kFixedId, "ab.c", {{10, "mx1"}}, kAnswer | B::kTruncated);
}

TEST_F(MxQueryTest, TruncatedReplyIsAskedAgainOverTcp) {
    m_server.ReplyWith(TruncatedFirstAnswer());
    m_server.OnTcpQuery([](const DnsBytes&) { return FakeTcpAnswer{FakeTcpAnswer::kReply, kTwoAnswers}; });
    EXPECT_EQ(Query("ab.c"), 1);
    EXPECT_EQ(Contents(m_records), kTwoRecords);  // from the TCP reply only
    m_server.Stop();
    ASSERT_EQ(m_server.Datagrams().size(), 1u);
    EXPECT_EQ(m_server.TcpQueries(), m_server.Datagrams());  // the same query, framed by its length
}

struct TcpCase {
    const char* name;
    FakeTcpAnswer answer;  // to the TCP retry; the cut reply stops inside its first answer
    friend void PrintTo(const TcpCase& row, std::ostream* out) { *out << row.name; }
};

class TruncatedTcpFailureTest : public MxQueryTest, public testing::WithParamInterface<TcpCase> {};

TEST_P(TruncatedTcpFailureTest, GivesZeroAndNoRecords) {
    m_server.ReplyWith(TruncatedFirstAnswer());
    m_server.OnTcpQuery([answer = GetParam().answer](const DnsBytes&) { return answer; });
    EXPECT_EQ(Query("ab.c"), 0);
    EXPECT_EQ(m_records.GetCount(), 0);
    m_server.Stop();
    EXPECT_EQ(m_server.TcpQueries().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TruncatedTcpFailureTest,
    testing::Values(TcpCase{"ClosedWithoutReply", {FakeTcpAnswer::kClose, {}}},
                    TcpCase{"AnotherId", {FakeTcpAnswer::kReply, Reply(0xBEEF, kAnswer, "ab.c")}},
                    TcpCase{"AnotherQuestion", {FakeTcpAnswer::kReply, Reply(kFixedId, kAnswer, "ab.d")}},
                    TcpCase{"TruncatedAgain", {FakeTcpAnswer::kReply, TruncatedFirstAnswer()}},
                    TcpCase{"ServerFailure", {FakeTcpAnswer::kReply, Reply(kFixedId, kAnswer | 2, "ab.c")}},
                    TcpCase{
                        "CutShort",
                        {FakeTcpAnswer::kReply, DnsBytes(kTwoAnswers.begin(), kTwoAnswers.begin() + 30)}}),
    CaseName());

// RFC 1035 section 4.2.2: a reply over TCP may be as long as its two-byte length can say, and is read
// whole with the same parse.
struct LongTcpCase {
    const char* name;
    int exchangers;  // mx0 to mxN-1 under the question, preference i
    size_t length;   // padded to this length with an additional section that is not read; 0: no padding
    friend void PrintTo(const LongTcpCase& row, std::ostream* out) { *out << row.name; }
};

DnsBytes LongTcpReply(const LongTcpCase& c) {
    CDnsMessageBuilder reply;
    reply.Header(kFixedId, kAnswer, 1, static_cast<WORD>(c.exchangers), 0, c.length ? 1 : 0).Question("ab.c");
    for (int i = 0; i < c.exchangers; ++i) {
        reply.MxAnswerUnderQuestion(static_cast<WORD>(i), "mx" + std::to_string(i));
    }
    DnsBytes bytes = reply.Build();
    if (c.length) {
        bytes.resize(c.length, 0xAA);
    }
    return bytes;
}

class LongTcpReplyTest : public MxQueryTest, public testing::WithParamInterface<LongTcpCase> {};

TEST_P(LongTcpReplyTest, ComesWhole) {
    const LongTcpCase& c = GetParam();
    const DnsBytes reply = LongTcpReply(c);
    ASSERT_GT(reply.size(), static_cast<size_t>(kDnsMessageBufferSize));
    ASSERT_EQ(reply.size(), c.length ? c.length : reply.size());
    m_server.ReplyWith(TruncatedFirstAnswer());
    m_server.OnTcpQuery([reply](const DnsBytes&) { return FakeTcpAnswer{FakeTcpAnswer::kReply, reply}; });
    EXPECT_EQ(Query("ab.c"), 1);
    Records expected;
    for (int i = 0; i < c.exchangers; ++i) {
        expected.emplace_back(i, "mx" + std::to_string(i) + ".ab.c");
    }
    EXPECT_EQ(Contents(m_records), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, LongTcpReplyTest,
                         testing::Values(LongTcpCase{"HundredTwentyExchangers", 120, 0},
                                         LongTcpCase{"ReplyOfTheLongestLength", 2880, 65535}),
                         CaseName());

// The TCP read stops at the buffer it is given: a reply longer than that is refused before any of it
// is read.
struct TcpBufferCase {
    const char* name;
    size_t replyLength;
    int capacity;
    int expected;
    friend void PrintTo(const TcpBufferCase& row, std::ostream* out) { *out << row.name; }
};

class TcpReceiveBufferTest : public MxQueryTest, public testing::WithParamInterface<TcpBufferCase> {};

TEST_P(TcpReceiveBufferTest, ReadsAReplyThatFitsAndNothingOfOneThatDoesNot) {
    const TcpBufferCase& c = GetParam();
    DnsBytes message(c.replyLength);
    for (size_t i = 0; i < message.size(); ++i) {
        message[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    m_server.OnTcpQuery([message](const DnsBytes&) { return FakeTcpAnswer{FakeTcpAnswer::kReply, message}; });
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(53);
    ASSERT_EQ(inet_pton(AF_INET, m_server.Address(), &server.sin_addr), 1);
    BYTE query[kDnsMessageBufferSize] = {};
    const int queryLength = BuildMxQuery("ab.c", kFixedId, query);
    // Exactly the capacity on the heap, so a write past it is caught by the address sanitizer.
    std::vector<BYTE> reply(static_cast<size_t>(c.capacity), 0xEE);
    const int got = AskDnsOverTcp(server, query, queryLength, Clock::now() + std::chrono::seconds(2),
                                  reply.data(), c.capacity);
    ASSERT_EQ(got, c.expected);
    if (got >= 0) {
        EXPECT_EQ(DnsBytes(reply.begin(), reply.begin() + got), message);
    } else {
        EXPECT_EQ(reply, std::vector<BYTE>(reply.size(), 0xEE)) << "read into the buffer";
    }
    m_server.Stop();
    EXPECT_EQ(m_server.TcpQueries(), std::vector<DnsBytes>({DnsBytes(query, query + queryLength)}));
}

INSTANTIATE_TEST_SUITE_P(Cases, TcpReceiveBufferTest,
                         testing::Values(TcpBufferCase{"FillsTheBuffer", 2048, 2048, 2048},
                                         TcpBufferCase{"OneByteLongerThanTheBuffer", 2049, 2048, -1},
                                         TcpBufferCase{"LongestReply", 65535, kDnsTcpMessageMaxLength, 65535},
                                         TcpBufferCase{"LongestReplyIntoASmallBuffer", 65535, 512, -1}),
                         CaseName());

// The TCP retry gets what is left of the wait, not a wait of its own: the truncated reply comes halfway
// through it, and the server holds the TCP connection without a word.
TEST_F(MxQueryTest, TcpRetryTakesOnlyTheRestOfTheWait) {
    constexpr DnsTimeLimits kWait{800};
    m_server.OnDatagram([](const DnsBytes&) {
        return std::vector<FakeDatagram>{{TruncatedFirstAnswer(), FakeDatagram::kServer, kWait.reply / 2}};
    });
    m_server.OnTcpQuery([](const DnsBytes&) { return FakeTcpAnswer{FakeTcpAnswer::kHold, {}}; });
    MxQueryOutcome outcome;
    const auto start = Clock::now();
    EXPECT_EQ(QueryMxRecords("ab.c", m_server.Address(), m_records, &outcome, kWait), 0);
    const auto waited = Clock::now() - start;
    EXPECT_EQ(outcome.end, MxQueryEnd::kTcpFailed);
    EXPECT_TRUE(outcome.overTcp);
    EXPECT_GE(waited, Limit(kWait));
    EXPECT_LT(waited, Limit(kWait) * 3 / 2);  // a fresh wait would end half a wait later
    m_server.Stop();
    EXPECT_EQ(m_server.TcpQueries().size(), 1u);
}

// ----- the server named by a host name

TEST(MxQueryServerName, HostNameIsLookedUpAndItsFirstAddressUsed) {
    if (!InPrivateNetworkNamespace()) {
        GTEST_SKIP() << "binds port 53: run inside tools/private-netns.sh";
    }
    CFakeDnsServer server;
    const std::string failure = server.Start("127.0.0.1");
    if (!failure.empty()) {
        GTEST_SKIP() << failure << " (another test holds it)";
    }
    const DnsQueryIdSource previous = SetDnsQueryIdSource(&FixedQueryId);
    server.ReplyWith(kTwoAnswers);
    MxRecordArray records;
    EXPECT_EQ(QueryMxRecords("ab.c", "localhost", records), 1);
    EXPECT_EQ(Contents(records), kTwoRecords);
    SetDnsQueryIdSource(previous);
}

TEST(MxQueryServerName, UnknownHostNameGivesZero) {
    if (!InPrivateNetworkNamespace()) {
        GTEST_SKIP() << "looks a name up: run inside tools/private-netns.sh";
    }
    MxRecordArray records;
    EXPECT_EQ(QueryMxRecords("ab.c", "no-such-server.invalid", records), 0);
    EXPECT_EQ(QueryMxRecords("ab.c", "", records), 0);
    EXPECT_EQ(QueryMxRecords("ab.c", nullptr, records), 0);
    EXPECT_EQ(records.GetCount(), 0);
}

}  // namespace
