// ResolveMxRecords: the adapters' DNS servers asked in order, against a scripted adapter provider and
// scripted DNS servers on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "dns/resolve_mx.h"
#include "platform/cancel_token.h"
#include "tests/app/mx_replies.h"
#include "tests/dns/support/fake_dns_server.h"
#include "tests/dns/support/loopback_port53.h"
#include "tests/netinfo/scripted_ip_helper.h"

namespace {

using Clock = std::chrono::steady_clock;
using Records = std::vector<std::pair<int, std::string>>;

// Copies the records into plain pairs, in array order, so that a whole result can be compared with
// one expectation.
Records Contents(const MxRecordArray& records) {
    Records contents;
    for (const MxRecord& record : records) {
        contents.emplace_back(record.preference, record.exchange);
    }
    return contents;
}

// How a scripted server answers.
enum class Answer {
    kExchangers,
    kNoAnswers,
    kSilent,
    kRefused,
    kServerFailure,
    // The header announces two answers, but the message ends after the first.
    kBreaksOffAfterOne,
    kFromAnotherAddress,
    kAnotherId
};

// The course of a lookup as a trace hears it: each query with the reason it ended.
class RecordingTrace final : public IMxLookupTrace {
  public:
    void OnServerAsked(const MxLookupStep& step) override { steps.push_back(step); }
    std::vector<MxLookupStep> steps;
};

// A wait of the tests' own for each query, for the tests where a silent or forging server makes it run
// out: shorter than the program's 5 s, yet long enough that what a scripted server sends at once comes
// within it on a loaded machine.
constexpr DnsTimeLimits kShortWait{500};
// The same figure as a chrono duration, so the time bounds in the tests follow the limit.
constexpr std::chrono::milliseconds kShortWaitTime(kShortWait.reply);

// A test makes servers with Server, spreads them over adapters with Adapters, then calls Resolve
// and compares m_records and Asked. The handlers log to m_asked under m_lock, and Asked copies it
// under the same lock.
class ResolveMxTest : public testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so nothing tries to bind port 53
        // outside the namespace.
        if (!InPrivateNetworkNamespace()) {
            GTEST_SKIP() << "binds port 53: run inside tools/private-netns.sh";
        }
    }

    // A new server that answers as told with exchangers named after it; its address.
    std::string Server(Answer answer) {
        // Held by pointer so that a server stays where it is when the vector grows for the next
        // one.
        m_servers.push_back(std::make_unique<CFakeDnsServer>());
        CFakeDnsServer& server = *m_servers.back();
        EXPECT_EQ(server.Start(), "");
        const std::string address = server.Address();
        server.OnDatagram([this, answer, address](const DnsBytes& query) {
            {
                std::lock_guard<std::mutex> hold(m_lock);
                // Logged before the answer is chosen, so a silent server's query is listed too,
                // and a query is in the list by the time its reply goes out.
                m_asked.push_back(address);
            }
            // The names carry the server's address, so the records themselves tell which server
            // supplied them.
            const Exchangers exchangers = ExchangersOf(address);
            switch (answer) {
                case Answer::kExchangers:
                    return std::vector<FakeDatagram>{{MxReplyTo(query, exchangers)}};
                case Answer::kNoAnswers:
                    return std::vector<FakeDatagram>{{MxReplyTo(query, {})}};
                case Answer::kRefused:
                    return std::vector<FakeDatagram>{{RcodeReplyTo(query, 5)}};
                case Answer::kServerFailure:
                    return std::vector<FakeDatagram>{{RcodeReplyTo(query, 2)}};
                case Answer::kBreaksOffAfterOne:
                    return std::vector<FakeDatagram>{{MxReplyTo(query, exchangers, 1)}};
                case Answer::kFromAnotherAddress:
                    return std::vector<FakeDatagram>{
                        {MxReplyTo(query, exchangers), FakeDatagram::kOtherAddress}};
                case Answer::kAnotherId: {
                    DnsBytes reply = MxReplyTo(query, exchangers);
                    // Bytes 0 and 1 hold the ID. Flipping all bits of the second makes it differ
                    // from the query's whatever that was, while the rest of the reply stays
                    // correct.
                    reply[1] ^= 0xFF;
                    return std::vector<FakeDatagram>{{reply}};
                }
                // kSilent lands here: an empty list sends nothing back.
                default:
                    return std::vector<FakeDatagram>{};
            }
        });
        return address;
    }
    static Exchangers ExchangersOf(const std::string& server) {
        return {{10, "mx1.of." + server}, {20, "mx2.of." + server}};
    }

    // Adapters in list order, each with its DNS servers.
    void Adapters(const std::vector<std::vector<std::string>>& servers) {
        for (size_t i = 0; i < servers.size(); ++i) {
            ScriptedAdapter adapter;
            // The index ties an adapter to its entry in dnsServers, and numbering starts at 10 in
            // each call. A test that calls this twice clears the adapters first, or two would
            // share an index.
            adapter.index = static_cast<DWORD>(10 + i);
            adapter.name = "eth" + std::to_string(i);
            adapter.description = "Adapter " + std::to_string(i);
            m_provider.adapters.push_back(adapter);
            // An adapter without servers gets no entry at all, not an empty one.
            if (!servers[i].empty()) {
                m_provider.dnsServers[adapter.index] = servers[i];
            }
        }
    }

    int Resolve(IMxLookupTrace* trace = nullptr, const DnsTimeLimits& limits = kDnsTimeLimits) {
        return ResolveMxRecords("example.test", m_records, trace, limits);
    }
    std::vector<std::string> Asked() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_asked;
    }

    ScriptedIpHelper m_provider;
    std::vector<std::unique_ptr<CFakeDnsServer>> m_servers;
    std::mutex m_lock;
    std::vector<std::string> m_asked;
    MxRecordArray m_records;
};

