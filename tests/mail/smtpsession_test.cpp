/*
 * Runs CSmtpSession against loopback peers and checks the bytes on the wire, the result, the error
 * text and the SmtpOutcome. The usual path is to build a script, often by cutting or splicing
 * HappyServer by index, start a ScriptedPeer with it, send a TestMessage to its port, and only
 * then ask the peer what it received. That last call waits for the client to close, so the session
 * is normally scoped to end first. Families of similar cases are tables whose rows feed one
 * parameterised test.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "mail/smtpsession.h"
#include "tests/mail/child_run.h"
#include "tests/mail/smtp_peer.h"
#include "tests/mail/smtp_test_support.h"
#include "tests/support/zone_guard.h"

namespace {

// Used where running out of time is the expected end, or where a wrong wait should fail quickly.
// SilentPeer also expects this number back in outcome.waitMs, so session and check must share it.
constexpr int kShortLimitMs = 300;

// GoogleTest builds the test's name from this, so a row's name has to be unique in its table and
// made of letters, digits and underscores.
template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case>& p) {
    return p.param.name;
}

class SmtpSessionTest : public testing::Test {
  protected:
    void SetUp() override {
        WSADATA data{};
        // A fatal failure in SetUp keeps the test body from running.
        ASSERT_EQ(WSAStartup(0x0202, &data), 0);
    }
};

// Delivers m to a peer playing script with the real time limits, expecting acceptance; the client's
// bytes with the Date value masked, the value itself into *date when given.
std::string DeliverAndRecord(const TestMessage& m, std::vector<PeerStep> script = HappyServer(),
                             std::string* date = nullptr) {
    ScriptedPeer peer(std::move(script));
    {
        // The inner block destroys the session, and with it any connection it still holds, before
        // Received() below waits for the client to close.
        CSmtpSession session;
        // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot be
        // used in a function that returns a string.
        EXPECT_EQ(SendMessage(session, m, peer.Port()), 1) << session.GetError().str();
    }
    return MaskDateAndId(peer.Received(), date);
}

TEST_F(SmtpSessionTest, HappyDialogueGoesOutByteForByte) {
    const TestMessage m;
    std::string date;
    // The comparison covers the entire client side, from HELO to QUIT. The date was masked for it,
    // so its value is checked separately below.
    EXPECT_EQ(DeliverAndRecord(m, HappyServer(), &date), ClientBytes(m));
    EXPECT_TRUE(IsCurrentLocalDate(date));
}

TEST_F(SmtpSessionTest, DateCarriesTheOffsetInForceDaylightSavingIncluded) {
    // POSIX zone strings count westward, so XST-5 is five hours east of UTC, and daylight saving
    // adds its default hour. A session that used the standard offset would write +0500.
    ZoneGuard zone("XST-5XDT,J1/0,J365/24");  // daylight saving all year: +0600, never the standard +0500
    std::string date;
    DeliverAndRecord(TestMessage(), HappyServer(), &date);
    // The last six characters are the blank, the sign and the four digits.
    EXPECT_EQ(date.substr(date.size() - 6), " +0600") << date;
    EXPECT_TRUE(IsCurrentLocalDate(date));
}

// RFC 5321 section 4.1.1.10: the 221 is read when it comes, and waited for no longer than 2 seconds.
TEST_F(SmtpSessionTest, TheReplyToQuitIsWaitedForAtMostTwoSeconds) {
    // The peer's last step waits on this promise, which is fulfilled once SendMessage has
    // returned. If the session waited for the missing 221 without a limit, the peer's 20 s would
    // run out first and waitedInVain would become true.
    std::promise<void> sendReturned;
    std::shared_future<void> returned = sendReturned.get_future().share();
    bool waitedInVain = false;
    std::vector<PeerStep> script = HappyServer();
    // Hearing QUIT as a step also moves the peer's read position past it, so the loop that follows
    // the script does not answer it either.
    script.push_back(Hear());  // QUIT, never answered; the connection stays open
    script.push_back(
        Do([&] { waitedInVain = returned.wait_for(std::chrono::seconds(20)) != std::future_status::ready; }));
    ScriptedPeer peer(script);
    {
        CSmtpSession session;  // real limits: the reply to QUIT has its own
        EXPECT_EQ(SendMessage(session, TestMessage(), peer.Port()), 1) << session.GetError().str();
        // The message was accepted before QUIT, so a missing 221 leaves the result at 1 and the
        // error empty.
        EXPECT_EQ(session.GetError(), "");
        sendReturned.set_value();
    }
    // Joins the peer's thread, which writes waitedInVain; reading the flag before this would be a
    // data race.
    peer.Received();
    EXPECT_FALSE(waitedInVain);
}

// One AUTH LOGIN exchange. With result 1 the test appends the rest of the happy dialogue to
// authReplies; otherwise the script ends at the refusal.
struct AuthCase {
    const char* name;
    std::string password;
    std::vector<PeerStep> authReplies;  // the server's side of the AUTH LOGIN exchange
    int result;
    const char* error;
    int linesAfterHelo;  // client lines expected after HELO before the session stops (-1: all)
};

class AuthLogin : public SmtpSessionTest, public testing::WithParamInterface<AuthCase> {};

TEST_P(AuthLogin, SendsTheCredentialsInBase64AndNeverShowsThePassword) {
    const AuthCase& c = GetParam();
    TestMessage m;
    m.auth = 1;
    m.user = "mailer";
    m.password = c.password;
    std::vector<PeerStep> script = {Say("220 ready\r\n"), Hear(), Say("250 hi\r\n")};
    script.insert(script.end(), c.authReplies.begin(), c.authReplies.end());
    if (c.result == 1) {
        const std::vector<PeerStep> happy = HappyServer();
        // Step 3 of the happy server is the read of MAIL; its greeting and HELO reply are already
        // in the script.
        script.insert(script.end(), happy.begin() + 3, happy.end());  // from MAIL on
    }
    ScriptedPeer peer(script);
    std::string error;
    int result = 0;
    // Both streams are captured while the session runs, so that anything it prints can be searched
    // for the password.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    {
        CSmtpSession session;
        result = SendMessage(session, m, peer.Port());
        error = session.GetError().str();
    }
    // Ends the capture before the first check, so that failure messages reach the real output.
    const std::string output =
        testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(error, c.error);
    const std::string received = MaskDateAndId(peer.Received());
    if (c.linesAfterHelo < 0) {
        EXPECT_EQ(received, ClientBytes(m));
    } else {
        const std::vector<std::string> commands = EnvelopeCommands(m);
        std::string expected;
        // The bound is inclusive because element 0 is HELO itself. With linesAfterHelo at 1 the
        // expected text is HELO and "auth login"; with 2 the encoded user name is added.
        for (int i = 0; i <= c.linesAfterHelo; ++i) {
            expected += commands[static_cast<size_t>(i)];
        }
        EXPECT_EQ(received, expected + "QUIT\r\n");  // each refusal was read whole
    }
    // An empty password is skipped because find("") matches at position 0 of any string, and the
    // check would fail for nothing.
    if (!c.password.empty()) {
        const std::string encoded = PlainBase64(c.password);
        for (const std::string& secret : {c.password, encoded}) {
            EXPECT_EQ(error.find(secret), std::string::npos) << error;
            EXPECT_EQ(output.find(secret), std::string::npos) << output;
        }
    }
}

const std::string kPassword = "s3cret-Pa55";
// The Base64 form of kPassword, written as a literal so that a case below can make the server echo
// it.
const std::string kEncodedPassword = "czBwynU3SFGbURL=";

// A refused "auth login" quotes the server's reply in the error, while refusals of the user name
// or password give a fixed text. The last row shows why: the server repeats the password both
// plain and encoded, and neither may reach the error or the output.
INSTANTIATE_TEST_SUITE_P(
    Cases, AuthLogin,
    testing::Values(AuthCase{"Accepted",
                             kPassword,
                             {Hear(), Say("334 VXNlcm5hbWU6\r\n"), Hear(), Say("334 UGFzc3dvcmQ6\r\n"),
                              Hear(), Say("235 ok\r\n")},
                             1,
                             "",
                             -1},
                    AuthCase{"EmptyPasswordGoesAsAnEmptyLine",
                             "",
                             {Hear(), Say("334 VXNlcm5hbWU6\r\n"), Hear(), Say("334 UGFzc3dvcmQ6\r\n"),
                              Hear(), Say("235 ok\r\n")},
                             1,
                             "",
                             -1},
                    AuthCase{"AuthLoginRefused",
                             kPassword,
                             {Hear(), Say("504 unknown mechanism\r\n")},
                             0,
                             "Received invalid response  : 504 unknown mechanism",
                             1},
                    AuthCase{"UserNameRefused",
                             kPassword,
                             {Hear(), Say("334 VXNlcm5hbWU6\r\n"), Hear(), Say("535 no such user\r\n")},
                             0,
                             "Authentication UserName failed",
                             2},
                    AuthCase{"PasswordRefusedByAServerThatEchoesIt",
                             kPassword,
                             {Hear(), Say("334 VXNlcm5hbWU6\r\n"), Hear(), Say("334 UGFzc3dvcmQ6\r\n"),
                              Hear(), Say("535 wrong: " + kEncodedPassword + " " + kPassword + "\r\n")},
                             0,
                             "Authentication Password failed",
                             3}),
    CaseName<AuthCase>);

// Keeps commands, replies and data counts in one list, so the test can check their order against
// each other as well as their content. The views are copied into strings, so nothing depends on
// them after the callback returns.
class RecordingObserver : public ISmtpObserver {
  public:
    void OnCommand(std::string_view line) override { events.push_back("C: " + std::string(line)); }
    void OnReply(std::string_view reply) override { events.push_back("S: " + std::string(reply)); }
    void OnData(size_t bytes) override { events.push_back("D: " + std::to_string(bytes)); }
    std::vector<std::string> events;
};

TEST_F(SmtpSessionTest, ObserverSeesTheDialogueButNotTheCredentials) {
    TestMessage m;
    m.auth = 1;
    m.user = "mailer";
    m.password = kPassword;
    std::vector<PeerStep> script = {
        Say("220 ready\r\n"),        Hear(), Say("250 hi\r\n"), Hear(), Say("334 VXNlcm5hbWU6\r\n"), Hear(),
        Say("334 UGFzc3dvcmQ6\r\n"), Hear(), Say("235 ok\r\n")};
    const std::vector<PeerStep> happy = HappyServer();
    script.insert(script.end(), happy.begin() + 3, happy.end());
    ScriptedPeer peer(script);
    // Declared before the session and so destroyed after it; the session holds a pointer to it.
    RecordingObserver observer;
    {
        CSmtpSession session;
        session.SetObserver(&observer);
        EXPECT_EQ(SendMessage(session, m, peer.Port()), 1) << session.GetError().str();
    }
    const std::string received = peer.Received();
    // The 6 is the length of "DATA\r\n". The data runs from there to the start of QUIT, so the
    // count includes the header block, the body and the final period line.
    const size_t dataStart = received.find("DATA\r\n") + 6;
    const size_t dataBytes = received.find("QUIT\r\n") - dataStart;
    // The exact list proves several things together: the credentials appear as placeholders,
    // replies come without their line ends, and the data is reported once, as a size and not as
    // text.
    EXPECT_EQ(
        observer.events,
        (std::vector<std::string>{
            "S: 220 ready", "C: HELO " + LocalHostName(), "S: 250 hi", "C: auth login", "S: 334 VXNlcm5hbWU6",
            "C: (user name)", "S: 334 UGFzc3dvcmQ6", "C: (password)", "S: 235 ok",
            "C: MAIL From: <sender@example.test>", "S: 250 sender ok", "C: RCPT TO: <rcpt@example.test>",
            "S: 250 recipient ok", "C: DATA", "S: 354 go ahead", "D: " + std::to_string(dataBytes),
            "S: 250 queued as 42", "C: QUIT", "S: 221 peer.test closing"}));
    // The server's lines are searched as well as the client's, since the list holds both.
    for (const std::string& event : observer.events) {
        EXPECT_EQ(event.find(PlainBase64(kPassword)), std::string::npos) << event;
        EXPECT_EQ(event.find(kPassword), std::string::npos) << event;
    }
}

// RFC 5321 section 3.1: a server that greets with 554 waits for QUIT.
TEST_F(SmtpSessionTest, RefusedGreetingIsAnsweredWithQuitAlone) {
    // The script ends with the refusal. The peer then reads on and answers the QUIT, so an
    // unwanted HELO would show up in the received bytes.
    ScriptedPeer peer({Say("554 no service here\r\n")});
    std::string error;
    {
        CSmtpSession session;
        EXPECT_EQ(SendMessage(session, TestMessage(), peer.Port()), 0);
        error = session.GetError().str();
    }
    EXPECT_EQ(error, "Received invalid response  : 554 no service here");
    EXPECT_EQ(peer.Received(), "QUIT\r\n");
}

// The peer closes where reply `closeAt` would come (0 the greeting ... 5 the reply to the final ".").
class PeerCloses : public SmtpSessionTest, public testing::WithParamInterface<int> {};

TEST_P(PeerCloses, BeforeReplyFailsAsReceiveFailure) {
    const int closeAt = GetParam();
    std::vector<PeerStep> script = HappyServer();
    // Reply k is step 2k of the happy server, so this keeps everything before the reply where the
    // peer closes. With closeAt at 3 six steps remain, the last one hearing RCPT.
    script.resize(static_cast<size_t>(2 * closeAt));
    script.push_back(Close());
    ScriptedPeer peer(script);
    TestMessage m;
    std::string error;
    {
        CSmtpSession session;
        EXPECT_EQ(SendMessage(session, m, peer.Port()), 0);
        error = session.GetError().str();
    }
    EXPECT_EQ(error, "Receive TCP data failed");
    std::vector<std::string> sent = EnvelopeCommands(m);
    // The data block is the fifth thing the client sends, so closeAt also counts how many entries
    // were sent: none for 0, all five for 5. No QUIT is expected, because the connection has gone.
    sent.push_back(HeaderBlock(m) + m.body + "\r\n.\r\n");
    std::string expected;
    for (int i = 0; i < closeAt; ++i) {
        expected += sent[static_cast<size_t>(i)];
    }
    EXPECT_EQ(MaskDateAndId(peer.Received()), expected);
}

std::string CloseStepName(const testing::TestParamInfo<int>& p) {
    // Indexed by the parameter, so it needs an entry for each value of the range given below.
    static const char* const kNames[] = {"InsteadOfGreeting", "AfterHelo", "AfterMailFrom",
                                         "AfterRcptTo",       "AfterData", "AfterTheFinalDot"};
    return kNames[p.param];
}

// Range leaves out its upper end, so the values run from 0 to 5.
INSTANTIATE_TEST_SUITE_P(AtEachStep, PeerCloses, testing::Range(0, 6), CloseStepName);

TEST_F(SmtpSessionTest, RefusedSecondRecipientFailsTheWholeDelivery) {
    TestMessage m;
    m.extraRecipients.Add("second@example.test");
    // Never named to the server: the refusal of the second recipient stops the session, which goes
    // straight to QUIT without DATA.
    m.extraRecipients.Add("third@example.test");
    ScriptedPeer peer({Say("220 ready\r\n"), Hear(), Say("250 hi\r\n"), Hear(), Say("250 ok\r\n"), Hear(),
                       Say("250 ok\r\n"), Hear(), Say("550 no such user here\r\n")});
    std::string error;
    {
        CSmtpSession session;
        EXPECT_EQ(SendMessage(session, m, peer.Port()), 0);
        error = session.GetError().str();
    }
    EXPECT_EQ(error, "Received invalid response  : 550 no such user here");
    EXPECT_EQ(peer.Received(), "HELO " + LocalHostName() +
                                   "\r\nMAIL From: <sender@example.test>\r\n"
                                   "RCPT TO: <rcpt@example.test>\r\nRCPT TO: <second@example.test>\r\n"
                                   "QUIT\r\n");
}

// The happy server's first steps, then a step of the test's.
std::vector<PeerStep> Through(size_t steps, PeerStep last) {
    // Through(6, step) keeps steps 0 to 5, the last of which hears RCPT, so the added step takes
    // the place of the reply to RCPT. The count must not exceed the happy server's eleven steps,
    // or resize would pad the script.
    std::vector<PeerStep> script = HappyServer();
    script.resize(steps);
    script.push_back(std::move(last));
    return script;
}

// How an attempt ends, for the caller that chooses whether another exchanger is to be asked.
struct OutcomeCase {
    const char* name;
    std::vector<PeerStep> script;  // the server's side, to its refusal or failure
    SmtpStep step;
    // 0 when the server closed without a reply or sent a line that has no code.
    int code;
    // True in the rows with a 5xx code. A 4xx, an unexpected 354, an unreadable line and a closed
    // connection are all false.
    bool permanent;
    // Narrower than permanent: a 5xx to the greeting or to HELO rejects this client at this
    // server, while a 5xx from MAIL onwards answers for the message.
    bool endsDelivery;
    bool quit;  // the client says QUIT after it
    SmtpFailure failure;
    const char* reply;  // the reply that ended it, as the outcome holds it
};

class Outcome : public SmtpSessionTest, public testing::WithParamInterface<OutcomeCase> {};

TEST_P(Outcome, NamesTheStepAndTheReplyThatEndedTheAttempt) {
    const OutcomeCase& c = GetParam();
    ScriptedPeer peer(c.script);
    SmtpOutcome outcome;
    {
        // Five seconds for each wait: ample for a local peer, yet a session that misses the end of
        // the attempt does not hang for minutes.
        TestSession session(5000);
        EXPECT_EQ(SendMessage(session, TestMessage(), peer.Port()), 0);
        // Copied out because the session is destroyed before the checks run.
        outcome = session.GetOutcome();
    }
    EXPECT_FALSE(outcome.accepted);
    EXPECT_EQ(outcome.step, c.step);
    EXPECT_EQ(outcome.replyCode, c.code);
    EXPECT_EQ(outcome.IsPermanent(), c.permanent);
    EXPECT_EQ(outcome.EndsDelivery(), c.endsDelivery);
    EXPECT_EQ(outcome.failure, c.failure);
    EXPECT_EQ(outcome.reply, c.reply);
    EXPECT_EQ(outcome.address, "127.0.0.1");
    const std::string received = peer.Received();
    // Tests for a trailing QUIT. The size check comes first because compare throws when its start
    // lies beyond the end of the string.
    const bool quit = received.size() >= 6 && received.compare(received.size() - 6, 6, "QUIT\r\n") == 0;
    EXPECT_EQ(quit, c.quit) << received;
}

// The failure kinds differ by what arrived: a 4xx or 5xx is kRefused, a readable code of another
// class such as 354 to MAIL is kUnexpected, a line without a code is kMalformed, and a lost
// connection is kClosed. QUIT is expected in all rows but the two where the peer closes.
INSTANTIATE_TEST_SUITE_P(
    Cases, Outcome,
    testing::Values(
        // This exchanger's own refusals and failures: another may take the message.
        OutcomeCase{"GreetingOf554",
                    {Say("554 no service\r\n")},
                    SmtpStep::kGreeting,
                    554,
                    true,
                    false,
                    true,
                    SmtpFailure::kRefused,
                    "554 no service"},
        OutcomeCase{"ReplyOfAnotherCode", Through(4, Say("354 go ahead\r\n")), SmtpStep::kMail, 354, false,
                    false, true, SmtpFailure::kUnexpected, "354 go ahead"},
        OutcomeCase{"GreetingOf421",
                    {Say("421 busy\r\n")},
                    SmtpStep::kGreeting,
                    421,
                    false,
                    false,
                    true,
                    SmtpFailure::kRefused,
                    "421 busy"},
        OutcomeCase{
            "HeloRefused",
            Through(2, Say("504 5.5.2 <vm>: Helo command rejected: need fully-qualified hostname\r\n")),
            SmtpStep::kHelo, 504, true, false, true, SmtpFailure::kRefused,
            "504 5.5.2 <vm>: Helo command rejected: need fully-qualified hostname"},
        OutcomeCase{"RecipientDeferred", Through(6, Say("450 4.7.1 try again later\r\n")), SmtpStep::kRcpt,
                    450, false, false, true, SmtpFailure::kRefused, "450 4.7.1 try again later"},
        OutcomeCase{"EndOfDataDeferred", Through(10, Say("451 4.3.0 local error\r\n")), SmtpStep::kEndOfData,
                    451, false, false, true, SmtpFailure::kRefused, "451 4.3.0 local error"},
        OutcomeCase{"UnreadableReplyToRcpt", Through(6, Say("hello\r\n")), SmtpStep::kRcpt, 0, false, false,
                    true, SmtpFailure::kMalformed, "hello"},
        OutcomeCase{"ClosedInsteadOfTheReplyToRcpt", Through(6, Close()), SmtpStep::kRcpt, 0, false, false,
                    false, SmtpFailure::kClosed, ""},
        OutcomeCase{"ClosedInsteadOfTheReplyToTheData", Through(10, Close()), SmtpStep::kEndOfData, 0, false,
                    false, false, SmtpFailure::kClosed, ""},
        // The domain's answer for the message: no other exchanger is to be asked.
        OutcomeCase{"SenderRefused", Through(4, Say("550 5.7.1 sender refused\r\n")), SmtpStep::kMail, 550,
                    true, true, true, SmtpFailure::kRefused, "550 5.7.1 sender refused"},
        OutcomeCase{"RecipientUnknown", Through(6, Say("550 5.1.1 unknown user\r\n")), SmtpStep::kRcpt, 550,
                    true, true, true, SmtpFailure::kRefused, "550 5.1.1 unknown user"},
        OutcomeCase{"DataRefused", Through(8, Say("554 5.5.1 no valid recipients\r\n")), SmtpStep::kData, 554,
                    true, true, true, SmtpFailure::kRefused, "554 5.5.1 no valid recipients"},
        OutcomeCase{"MessageRefusedAfterTheData", Through(10, Say("552 5.3.4 message too big\r\n")),
                    SmtpStep::kEndOfData, 552, true, true, true, SmtpFailure::kRefused,
                    "552 5.3.4 message too big"}),
    CaseName<OutcomeCase>);

TEST_F(SmtpSessionTest, AnAcceptedMessageEndsAtTheEndOfTheDataWithItsReply) {
    ScriptedPeer peer(HappyServer());
    // Declared after the peer, so it is destroyed first and its connection is closed before the
    // peer's destructor joins a thread that reads until then.
    CSmtpSession session;
    ASSERT_EQ(SendMessage(session, TestMessage(), peer.Port()), 1) << session.GetError().str();
    EXPECT_TRUE(session.GetOutcome().accepted);
    // QUIT has been exchanged by now, but the outcome still names the step that decided the
    // delivery.
    EXPECT_EQ(session.GetOutcome().step, SmtpStep::kEndOfData);
    EXPECT_EQ(session.GetOutcome().replyCode, 250);
    EXPECT_FALSE(session.GetOutcome().IsPermanent());
}

TEST_F(SmtpSessionTest, EveryExtraRecipientGetsItsOwnRcptInOrder) {
    TestMessage m;
    m.extraRecipients.Add("second@example.test");
    m.extraRecipients.Add("third@example.test");
    std::vector<PeerStep> script = HappyServer();
    // One read and one reply for each of the two extra recipients. They go in before step 7, the
    // read of DATA.
    const std::vector<PeerStep> more = {Hear(), Say("250 ok\r\n"), Hear(), Say("250 ok\r\n")};
    script.insert(script.begin() + 7, more.begin(), more.end());  // after the first RCPT's reply
    EXPECT_EQ(DeliverAndRecord(m, script), ClientBytes(m));
}

// Ways a server may cut its replies into segments; each is read as whole replies.
struct SegmentCase {
    const char* name;
    std::vector<PeerStep> greetingAndHelo;  // the server's side through its reply to HELO
};

class Segmentation : public SmtpSessionTest, public testing::WithParamInterface<SegmentCase> {};

// However the first two replies are cut, the client's bytes must equal those of an ordinary
// delivery. A reply taken too early would put the session out of step with the server and change
// the result.
TEST_P(Segmentation, RepliesAreReadWhole) {
    std::vector<PeerStep> script = GetParam().greetingAndHelo;
    const std::vector<PeerStep> happy = HappyServer();
    script.insert(script.end(), happy.begin() + 3, happy.end());
    ScriptedPeer peer(script);
    TestMessage m;
    {
        TestSession session(5000);
        EXPECT_EQ(SendMessage(session, m, peer.Port()), 1) << session.GetError().str();
    }
    EXPECT_EQ(MaskDateAndId(peer.Received()), ClientBytes(m));
}

// The pauses make the peer's writes arrive apart. In TwoRepliesInOneSegmentTheSecondKept the reply
// to HELO comes along with the greeting, and nothing follows once HELO is heard, so the session
// can go on only if it kept those bytes. MultiLineReplySplitInsideALine breaks the number 10 in
// two.
INSTANTIATE_TEST_SUITE_P(
    Cases, Segmentation,
    testing::Values(SegmentCase{"ReplySplitMidCode",
                                {Say("220 ready\r\n"), Hear(), Say("25"), Pause(50), Say("0 ok\r\n")}},
                    SegmentCase{"GreetingSplitAfterOneDigit",
                                {Say("2"), Pause(50), Say("20 ready\r\n"), Hear(), Say("250 ok\r\n")}},
                    SegmentCase{"MultiLineGreetingInTwoSegments",
                                {Say("220-peer.test first line\r\n"), Pause(50), Say("220 second line\r\n"),
                                 Hear(), Say("250 ok\r\n")}},
                    SegmentCase{"MultiLineReplySplitInsideALine",
                                {Say("220 ready\r\n"), Hear(), Say("250-peer.test\r\n250-SIZE 1"), Pause(50),
                                 Say("0\r\n250 HELP\r\n")}},
                    SegmentCase{"LineEndSplitBetweenCrAndLf",
                                {Say("220 ready\r"), Pause(50), Say("\n"), Hear(), Say("250 ok\r\n")}},
                    SegmentCase{"TwoRepliesInOneSegmentTheSecondKept",
                                {Say("220 ready\r\n250 early hello\r\n"), Hear()}},
                    SegmentCase{"BareLfLineEnds", {Say("220-ready\n220 really\n"), Hear(), Say("250 ok\n")}}),
    CaseName<SegmentCase>);

TEST_F(SmtpSessionTest, WrongCodeCarriesAtMostTheFirst1024BytesOfTheReply) {
    const std::string text(3000, 'x');
    // A two-line reply, so the session has to read past the 3000 characters to the "550 end" line
    // before it can judge the code.
    ScriptedPeer peer({Say("220 ready\r\n"), Hear(), Say("550-" + text + "\r\n550 end\r\n")});
    std::string error;
    {
        CSmtpSession session;
        EXPECT_EQ(SendMessage(session, TestMessage(), peer.Port()), 0);
        error = session.GetError().str();
    }
    // The limit applies to the reply, not to the prefix: the four characters "550-" and 1020 of
    // the x's remain.
    EXPECT_EQ(error, "Received invalid response  : " + ("550-" + text).substr(0, 1024));
}

TEST_F(SmtpSessionTest, ReplyThatGrowsPast64KiBWithoutEndingFails) {
    std::string lines;
    // Each line is 102 bytes, so the loop stops at 703 lines, 71706 bytes, which is past 64 KiB.
    // All are continuation lines, so the reply never completes.
    while (lines.size() <= 70 * 1024) {
        lines += "220-" + std::string(96, 'y') + "\r\n";
    }
    std::promise<void> done;
    std::shared_future<void> finished = done.get_future().share();
    // The peer keeps the connection open after its lines until the session has given up. If it
    // closed instead, the same error text could come from the close and the cap would not be
    // tested.
    ScriptedPeer peer({Say(lines), Do([finished] { finished.wait_for(std::chrono::seconds(20)); })});
    std::string error;
    {
        CSmtpSession session;  // real limits: the size cap, not a timer, ends the wait
        EXPECT_EQ(SendMessage(session, TestMessage(), peer.Port()), 0);
        error = session.GetError().str();
        done.set_value();
    }
    EXPECT_EQ(error, "Receive TCP data failed");
}

// A peer that stops answering (or reading) at one step; the session's shortened limit ends the wait.
struct SilentCase {
    const char* name;
    int stepsBeforeSilence;  // steps of the happy server played before it falls silent
    // 0 keeps the usual short body.
    size_t bodyBytes;
    const char* error;
    SmtpStep step;
};

class SilentPeer : public SmtpSessionTest, public testing::WithParamInterface<SilentCase> {};

TEST_P(SilentPeer, FailsTheStepOnceItsTimeLimitHasPassed) {
    const SilentCase& c = GetParam();
    std::promise<void> released;
    std::shared_future<void> release = released.get_future().share();
    std::vector<PeerStep> script = HappyServer();
    script.resize(static_cast<size_t>(c.stepsBeforeSilence));
    // Silence is a step that blocks until the test releases it. The connection stays open
    // meanwhile, so the session sees neither a reply nor a close.
    script.push_back(Do([release] { release.wait_for(std::chrono::seconds(20)); }));
    ScriptedPeer peer(script, 4096);  // a small window, so that a peer that stops reading blocks sends
    TestMessage m;
    m.body = c.bodyBytes ? std::string(c.bodyBytes, 'b') : m.body;
    std::string error;
    SmtpOutcome outcome;
    {
        TestSession session(kShortLimitMs);
        EXPECT_EQ(SendMessage(session, m, peer.Port()), 0);
        error = session.GetError().str();
        outcome = session.GetOutcome();
        // Released only after the result is in; the peer then reads what is left until the client
        // closes, which lets its thread end.
        released.set_value();
    }
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(outcome.failure, SmtpFailure::kTimedOut);
    // The outcome also reports the limit that ran out, here the value given to the session.
    EXPECT_EQ(outcome.waitMs, kShortLimitMs);
    EXPECT_EQ(outcome.step, c.step);
}

// The step count places the silence: after 8 steps DATA has been heard but not answered; after 9
// the 354 was sent but nothing more is read; after 10 the data was read and its reply is missing.
// The 9 MiB body cannot fit in the peer's small window and the socket buffers, so that row fails
// while sending, with a different error text from the others.
INSTANTIATE_TEST_SUITE_P(
    Cases, SilentPeer,
    testing::Values(
        SilentCase{"NoGreeting", 0, 0, "Receive TCP data failed", SmtpStep::kGreeting},
        SilentCase{"NoReplyToHelo", 2, 0, "Receive TCP data failed", SmtpStep::kHelo},
        SilentCase{"NoReplyToData", 8, 0, "Receive TCP data failed", SmtpStep::kData},
        SilentCase{"NoReplyToTheFinalDot", 10, 0, "Receive TCP data failed", SmtpStep::kEndOfData},
        SilentCase{"StopsReadingTheData", 9, 9 << 20, "Socket send data failed", SmtpStep::kData}),
    CaseName<SilentCase>);

TEST_F(SmtpSessionTest, ConnectThatNeverCompletesFailsAtItsLimit) {
    // A listener with a full accept queue drops new SYNs, so the next connect waits in SYN-SENT.
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    // The address was bound with port 0, so the system chose the port; reading it back here gives
    // the fillers and the session their target.
    socklen_t size = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &size);
    std::vector<int> fillers;
    // Non-blocking, so the loop does not hang on the connects that find the queue full. They stay
    // open until the end of the test to keep it that way.
    for (int i = 0; i < 3; ++i) {
        int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(s);
    }
    pollfd queued{listener, POLLIN, 0};  // a connection waits to be accepted: the queue of length 0 is full
    // Waits for the first filler to finish its handshake; before that the queue could still take
    // the session's own connect.
    ASSERT_EQ(::poll(&queued, 1, 5000), 1);
    TestSession session(kShortLimitMs);
    EXPECT_EQ(SendMessage(session, TestMessage(), ntohs(a.sin_port)), 0);
    EXPECT_EQ(session.GetError(), "Connect to [ 127.0.0.1 ] failed");
    // Running out of time here is reported as a connect failure, not kTimedOut, with ETIMEDOUT
    // telling it apart from a refused connect.
    EXPECT_EQ(session.GetOutcome().failure, SmtpFailure::kConnect);
    EXPECT_EQ(session.GetOutcome().systemError, ETIMEDOUT);
    for (int s : fillers) {
        ::close(s);
    }
    ::close(listener);
}

TEST_F(SmtpSessionTest, ConnectRefusedNamesTheHost) {
    UINT port = 0;
    {
        // The inner block closes the listener and only the port number survives, so the connect
        // below meets an immediate refusal, not a wait.
        LoopbackListener closed;  // a port that was free a moment ago and has no listener now
        port = closed.Port();
    }
    CSmtpSession session;
    EXPECT_EQ(SendMessage(session, TestMessage(), port), 0);
    EXPECT_EQ(session.GetError(), "Connect to [ 127.0.0.1 ] failed");
    EXPECT_EQ(session.GetOutcome().step, SmtpStep::kConnect);
    // An unreachable server says nothing about the message, so the failure is not permanent.
    EXPECT_FALSE(session.GetOutcome().IsPermanent());
    EXPECT_EQ(session.GetOutcome().failure, SmtpFailure::kConnect);
    EXPECT_EQ(session.GetOutcome().systemError, ECONNREFUSED);
    EXPECT_EQ(session.GetOutcome().address, "127.0.0.1");
}

TEST_F(SmtpSessionTest, LinesThatBeginWithAPeriodGetOneMoreAndEveryLineEndsWithCrLf) {
    TestMessage m;
    // Covers a period at the start of the body, alone on a line, doubled, after CR LF, after a
    // bare LF, after a bare CR and at the very end. The bare breaks have to become CR LF first:
    // only then does ".lf" begin a line and gain its second period.
    m.body = ".first\r\n.\r\n..\r\nmiddle\r\n.x\r\nbare\n.lf and bare\r.cr\r\n.";
    const std::string received = DeliverAndRecord(m);
    const std::string body =
        "..first\r\n..\r\n...\r\nmiddle\r\n..x\r\nbare\r\n..lf and bare\r\n..cr\r\n..\r\n.\r\nQUIT\r\n";
    // Guards the subtraction below, which would wrap around if less than the expected tail had
    // arrived.
    ASSERT_GE(received.size(), body.size());
    EXPECT_EQ(received.substr(received.size() - body.size()), body);
}

// Bodies that made a server which ends lines at a bare LF take a second, forged message from one
// delivery (SMTP smuggling): every bare line break now goes out as CR LF before the period rule runs.
struct SmugglingCase {
    const char* name;
    std::string body;
    std::string wireBody;  // the body as it goes onto the wire
};

const std::string kForged =
    "MAIL FROM:<x@evil.test>\r\nRCPT TO:<victim@example.test>\r\nDATA\r\nforged\r\n.\r\n";
// Differs from kForged only in its last line, where the lone period is doubled and so no longer
// ends the data.
const std::string kForgedOnWire =
    "MAIL FROM:<x@evil.test>\r\nRCPT TO:<victim@example.test>\r\nDATA\r\nforged\r\n..\r\n";

class Smuggling : public SmtpSessionTest, public testing::WithParamInterface<SmugglingCase> {};

// Delivers the same body twice. The first peer records the exact bytes; the second cuts lines at a
// bare LF and shows how such a server understands them.
TEST_P(Smuggling, ABareLfServerTakesOneMessageAndNoSecondMail) {
    const SmugglingCase& c = GetParam();
    TestMessage m;
    m.body = c.body;
    const std::string received = DeliverAndRecord(m);
    // ClientBytes copies the body as it stands, so it is given the converted body to produce the
    // expected wire text.
    TestMessage onWire = m;
    onWire.body = c.wireBody;
    EXPECT_EQ(received, ClientBytes(onWire));

    BareLfSmtpPeer lax;
    {
        CSmtpSession session;
        EXPECT_EQ(SendMessage(session, m, lax.Port()), 1) << session.GetError().str();
    }
    // Had the lax server met a lone period early, it would have ended the data there and listed
    // the forged MAIL, RCPT and DATA as commands. Five entries mean that it did not.
    const std::vector<std::string> commands = lax.Commands();
    EXPECT_EQ(commands,
              (std::vector<std::string>{"HELO " + LocalHostName(), "MAIL From: <sender@example.test>",
                                        "RCPT TO: <rcpt@example.test>", "DATA", "QUIT"}));
    const std::vector<BareLfSmtpPeer::Message> messages = lax.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].mailFrom, "MAIL From: <sender@example.test>");
    // The forged MAIL line did arrive, but as a line of the message text.
    EXPECT_NE(messages[0].data.find("\nMAIL FROM:<x@evil.test>\n"), std::string::npos) << messages[0].data;
}

// The rows differ in which side of the first period has a bare break, and whether it is LF or CR.
// All four must come out the same on the wire: "hi", a doubled period, then the forged lines as
// text.
INSTANTIATE_TEST_SUITE_P(
    Cases, Smuggling,
    testing::Values(
        SmugglingCase{"BareLfBeforeThePeriod", "hi\n.\r\n" + kForged, "hi\r\n..\r\n" + kForgedOnWire},
        SmugglingCase{"BareLfOnBothSides", "hi\n.\n" + kForged, "hi\r\n..\r\n" + kForgedOnWire},
        SmugglingCase{"BareLfAfterThePeriod", "hi\r\n.\n" + kForged, "hi\r\n..\r\n" + kForgedOnWire},
        SmugglingCase{"BareCrAroundThePeriod", "hi\r.\r" + kForged, "hi\r\n..\r\n" + kForgedOnWire}),
    CaseName<SmugglingCase>);

TEST_F(SmtpSessionTest, PercentSequencesInSubjectAndBodyGoOutUnchanged) {
    TestMessage m;
    // These would change or read missing arguments if the text were ever used as a printf format.
    // Even "%%" has to stay two characters.
    m.subject = "100%s done %n %d %%";
    m.body = "%s%n%x%% and %999999999s\r\n" + std::string(2000, 'z');
    EXPECT_EQ(DeliverAndRecord(m), ClientBytes(m));
}

TEST_F(SmtpSessionTest, CharsetBecomesTheContentTypeParameter) {
    TestMessage m;
    m.charset = "gb2312";
    const std::string received = DeliverAndRecord(m);
    // With a charset the parameter comes before the boundary; the search below spells out the
    // whole header line, so it does not rest on HeaderBlock alone.
    EXPECT_EQ(received, ClientBytes(m));
    EXPECT_NE(
        received.find(
            "Content-Type: text/plain; charset=\"gb2312\"; boundary=QZ_MAIL_PaRt_BoUnDaRy_05151998\r\n"),
        std::string::npos);
}

// The commands a session sends before DATA, each with its CR LF.
std::string CommandsBeforeData(const TestMessage& m) {
    std::vector<std::string> commands = EnvelopeCommands(m);
    // DATA is the last element of the list.
    commands.pop_back();
    std::string bytes;
    for (const std::string& command : commands) {
        bytes += command;
    }
    return bytes;
}

TEST_F(SmtpSessionTest, TextsUpToTheCommandLimitGoAndLongerOnesFailBeforeData) {
    TestMessage m;
    m.body = std::string(kSmtpCommandLimit - 2, 'q');  // with its CR LF the text part is exactly the limit
    EXPECT_EQ(DeliverAndRecord(m), ClientBytes(m));
    // One character more takes the text part over the limit by a single byte, so both sides of the
    // boundary are tested.
    m.body += 'q';
    std::vector<PeerStep> script = HappyServer();
    script.resize(7);  // through the reply to RCPT
    ScriptedPeer peer(script);
    std::string error;
    {
        TestSession session(kShortLimitMs);
        EXPECT_EQ(SendMessage(session, m, peer.Port()), 0);
        error = session.GetError().str();
    }
    EXPECT_EQ(error, "Memory too small or data too big.");
    // No DATA was sent: the size is found out while the server can still be left with a plain
    // QUIT, not in the middle of a message.
    EXPECT_EQ(peer.Received(), CommandsBeforeData(m) + "QUIT\r\n");
}

// A header line longer than FormatText allows used to be left out and the message sent without it.
TEST_F(SmtpSessionTest, HeaderLineTooLongFailsTheDeliveryBeforeData) {
    // Runs once for each field. The conditional below yields a reference, so the long text is
    // assigned to the member the loop chose.
    for (const char* field : {"subject", "fromDisplay"}) {
        TestMessage m;
        (std::string(field) == "subject" ? m.subject : m.fromDisplay) = std::string(6000000, 's');
        std::vector<PeerStep> script = HappyServer();
        script.resize(7);
        ScriptedPeer peer(script);
        std::string error;
        {
            TestSession session(kShortLimitMs);
            EXPECT_EQ(SendMessage(session, m, peer.Port()), 0) << field;
            error = session.GetError().str();
        }
        EXPECT_EQ(error, "Memory too small or data too big.") << field;
        // The envelope is unaffected by either field, since MAIL uses the bare address and not the
        // display form.
        EXPECT_EQ(peer.Received(), CommandsBeforeData(m) + "QUIT\r\n") << field;
    }
}

// RFC 5321 section 4.2.1: the lines of a reply carry one code, and the last line's counts.
struct ReplyCodeCase {
    const char* name;
    std::string reply;  // to HELO
    const char* error;  // "" when the reply accepts HELO
};

class ReplyToHelo : public SmtpSessionTest, public testing::WithParamInterface<ReplyCodeCase> {};

// An accepted reply is followed by a full delivery; a refused one must leave HELO and QUIT as the
// whole of what the client sent.
TEST_P(ReplyToHelo, IsJudgedByTheCodeAllItsLinesCarry) {
    const ReplyCodeCase& c = GetParam();
    const bool accepted = std::string(c.error).empty();
    std::vector<PeerStep> script = {Say("220 ready\r\n"), Hear(), Say(c.reply)};
    if (accepted) {
        const std::vector<PeerStep> happy = HappyServer();
        // Joins at the read of MAIL, as the greeting and the reply under test replace the first
        // three steps.
        script.insert(script.end(), happy.begin() + 3, happy.end());
    }
    ScriptedPeer peer(script);
    TestMessage m;
    std::string error;
    {
        TestSession session(kShortLimitMs);
        EXPECT_EQ(SendMessage(session, m, peer.Port()), accepted ? 1 : 0);
        error = session.GetError().str();
    }
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(MaskDateAndId(peer.Received()),
              accepted ? ClientBytes(m) : EnvelopeCommands(m)[0] + "QUIT\r\n");
}

// A 250 on one line does not make up for another code on a different line, in either order, and
// even 250 with 251 is refused. A code must be exactly three digits followed by a blank, a hyphen
// or the line end, so "250garbage" and "2500 ok" fail. The error keeps the line breaks inside a
// reply and drops the last one.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyToHelo,
    testing::Values(ReplyCodeCase{"OneLine", "250 peer.test\r\n", ""},
                    ReplyCodeCase{"CodeAlone", "250\r\n", ""},
                    ReplyCodeCase{"MultiLineWithOneCode", "250-peer.test\r\n250-SIZE 10\r\n250 HELP\r\n", ""},
                    ReplyCodeCase{"LastLineRefuses", "250-ok\r\n550 refused\r\n",
                                  "Received invalid response  : 250-ok\r\n550 refused"},
                    ReplyCodeCase{"FirstLineRefuses", "550-no\r\n250 ok\r\n",
                                  "Received invalid response  : 550-no\r\n250 ok"},
                    ReplyCodeCase{"CodesDifferInTheirLastDigit", "250-a\r\n251 b\r\n",
                                  "Received invalid response  : 250-a\r\n251 b"},
                    ReplyCodeCase{"LastLineWithoutBlank", "250garbage\r\n",
                                  "Received invalid response  : 250garbage"},
                    ReplyCodeCase{"FourDigits", "2500 ok\r\n", "Received invalid response  : 2500 ok"},
                    ReplyCodeCase{"TwoDigitsEndTheReply", "250-a\r\n25 b\r\n",
                                  "Received invalid response  : 250-a\r\n25 b"},
                    ReplyCodeCase{"NoCodeAtAll", "hello\r\n", "Received invalid response  : hello"}),
    CaseName<ReplyCodeCase>);

// One session used for three messages: nothing of one (charset, unread reply bytes, the connection)
// reaches the next.
TEST_F(SmtpSessionTest, EachSendStartsAfresh) {
    TestMessage withCharset;
    withCharset.charset = "gb2312";
    const TestMessage plain;
    std::vector<PeerStep> first = HappyServer();
    // Bytes left unread after the reply to QUIT.
    first.back() = Say("250 queued\r\n221 bye\r\n220 stray greeting\r\n");
    // All three peers listen before the first send, each on its own port, so one session can go
    // from one to the next.
    ScriptedPeer peer1(first);
    ScriptedPeer refusing({Say("554 not now\r\n")});
    ScriptedPeer peer3(HappyServer());
    {
        TestSession session(5000);
        EXPECT_EQ(SendMessage(session, withCharset, peer1.Port()), 1) << session.GetError().str();
        // If the leftover "220 stray greeting" survived into this send, the session would take it
        // as the greeting and answer with HELO. The refusal shows that it read the new server's
        // 554.
        EXPECT_EQ(SendMessage(session, plain, refusing.Port()), 0);
        EXPECT_EQ(session.GetError(), "Received invalid response  : 554 not now");
        EXPECT_EQ(SendMessage(session, plain, peer3.Port()), 1) << session.GetError().str();
        // The error of the second send must not outlast the success of the third.
        EXPECT_EQ(session.GetError(), "");
    }
    EXPECT_EQ(MaskDateAndId(peer1.Received()), ClientBytes(withCharset));
    EXPECT_EQ(refusing.Received(), "QUIT\r\n");                      // the stray "220" greeted nobody
    EXPECT_EQ(MaskDateAndId(peer3.Received()), ClientBytes(plain));  // without the first one's charset
}

class HeloHostName : public SmtpSessionTest {
  protected:
    void SetUp() override {
        SmtpSessionTest::SetUp();
        if (!std::getenv("KESTRANO_PRIVATE_NETNS")) {
            GTEST_SKIP() << "changes the host name: runs only inside the test runner's private namespace";
        }
    }
    // One session from a child program whose host name is name (in a UTS namespace of its own) and
    // whose /etc/hosts holds hosts (in a mount namespace of its own).
    std::string SessionAs(const std::string& name, UINT port, const std::string& hosts = "") {
        // The child takes its arguments by position: the mode, the host name, the port and the
        // text for its hosts file.
        const std::string outcome = RunMailTestChild({"helo-as", name, std::to_string(port), hosts});
        if (outcome == "no-uts") {
            // Recorded as a flag because GTEST_SKIP returns from the function it stands in, so
            // only the test body itself can skip the test.
            m_noUts = true;
        }
        return outcome;
    }
    bool m_noUts = false;
};

TEST_F(HeloHostName, WithALineBreakIsRefusedBeforeConnecting) {
    // Nothing accepts here. A connect would still be completed by the system and wait in the
    // queue, where HasPendingConnection can see it.
    LoopbackListener listener;
    const std::string outcome = SessionAs("pc\r\nMAIL From: <forged@example.test>", listener.Port());
    if (m_noUts) {
        GTEST_SKIP() << "no UTS namespace can be made here";
    }
    EXPECT_EQ(outcome, "refused");
    EXPECT_FALSE(listener.HasPendingConnection());
}

struct HostNameCase {
    const char* name;
    std::string hostName;
    std::string hosts;  // the child's /etc/hosts
    std::string helo;   // the HELO line the session sends
};

class HeloName : public HeloHostName, public testing::WithParamInterface<HostNameCase> {};

// RFC 5321 section 4.1.1.1: the fully qualified name, which a one-label host name finds in /etc/hosts;
// without one, the address literal of the client's end of the connection (section 4.1.3), never an
// empty HELO. Linux allows host names of up to 64 characters (HOST_NAME_MAX).
TEST_P(HeloName, IsTheFullyQualifiedNameOrTheAddressLiteral) {
    ScriptedPeer peer(HappyServer());
    const std::string outcome = SessionAs(GetParam().hostName, peer.Port(), GetParam().hosts);
    if (m_noUts) {
        GTEST_SKIP() << "no UTS namespace can be made here";
    }
    EXPECT_EQ(outcome, "delivered");
    const std::string received = peer.Received();
    // Takes the first line with its line end. If no LF came, npos + 1 wraps to 0 and the
    // comparison is with an empty string, a plain failure and no exception.
    EXPECT_EQ(received.substr(0, received.find('\n') + 1), GetParam().helo);
}

// 51 letters and the 13 characters of ".example.test" make 64.
const std::string k64 = std::string(51, 'h') + ".example.test";
// The second line gives "vm" as an alias of a dotted name, which is what a one-label host name is
// looked up for.
const std::string kVmHosts = "127.0.0.1 localhost\n127.0.1.1 vm.example.test vm\n";

// A name that already has dots goes out as it is. "vm" becomes its dotted name if the hosts file
// offers one; a line with only one-label names, a host missing from the file and an empty host
// name all lead to the address literal.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeloName,
    testing::Values(HostNameCase{"DottedOfSixtyFourCharacters", k64, kVmHosts, "HELO " + k64 + "\r\n"},
                    HostNameCase{"OneLabelNamedInHosts", "vm", kVmHosts, "HELO vm.example.test\r\n"},
                    HostNameCase{"OneLabelHostsHasNoDottedNameFor", "vm", "127.0.0.1 localhost vm\n",
                                 "HELO [127.0.0.1]\r\n"},
                    HostNameCase{"OneLabelOfAnotherLine", "pc", kVmHosts, "HELO [127.0.0.1]\r\n"},
                    HostNameCase{"None", "", kVmHosts, "HELO [127.0.0.1]\r\n"}),
    CaseName<HostNameCase>);

// Texts that are refused before any connection is made.
struct RefusedCase {
    const char* name;
    // A plain function pointer is enough: the lambdas below capture nothing. Each spoils one text
    // of an otherwise valid message.
    void (*change)(TestMessage&);
};

class RefusedBeforeConnecting : public SmtpSessionTest, public testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedBeforeConnecting, WithParameterErrorAndNoConnection) {
    // Never accepts, but a connection attempt would remain queued on it and be found by the last
    // check.
    LoopbackListener listener;
    TestMessage m;
    GetParam().change(m);
    TestSession session(kShortLimitMs);  // the listener never greets: a session that connects fails here
    EXPECT_EQ(SendMessage(session, m, listener.Port()), 0);
    EXPECT_EQ(session.GetError(), "Parameter Error!");
    EXPECT_EQ(session.GetOutcome().step, SmtpStep::kParameters);
    EXPECT_FALSE(listener.HasPendingConnection());
}

// Line breaks are refused in the envelope, in the header texts and in the charset, and also in a
// user name that is not used because auth is 0. AuthWithoutUser only sets auth, as the user name
// is empty by default. The NUL case gives CString an explicit length, since a literal alone would
// end at the NUL and hide it.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedBeforeConnecting,
    testing::Values(
        RefusedCase{"EmptyHost", [](TestMessage& m) { m.host = ""; }},
        RefusedCase{"AuthWithoutUser", [](TestMessage& m) { m.auth = 1; }},
        RefusedCase{"EmptyFrom", [](TestMessage& m) { m.from = ""; }},
        RefusedCase{"EmptyTo", [](TestMessage& m) { m.to = ""; }},
        RefusedCase{"EmptyFromDisplay", [](TestMessage& m) { m.fromDisplay = ""; }},
        RefusedCase{"EmptyToDisplay", [](TestMessage& m) { m.toDisplay = ""; }},
        RefusedCase{"EmptySubject", [](TestMessage& m) { m.subject = ""; }},
        RefusedCase{"EmptyBody", [](TestMessage& m) { m.body = ""; }},
        RefusedCase{"CrLfInFrom",
                    [](TestMessage& m) { m.from = "a@example.test>\r\nRCPT TO: <victim@example.test"; }},
        RefusedCase{"LfInTo", [](TestMessage& m) { m.to = "b@example.test\nDATA"; }},
        RefusedCase{"CrInExtraRecipient",
                    [](TestMessage& m) { m.extraRecipients.Add("c@example.test\rQUIT"); }},
        RefusedCase{"NulInExtraRecipient",
                    [](TestMessage& m) { m.extraRecipients.Add(CString("c@example.test\0d@x", 17)); }},
        RefusedCase{"CrLfInFromDisplay",
                    [](TestMessage& m) { m.fromDisplay = "\"pc\" <a@example.test>\r\nBcc: x@example.test"; }},
        RefusedCase{"CrLfInToDisplay", [](TestMessage& m) { m.toDisplay = "x\r\n\r\nforged body"; }},
        RefusedCase{"CrLfInSubject", [](TestMessage& m) { m.subject = "hi\r\nReply-To: evil@example.test"; }},
        RefusedCase{"CrLfInUserName", [](TestMessage& m) { m.auth = 1, m.user = "u\r\nMAIL From: <x@y>"; }},
        RefusedCase{"LfInUnusedUserName", [](TestMessage& m) { m.user = "u\n"; }},
        RefusedCase{"CrLfInCharset", [](TestMessage& m) { m.charset = "utf-8\r\nBcc: x@example.test"; }}),
    CaseName<RefusedCase>);

}  // namespace
