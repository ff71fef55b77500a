// A session whose wait the user ends: a cancel token, cancelled from another thread while the server
// is silent (or has stopped reading), ends the attempt within a second under the real time limits; the
// attempt is not accepted, the connection is closed and no QUIT goes after a command left unanswered.
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "mail/smtpsession.h"
#include "platform/cancel_token.h"
#include "tests/mail/smtp_peer.h"
#include "tests/mail/smtp_test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

struct CancelCase {
    const char* name;
    int stepsBeforeSilence;  // steps of the happy server played before it falls silent
    size_t bodyBytes;        // 0 for the usual body
    SmtpStep step;           // where the attempt ends
};

class CancelledWait : public testing::TestWithParam<CancelCase> {
  protected:
    void SetUp() override {
        WSADATA data{};
        ASSERT_EQ(WSAStartup(0x0202, &data), 0);
    }
};

TEST_P(CancelledWait, EndsTheAttemptWithinASecondAndNothingCountsAsSent) {
    const CancelCase& c = GetParam();
    std::promise<void> silent;
    std::promise<void> released;
    std::shared_future<void> release = released.get_future().share();
    std::vector<PeerStep> script = HappyServer();
    script.resize(static_cast<size_t>(c.stepsBeforeSilence));
    script.push_back(Do([&silent, release] {
        silent.set_value();
        release.wait_for(std::chrono::seconds(30));
    }));
    script.push_back(HearData());     // reads what comes until the client closes
    ScriptedPeer peer(script, 4096);  // a small window, so that a peer that stops reading blocks sends
    TestMessage m;
    m.body = c.bodyBytes ? std::string(c.bodyBytes, 'b') : m.body;

    CCancelToken token;
    int result = -1;
    SmtpOutcome outcome;
    Clock::time_point ended;
    std::thread attempt([&] {
        CCancelScope scope(&token);
        CSmtpSession session;  // the real limits: minutes, so that only the cancel ends the wait in time
        result = SendMessage(session, m, peer.Port());
        outcome = session.GetOutcome();
        ended = Clock::now();
    });
    ASSERT_EQ(silent.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const Clock::time_point cancelled = Clock::now();
    token.Cancel();
    attempt.join();
    released.set_value();

    EXPECT_LT(ended - cancelled, std::chrono::seconds(1));
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(outcome.accepted);
    EXPECT_EQ(outcome.failure, SmtpFailure::kCancelled);
    EXPECT_EQ(outcome.step, c.step);
    const std::string received = peer.Received();
    EXPECT_EQ(received.find("QUIT"), std::string::npos) << "a QUIT after a command left unanswered";
    EXPECT_TRUE(peer.ClientClosedEarly());
}

INSTANTIATE_TEST_SUITE_P(Cases, CancelledWait,
                         testing::Values(CancelCase{"NoGreeting", 0, 0, SmtpStep::kGreeting},
                                         CancelCase{"NoReplyToRcpt", 6, 0, SmtpStep::kRcpt},
                                         CancelCase{"StopsReadingTheData", 9, 9 << 20, SmtpStep::kData},
                                         CancelCase{"NoReplyToTheFinalDot", 10, 0, SmtpStep::kEndOfData}),
                         [](const testing::TestParamInfo<CancelCase>& p) {
                             return std::string(p.param.name);
                         });

// The token of one thread ends only that thread's waits.
TEST(CancelToken, EndsTheWaitsOfTheThreadItIsInForceOnAlone) {
    WSADATA data{};
    WSAStartup(0x0202, &data);
    std::promise<void> released;
    std::shared_future<void> release = released.get_future().share();
    ScriptedPeer peer({Do([release] { release.wait_for(std::chrono::seconds(30)); })});
    CCancelToken token;
    token.Cancel();
    TestSession session(300);  // in force elsewhere only: this wait ends at its own limit
    EXPECT_EQ(SendMessage(session, TestMessage(), peer.Port()), 0);
    EXPECT_EQ(session.GetOutcome().failure, SmtpFailure::kTimedOut);
    {
        CCancelScope scope(&token);
        EXPECT_EQ(CurrentCancelFd(), token.Fd());
        {
            CCancelScope none(nullptr);
            EXPECT_FALSE(IsCancelRequested());
        }
        EXPECT_TRUE(IsCancelRequested());
    }
    EXPECT_EQ(CurrentCancelFd(), -1);
    released.set_value();
}

}  // namespace
