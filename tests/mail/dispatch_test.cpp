/*
 * Drives SendMail against loopback peers, both inline (async 0) and on a thread of its own (async
 * 1), and checks the return value, the bytes the peer received, the boxes shown and the handles in
 * g_mailThreads. An inline call returns the delivery's result, while an async call returns 1 as
 * soon as its thread has started, so later failures show only in the exit code or in what the peer
 * saw. The fixture wants the handle list empty before and after a test. Gates in the peers'
 * scripts fix the order of events where a test depends on it.
 */
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "mail/maildispatch.h"
#include "platform/socket.h"
#include "platform/system.h"
#include "tests/mail/child_run.h"
#include "tests/mail/failing_allocation.h"
#include "tests/mail/smtp_peer.h"
#include "tests/mail/smtp_test_support.h"
#include "tests/support/recording_ui.h"

namespace {

// Takes a snapshot under the lock, because delivery threads remove their handles while a test is
// looking. The values are plain copies, so they do not keep a handle open.
std::vector<void*> MailThreads() {
    EnterCriticalSection(g_mailThreadsLock);
    std::vector<void*> handles(g_mailThreads.begin(), g_mailThreads.end());
    LeaveCriticalSection(g_mailThreadsLock);
    return handles;
}

// Waits until g_mailThreads holds exactly expected; false after 20 s.
bool MailThreadsBecome(const std::vector<void*>& expected) {
    // 4000 rounds of 5 ms give the 20 s. The comparison is between vectors, so the order of the
    // handles counts too.
    for (int i = 0; i < 4000; ++i) {
        if (MailThreads() == expected) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// The pointers handed over are valid only as long as m. One test passes a temporary, which is gone
// right after the call, so an async delivery must have its own copies by then.
int Dispatch(int async, const TestMessage& m, UINT port) {
    return SendMail(async, m.host.c_str(), m.user.c_str(), m.password.c_str(), m.auth, m.from.c_str(),
                    m.to.c_str(), m.fromDisplay.c_str(), m.toDisplay.c_str(), m.subject.c_str(),
                    m.body.c_str(), m.charset, &m.attachments, &m.extraRecipients, static_cast<int>(port));
}

// A gate that a peer's script waits at until the test opens it (or 20 s pass).
class Gate {
  public:
    // The step captures this, so a Gate has to outlive the peer that runs it: declare it before
    // the ScriptedPeer.
    PeerStep Wait() {
        return Do(
            [this] { m_timedOut = m_open.wait_for(std::chrono::seconds(20)) != std::future_status::ready; });
    }
    // Call this once per gate; a second set_value throws std::future_error.
    void Open() { m_promise.set_value(); }
    bool TimedOut() const { return m_timedOut; }

  private:
    std::promise<void> m_promise;
    // Must stay below m_promise, since members are initialised in the order of declaration.
    std::shared_future<void> m_open = m_promise.get_future().share();
    bool m_timedOut = false;
};

class SendMailTest : public testing::Test {
  protected:
    void SetUp() override {
        WSADATA data{};
        ASSERT_EQ(WSAStartup(0x0202, &data), 0);
        // A handle left over from elsewhere would spoil the counts, so the test body is skipped
        // then.
        ASSERT_TRUE(MailThreads().empty());
    }
    void TearDown() override {
        // Comes first, so that a test which left early through a failed ASSERT cannot starve the
        // wait below or the next test of memory.
        StopFailingAllocations();
        EXPECT_TRUE(MailThreadsBecome({}));
    }
    RecordingUi m_ui;
};

struct RefusedCall {
    const char* name;
    const char* host;
    const char* subject;
    const char* body;
};

class RefusedSendMail : public SendMailTest, public testing::WithParamInterface<RefusedCall> {};

TEST_P(RefusedSendMail, ShowsOneBoxAndConnectsNowhere) {
    // Nobody accepts on this listener, so a connection made by mistake would stay pending and be
    // found at the end.
    LoopbackListener listener;
    const RefusedCall& c = GetParam();
    // Async mode must refuse in the same way: 0 and a box from the call itself, with no thread
    // started.
    for (int async : {0, 1}) {
        EXPECT_EQ(SendMail(async, c.host, nullptr, nullptr, 0, "a@example.test", "b@example.test", "A", "B",
                           c.subject, c.body, nullptr, nullptr, nullptr, static_cast<int>(listener.Port())),
                  0);
    }
    const std::vector<RecordedBox> boxes = m_ui.Boxes();
    ASSERT_EQ(boxes.size(), 2u);  // one for each call
    for (const RecordedBox& box : boxes) {
        EXPECT_EQ(box.text, "Parameter error !");
        EXPECT_EQ(box.caption, AfxGetAppName());
        EXPECT_EQ(box.type, MB_OK);
        EXPECT_EQ(box.helpId, 0u);
    }
    EXPECT_FALSE(listener.HasPendingConnection());
    EXPECT_TRUE(MailThreads().empty());
}

std::string CallName(const testing::TestParamInfo<RefusedCall>& p) {
    return p.param.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedSendMail,
                         testing::Values(RefusedCall{"NullHost", nullptr, "s", "b"},
                                         RefusedCall{"EmptyHost", "", "s", "b"},
                                         RefusedCall{"NullSubject", "127.0.0.1", nullptr, "b"},
                                         RefusedCall{"EmptySubject", "127.0.0.1", "", "b"},
                                         RefusedCall{"NullBody", "127.0.0.1", "s", nullptr},
                                         RefusedCall{"EmptyBody", "127.0.0.1", "s", ""}),
                         CallName);

TEST_F(SendMailTest, InlineRunReturnsTheDeliveryResultAndShowsNothing) {
    TestMessage m;
    {
        ScriptedPeer peer(HappyServer());
        // Null optional texts and lists reach the session as empty ones.
        EXPECT_EQ(SendMail(0, m.host.c_str(), nullptr, nullptr, 0, m.from.c_str(), m.to.c_str(),
                           m.fromDisplay.c_str(), m.toDisplay.c_str(), m.subject.c_str(), m.body.c_str(),
                           nullptr, nullptr, nullptr, static_cast<int>(peer.Port())),
                  1);
        // Date and message id differ from run to run, so they are masked before the comparison.
        EXPECT_EQ(MaskDateAndId(peer.Received()), ClientBytes(m));
    }
    {
        // A refused delivery gives 0 like a bad parameter does, but without a box.
        ScriptedPeer peer({Say("554 not here\r\n")});
        EXPECT_EQ(Dispatch(0, m, peer.Port()), 0);
    }
    EXPECT_TRUE(m_ui.Boxes().empty());
    EXPECT_TRUE(MailThreads().empty());
}

TEST_F(SendMailTest, AsyncReturnsAtOnceAndDeliversCopiesThatOutliveTheCallersBuffers) {
    Gate gate;
    std::vector<PeerStep> script = HappyServer();
    script.insert(script.begin(), gate.Wait());  // no greeting until the caller's buffers are gone
    const std::vector<PeerStep> more = {Hear(), Say("250 ok\r\n")};
    // The gate at index 0 has moved HappyServer's steps up by one, so 8 here is index 7 of the
    // plain script. Inserting in the other order would need a different index.
    script.insert(script.begin() + 8, more.begin(), more.end());  // the extra recipient's RCPT
    ScriptedPeer peer(script);
    TestMessage expected;
    expected.extraRecipients.Add("extra@example.test");
    {
        auto caller = std::make_unique<TestMessage>(expected);
        EXPECT_EQ(Dispatch(1, *caller, peer.Port()), 1);
        // Certain to be 1, because the session cannot get past the missing greeting while the gate
        // is closed.
        EXPECT_EQ(MailThreads().size(), 1u);
        // Overwriting before freeing makes a borrowed pointer show up as X's on the wire, even if
        // the freed memory still held the old text.
        for (std::string* text : {&caller->from, &caller->to, &caller->subject, &caller->body}) {
            std::fill(text->begin(), text->end(), 'X');
        }
        caller->extraRecipients.SetAt(0, "overwritten@example.test");
    }  // and freed
    gate.Open();
    EXPECT_TRUE(MailThreadsBecome({}));
    EXPECT_EQ(MaskDateAndId(peer.Received()), ClientBytes(expected));
    // Had the wait run out, the greeting might have gone out before the buffers were freed, and
    // the test would prove nothing.
    EXPECT_FALSE(gate.TimedOut());
}

TEST_F(SendMailTest, TwoThreadsEndingInTheOppositeOrderEachRemoveTheirOwnHandle) {
    Gate first;
    Gate second;
    std::vector<PeerStep> accepting = HappyServer();
    // The last step is the reply itself, so end() - 1 puts the gate just in front of it and the
    // delivery hangs with its data sent.
    accepting.insert(accepting.end() - 1, first.Wait());  // before the reply to the final "."
    std::vector<PeerStep> refusing = HappyServer();
    refusing.back() = Say("554 refused\r\n");
    refusing.insert(refusing.end() - 1, second.Wait());
    ScriptedPeer peerA(accepting);
    ScriptedPeer peerB(refusing);
    const TestMessage m;
    ASSERT_EQ(Dispatch(1, m, peerA.Port()), 1);
    ASSERT_EQ(Dispatch(1, m, peerB.Port()), 1);
    const std::vector<void*> started = MailThreads();
    ASSERT_EQ(started.size(), 2u);  // in order of start
    second.Open();
    // The thread started second ends first. Removing the front entry instead of its own would
    // leave started[1] here.
    EXPECT_TRUE(MailThreadsBecome({started[0]}));
    first.Open();
    EXPECT_TRUE(MailThreadsBecome({}));
    // The handles stay open until the next SendMail closes them, so the exit codes can be read here.
    DWORD code = 0;
    // A thread leaves the list before it has fully ended, so wait for the handle first; until then
    // GetExitCodeThread reports STILL_ACTIVE.
    ASSERT_EQ(WaitForSingleObject(started[0], 20000), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeThread(started[0], &code));
    EXPECT_EQ(code, 1u);
    ASSERT_EQ(WaitForSingleObject(started[1], 20000), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeThread(started[1], &code));
    EXPECT_EQ(code, 0u);
}

// The sanitizer build's leak check shows that the job is freed on this path.
TEST_F(SendMailTest, FailedCreateThreadFreesTheJobAndRegistersNothing) {
    LoopbackListener listener;
    SetCreateThreadFailuresForTesting(1);
    EXPECT_EQ(Dispatch(1, TestMessage(), listener.Port()), 0);
    EXPECT_TRUE(MailThreads().empty());
    EXPECT_FALSE(listener.HasPendingConnection());
    EXPECT_TRUE(m_ui.Boxes().empty());
}

TEST_F(SendMailTest, ExceptionOutOfTheSessionEndsTheDeliveryAsAFailure) {
    LoopbackListener listener;
    TestMessage m;
    // 3 MiB, the only text here that reaches the threshold given below, so the failure hits copies
    // of the subject and nothing smaller.
    m.subject = std::string(3 << 20, 's');
    for (int async : {0, 1}) {
        // The job's copy of the subject is made; the session's copy of it runs out of memory.
        FailLargeAllocations(3 << 20, 1);
        EXPECT_EQ(Dispatch(async, m, listener.Port()), async ? 1 : 0);
        // The wait must come before StopFailingAllocations, or an async session might make its
        // copy after memory is back and connect.
        EXPECT_TRUE(MailThreadsBecome({})) << "async " << async;
        StopFailingAllocations();
    }
    EXPECT_FALSE(listener.HasPendingConnection());
}

TEST_F(SendMailTest, NoMemoryForTheJobReturnsZeroWithoutABox) {
    LoopbackListener listener;
    TestMessage m;
    m.body = std::string(3 << 20, 'b');
    // With 0 allocations let through, the first copy of the body already fails. The body itself
    // had to be built before this line.
    FailLargeAllocations(3 << 20, 0);
    EXPECT_EQ(Dispatch(1, m, listener.Port()), 0);
    StopFailingAllocations();
    EXPECT_TRUE(m_ui.Boxes().empty());
    EXPECT_TRUE(MailThreads().empty());
    EXPECT_FALSE(listener.HasPendingConnection());
}

// The named form: a body of any size goes from the caller to the wire with no copy of it made, and the
// session's outcome comes back with the result.
TEST_F(SendMailTest, TheNamedFormSharesTheBodyAndTellsTheOutcome) {
    MailMessage message;
    message.host = "127.0.0.1";
    message.from = "sender@example.test";
    message.to = "rcpt@example.test";
    message.fromDisplay = "\"pc\" <sender@example.test>";
    message.toDisplay = "\"Torvane\" <rcpt@example.test>";
    message.subject = "[pc] - Test [kestrano]";
    message.body = ShareText(CString(std::string(3 << 20, 'b')));
    ScriptedPeer accepting(HappyServer());
    message.port = static_cast<int>(accepting.Port());
    SmtpOutcome outcome;
    FailLargeAllocations(1 << 20, 0, true);  // any copy of the body on the way would throw
    EXPECT_EQ(SendMail(0, message, &outcome), 1);
    // Needed before the checks, which copy the 3 MiB body themselves.
    StopFailingAllocations();
    EXPECT_TRUE(outcome.accepted);
    EXPECT_EQ(outcome.replyCode, 250);
    TestMessage sent;
    sent.body = message.body->str();
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of text.
    EXPECT_TRUE(MaskDateAndId(accepting.Received()) == ClientBytes(sent));

    ScriptedPeer refusing({Say("220 ready\r\n"), Hear(), Say("250 hi\r\n"), Hear(), Say("250 ok\r\n"), Hear(),
                           Say("550 5.1.1 unknown user\r\n")});
    message.port = static_cast<int>(refusing.Port());
    // The same outcome object is passed again, so the refusal has to replace what the accepted
    // delivery left in it.
    EXPECT_EQ(SendMail(0, message, &outcome), 0);
    EXPECT_EQ(outcome.step, SmtpStep::kRcpt);
    EXPECT_TRUE(outcome.EndsDelivery());
    EXPECT_TRUE(m_ui.Boxes().empty());
}

TEST_F(SendMailTest, ProgramExitWaitsForRunningDeliveries) {
    std::vector<PeerStep> script = HappyServer();
    script.insert(script.end() - 1, Pause(300));  // the exit comes while the final "." waits for its reply
    // The script goes on past the final reply, so the delivery can also finish its goodbye during
    // the exit.
    script.push_back(Hear());                     // QUIT
    script.push_back(Say("221 bye\r\n"));
    ScriptedPeer peer(script);
    // Only the expected value: the child builds its own message, which must equal a default
    // TestMessage.
    const TestMessage m;
    // A program of its own: it starts the delivery and returns from main while the delivery still runs.
    EXPECT_EQ(RunMailTestChild({"deliver-async", std::to_string(peer.Port())}), "started");
    EXPECT_EQ(MaskDateAndId(peer.Received()), ClientBytes(m));
}

}  // namespace