TEST_F(ResolveMxTest, NoAdapterMeansNoQueryAndZero) {
    // This server would answer, but no adapter names it, so an empty Asked shows that the lookup
    // takes its servers from the adapters alone.
    const std::string server = Server(Answer::kExchangers);
    Adapters({});
    EXPECT_EQ(Resolve(), 0);
    EXPECT_TRUE(Asked().empty());
}

TEST_F(ResolveMxTest, AdaptersWithoutDnsServersArePassedOver) {
    Adapters({{}, {}});
    EXPECT_EQ(Resolve(), 0);
    const std::string server = Server(Answer::kExchangers);
    // The list is rebuilt with a server on the second adapter: the one without servers must not
    // end the search.
    m_provider.adapters.clear();
    Adapters({{}, {server}});
    EXPECT_EQ(Resolve(), 1);
    EXPECT_EQ(Asked(), (std::vector<std::string>{server}));
}

TEST_F(ResolveMxTest, AReplyWithoutAnswersEndsTheLookupWithNoRecords) {
    const std::string first = Server(Answer::kNoAnswers);
    const std::string second = Server(Answer::kExchangers);
    Adapters({{first, second}});
    // The result is 1 although the array stays empty: it tells that a server answered, not that
    // there are records, so a caller has to look at both.
    EXPECT_EQ(Resolve(), 1);
    EXPECT_TRUE(Contents(m_records).empty());
    EXPECT_EQ(Asked(), (std::vector<std::string>{first}));
}

TEST_F(ResolveMxTest, ASilentServerCostsOneWaitThenTheNextIsAsked) {
    const std::string silent = Server(Answer::kSilent);
    const std::string answering = Server(Answer::kExchangers);
    Adapters({{silent}, {answering}});
    RecordingTrace trace;
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(Resolve(&trace, kShortWait), 1);
    const auto waited = Clock::now() - start;
    ASSERT_EQ(trace.steps.size(), 2u);
    EXPECT_EQ(trace.steps[0].outcome.end, MxQueryEnd::kSilent);
    // With a wait of 500 ms the lookup must take at least 500 and less than 1000: the silent
    // server costs one wait and the second answers at once.
    EXPECT_GE(waited, kShortWaitTime);
    EXPECT_LT(waited, 2 * kShortWaitTime) << "one wait, not two";
    EXPECT_EQ(Asked(), (std::vector<std::string>{silent, answering}));
    EXPECT_EQ(Contents(m_records), (Records{{10, "mx1.of." + answering}, {20, "mx2.of." + answering}}));
}

TEST_F(ResolveMxTest, ServersAreAskedAdapterByAdapterInTheirOrderAndRefusalsCountAsFailures) {
    const std::string refused = Server(Answer::kRefused);
    const std::string failing = Server(Answer::kServerFailure);
    const std::string answering = Server(Answer::kExchangers);
    Adapters({{refused, failing}, {answering}});
    EXPECT_EQ(Resolve(), 1);
    // Both servers of the first adapter come before the second adapter's, and error replies do not
    // stop the walk.
    EXPECT_EQ(Asked(), (std::vector<std::string>{refused, failing, answering}));
    EXPECT_EQ(Contents(m_records), (Records{{10, "mx1.of." + answering}, {20, "mx2.of." + answering}}));
}

TEST_F(ResolveMxTest, AServerUnderTwoAdaptersIsAskedTwice) {
    const std::string refused = Server(Answer::kRefused);
    // Servers are not merged across adapters: the same address is queried once per listing, and
    // with no other server left the result is 0.
    Adapters({{refused}, {refused}});
    EXPECT_EQ(Resolve(), 0);
    EXPECT_EQ(Asked(), (std::vector<std::string>{refused, refused}));
}

TEST_F(ResolveMxTest, AnEmptyServerTextIsAskedLikeAnyOther) {
    const std::string answering = Server(Answer::kExchangers);
    Adapters({{"", answering}});
    EXPECT_EQ(Resolve(), 1);
    // No fake stands behind the empty text, so it is missing from this log; the trace test below
    // sees its step end in kUnknownServer.
    EXPECT_EQ(Asked(), (std::vector<std::string>{answering}));
}

TEST_F(ResolveMxTest, RecordsOfAReplyThatBrokeOffStayAheadOfTheNextServers) {
    const std::string broken = Server(Answer::kBreaksOffAfterOne);
    const std::string answering = Server(Answer::kExchangers);
    Adapters({{broken}, {answering}});
    EXPECT_EQ(Resolve(), 1);
    // The one record read before the break is kept and the next server's two are appended:
    // preferences 10, 10, 20. The array is in order of arrival, not sorted or emptied between
    // servers.
    EXPECT_EQ(Contents(m_records),
              (Records{{10, "mx1.of." + broken}, {10, "mx1.of." + answering}, {20, "mx2.of." + answering}}));
}

TEST_F(ResolveMxTest, ATraceHearsWhyEachServerFailedAndWhichAnswered) {
    // Entry i here matches row i of expected and step i of the trace. The braces evaluate the
    // Server calls from left to right.
    const std::vector<std::string> servers = {"",
                                              Server(Answer::kRefused),
                                              Server(Answer::kServerFailure),
                                              Server(Answer::kFromAnotherAddress),
                                              Server(Answer::kAnotherId),
                                              Server(Answer::kBreaksOffAfterOne),
                                              Server(Answer::kExchangers)};
    Adapters({{servers[0], servers[1], servers[2]}, {servers[3], servers[4], servers[5], servers[6]}});
    RecordingTrace trace;
    EXPECT_EQ(Resolve(&trace, kShortWait), 1);  // two of them forge: each costs a wait
    // Each row holds how the query ended, the RCODE and the number of records appended. The RCODE
    // is -1 where no reply was accepted. The reply that broke off has RCODE 0 and still counts its
    // one record.
    const std::vector<std::tuple<MxQueryEnd, int, int>> expected = {
        {MxQueryEnd::kUnknownServer, -1, 0}, {MxQueryEnd::kServerError, 5, 0},
        {MxQueryEnd::kServerError, 2, 0},    {MxQueryEnd::kForeignSource, -1, 0},
        {MxQueryEnd::kNotOurReply, -1, 0},   {MxQueryEnd::kMalformed, 0, 1},
        {MxQueryEnd::kAnswered, 0, 2}};
    ASSERT_EQ(trace.steps.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const MxLookupStep& step = trace.steps[i];
        EXPECT_EQ(step.server, servers[i].c_str()) << i;
        // The first three servers belong to eth0 and the other four to eth1, as laid out above.
        EXPECT_EQ(step.adapter, i < 3 ? "eth0" : "eth1") << i;
        EXPECT_EQ(step.outcome.end, std::get<0>(expected[i]))
            << i << ": " << DescribeMxQueryEnd(step.outcome.end);
        EXPECT_EQ(step.outcome.rcode, std::get<1>(expected[i])) << i;
        EXPECT_EQ(step.recordsAppended, std::get<2>(expected[i])) << i;
        EXPECT_FALSE(step.outcome.overTcp);
    }
    EXPECT_STREQ(RcodeName(5), "REFUSED");
    // 16 does not fit the header's four-bit RCODE field; a code without a name gives an empty
    // text, not a null pointer.
    EXPECT_STREQ(RcodeName(16), "");
}

// The user's cancel ends the wait for a silent server at once, and no other server is asked.
TEST_F(ResolveMxTest, ACancelEndsTheWaitForASilentServerAndAsksNoOther) {
    const std::string silent = Server(Answer::kSilent);
    const std::string answering = Server(Answer::kExchangers);
    Adapters({{silent}, {answering}});
    CCancelToken token;
    RecordingTrace trace;
    int result = -1;
    Clock::time_point ended;
    std::thread lookup([&] {
        CCancelScope scope(&token);
        // Runs with the default limits, so an end within a second of the cancel cannot be the
        // ordinary timeout.
        result = ResolveMxRecords("example.test", m_records, &trace);
        ended = Clock::now();
    });
    // Gives the query up to 500 times 5 ms, 2.5 s, to reach the server; a cancel before that would
    // test a lookup that had not begun to wait.
    for (int wait = 0; wait < 500 && Asked().empty(); ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const Clock::time_point cancelled = Clock::now();
    token.Cancel();
    lookup.join();
    // ended and result are written by the other thread and read here only after the join.
    EXPECT_LT(ended - cancelled, std::chrono::seconds(1));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Asked(), (std::vector<std::string>{silent}));
    // Two steps for one query: the second server is reported as cancelled without being asked.
    ASSERT_EQ(trace.steps.size(), 2u);
    EXPECT_EQ(trace.steps[0].outcome.end, MxQueryEnd::kCancelled);
    EXPECT_EQ(trace.steps[1].outcome.end, MxQueryEnd::kCancelled);
}

}  // namespace
