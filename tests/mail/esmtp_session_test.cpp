// The command line's dialogue beyond HELO against scripted peers: EHLO and its fall-back to HELO, the
// extensions used as offered (SIZE, 8BITMIME, SMTPUTF8), STARTTLS refused or missing under each TLS
// mode, credentials that wait for TLS; then handshakes that fail after the go-ahead, where only one
// that never started lets the message go in the clear, on a new connection.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mail/smtpsession.h"
#include "tests/mail/smtp_peer.h"
#include "tests/mail/smtp_test_support.h"
#include "tests/mail/tls_peers.h"
#include "tests/support/loopback_listener.h"

namespace {

// Limits a single wait, not a whole test: the sessions get it as their limit, and SerialPeer and
// its helpers use it for each accept and poll.
constexpr int kLimitMs = 5000;

// Gives the session the same standard message that the other tests describe with TestMessage, so a
// row needs to change only the fields it is about.
MailMessage MessageOf(const TestMessage& m, UINT port) {
    return MailMessageOf(m.host.c_str(), m.user.c_str(), m.password.c_str(), m.auth, m.from.c_str(),
                         m.to.c_str(), m.fromDisplay.c_str(), m.toDisplay.c_str(), m.subject.c_str(),
                         m.body.c_str(), m.charset, &m.attachments, &m.extraRecipients,
                         static_cast<int>(port));
}

// The calls below leave ehlo at true, so a HELO on the wire can come only from the fall-back after
// a refused EHLO.
SmtpDialogue Dialogue(SmtpTlsMode tls, bool ehlo = true) {
    SmtpDialogue dialogue;
    dialogue.ehlo = ehlo;
    dialogue.tls = tls;
    return dialogue;
}

// The greeting and a reply to EHLO that offers extensions (one line each, "" for none).
std::vector<PeerStep> Offering(const std::vector<std::string>& extensions) {
    // In a reply of several lines, a hyphen after the code means that more follows and a space
    // marks the last line. With {"SIZE 100"} the reply is "250-peer.test" and then "250 SIZE 100";
    // with no extensions it is the single line "250 peer.test". A hyphen on the last line would
    // leave the client waiting for more.
    std::string reply = "250" + std::string(extensions.empty() ? " " : "-") + "peer.test\r\n";
    for (size_t i = 0; i < extensions.size(); ++i) {
        reply += "250" + std::string(i + 1 == extensions.size() ? " " : "-") + extensions[i] + "\r\n";
    }
    return {Say("220 peer.test ESMTP\r\n"), Hear(), Say(reply)};
}

// MAIL, RCPT, DATA and the data, each taken.
std::vector<PeerStep> TakingTheMessage() {
    // The script ends with the reply to the data. QUIT gets no answer, yet it still appears among
    // the bytes received.
    return {Hear(), Say("250 sender ok\r\n"), Hear(),     Say("250 recipient ok\r\n"),
            Hear(), Say("354 go ahead\r\n"),  HearData(), Say("250 queued\r\n")};
}

// Takes first by value and appends to that copy, so calls can be nested to build a script from
// left to right.
std::vector<PeerStep> Then(std::vector<PeerStep> first, const std::vector<PeerStep>& more) {
    first.insert(first.end(), more.begin(), more.end());
    return first;
}

// The client's command lines, the message data left out: what stands between the line "DATA" and the
// final "." is data.
std::vector<std::string> CommandLines(const std::string& received) {
    std::vector<std::string> lines;
    bool inData = false;
    for (size_t start = 0; start < received.size();) {
        size_t end = received.find("\r\n", start);
        // An unfinished last line runs to the end of the text; start then lands beyond the size
        // and the loop ends.
        end = end == std::string::npos ? received.size() : end;
        const std::string line = received.substr(start, end - start);
        if (!inData) {
            lines.push_back(line);
        }
        // Updated only after the line has been judged, so "DATA" itself is listed and the closing
        // "." is not: DATA, Hi, ., QUIT gives DATA and QUIT. A period that begins a line of the
        // message is doubled on the wire, so a lone "." can only be the end.
        inData = inData ? line != "." : line == "DATA";
        start = end + 2;
    }
    return lines;
}

// The message data as sent: after "DATA" CR LF, through the CR LF before the final ".".
std::string DataOf(const std::string& received) {
    // The search for the end begins at "DATA" and not after it, so that empty data, whose only CR
    // LF is that of the command line, is found too. For DATA, Hi and the final ".", start is 0 and
    // end is 8, which gives 4 bytes from offset 6: "Hi" with its CR LF. If either mark is missing,
    // the result is empty.
    const size_t start = received.find("DATA\r\n");
    const size_t end = received.find("\r\n.\r\n", start);
    return start == std::string::npos || end == std::string::npos
               ? ""
               : received.substr(start + 6, end + 2 - start - 6);
}

// One conversation: what the server says, how the client is set up, and how it must end. The
// commands are compared as a whole and in order, so a row also rules out whatever it does not
// list.
struct DialogueRow {
    const char* name;
    std::vector<PeerStep> script;
    SmtpDialogue dialogue;
    // Null leaves the standard message as it is.
    std::function<void(TestMessage&)> adjust;  // the message of the row, from the standard one
    int result;
    SmtpStep step;  // where it ended: kEndOfData when accepted
    SmtpFailure failure;
    std::vector<std::string> commands;  // "{helo}" stands for the HELO name
    std::string dataHolds;              // a text the message data must hold, "" for none
};

class ExtendedDialogue : public testing::TestWithParam<DialogueRow> {};

// Runs one row. The peer plays its script while the session sends; the outcome is copied out
// before the session goes, and the peer's record is read only after the connection has closed.
TEST_P(ExtendedDialogue, UsesWhatTheServerOffers) {
    const DialogueRow& row = GetParam();
    TestMessage m;
    if (row.adjust) {
        row.adjust(m);
    }
    ScriptedPeer peer(row.script);
    SmtpOutcome outcome;
    {
        TestSession session(kLimitMs);  // closes its connection at its end, where the peer stops
        EXPECT_EQ(session.SendExtended(MessageOf(m, peer.Port()), row.dialogue), row.result)
            << session.GetError().str();
        outcome = session.GetOutcome();
    }
    EXPECT_EQ(outcome.step, row.step);
    EXPECT_EQ(outcome.failure, row.failure) << outcome.error.str();
    const std::string received = peer.Received();
    std::vector<std::string> expected;
    // Taken by value, because replace changes the string in place; 6 is the length of "{helo}".
    for (std::string command : row.commands) {
        const size_t at = command.find("{helo}");
        expected.push_back(at == std::string::npos ? command : command.replace(at, 6, LocalHostName()));
    }
    EXPECT_EQ(CommandLines(received), expected);
    if (!row.dataHolds.empty()) {
        EXPECT_NE(DataOf(received).find(row.dataHolds), std::string::npos) << DataOf(received);
    }
    // Searches everything received, including the message data that CommandLines leaves out. It
    // runs for rows without credentials too, where it holds trivially.
    for (const std::string& secret : {std::string("auth login"), PlainBase64("s3cret")}) {
        EXPECT_EQ(received.find(secret), std::string::npos) << "credentials in the clear";
    }
}

// The commands of a delivery that uses no extension: MAIL carries no parameter. A row that offers
// 8BITMIME for a plain ASCII body expects this list too, since an offer alone must not add BODY=.
const std::vector<std::string> kDelivered = {"EHLO {helo}", "MAIL FROM:<sender@example.test>",
                                             "RCPT TO:<rcpt@example.test>", "DATA", "QUIT"};

// The literal is split after \x9F because a hex escape takes every hex digit that follows, and the
// "e" of the next word is one.
void EightBitBody(TestMessage& m) {
    m.body =
        "Gr\xC3\xBC\xC3\x9F"
        "e aus K\xC3\xB6ln.";
}
// The non-ASCII letter stands before the @, where no ASCII form of the address exists as it does
// for a domain. Only SMTPUTF8 can carry it.
void NonAsciiRecipient(TestMessage& m) {
    m.to = "j\xC3\xBCrgen@example.test";
}
// ExtendedDialogue searches the wire for this very password in base64. Change both together, or
// the search can no longer find a leak.
void WithCredentials(TestMessage& m) {
    m.auth = 1;
    m.user = "mailer";
    m.password = "s3cret";
}

// Many rows come in pairs that differ in one point. A 502 to EHLO leads to HELO, while a 421 ends
// the attempt. A 454 to STARTTLS is passed over in opportunistic mode and final in required mode.
// Where the client itself stops because of the size or the address, the step is kMail although no
// MAIL was sent, and the only command after EHLO is QUIT. With credentials, opportunistic TLS
// behaves like required TLS, and kNone ends at kAuth before anything secret is written.
INSTANTIATE_TEST_SUITE_P(
    Rows, ExtendedDialogue,
    testing::Values(
        // RFC 5321 section 3.2: a server that knows no EHLO says 5xx, and HELO follows.
        DialogueRow{"EhloRefusedWith502FallsBackToHelo",
                    Then({Say("220 peer.test\r\n"), Hear(), Say("502 5.5.1 command not implemented\r\n"),
                          Hear(), Say("250 peer.test\r\n")},
                         TakingTheMessage()),
                    Dialogue(SmtpTlsMode::kNone),
                    nullptr,
                    1,
                    SmtpStep::kEndOfData,
                    SmtpFailure::kNone,
                    {"EHLO {helo}", "HELO {helo}", "MAIL FROM:<sender@example.test>",
                     "RCPT TO:<rcpt@example.test>", "DATA", "QUIT"},
                    ""},
        DialogueRow{"EhloRefusedForNowEndsTheAttempt",
                    {Say("220 peer.test\r\n"), Hear(), Say("421 4.3.2 shutting down\r\n")},
                    Dialogue(SmtpTlsMode::kNone),
                    nullptr,
                    0,
                    SmtpStep::kEhlo,
                    SmtpFailure::kRefused,
                    {"EHLO {helo}", "QUIT"},
                    ""},
        DialogueRow{"EightBitBodyGoesAs8bitWith8BitMime",
                    Then(Offering({"8BITMIME"}), TakingTheMessage()),
                    Dialogue(SmtpTlsMode::kNone),
                    EightBitBody,
                    1,
                    SmtpStep::kEndOfData,
                    SmtpFailure::kNone,
                    {"EHLO {helo}", "MAIL FROM:<sender@example.test> BODY=8BITMIME",
                     "RCPT TO:<rcpt@example.test>", "DATA", "QUIT"},
                    "Content-Transfer-Encoding: 8bit\r\n\r\nGr\xC3\xBC\xC3\x9F"
                    "e aus K\xC3\xB6ln.\r\n"},
        DialogueRow{"EightBitBodyEncodedWithout8BitMime", Then(Offering({"PIPELINING"}), TakingTheMessage()),
                    Dialogue(SmtpTlsMode::kNone), EightBitBody, 1, SmtpStep::kEndOfData, SmtpFailure::kNone,
                    kDelivered, "Content-Transfer-Encoding: base64\r\n"},
        DialogueRow{"AddressNotAsciiWithSmtpUtf8",
                    Then(Offering({"SMTPUTF8"}), TakingTheMessage()),
                    Dialogue(SmtpTlsMode::kNone),
                    NonAsciiRecipient,
                    1,
                    SmtpStep::kEndOfData,
                    SmtpFailure::kNone,
                    {"EHLO {helo}", "MAIL FROM:<sender@example.test> SMTPUTF8",
                     "RCPT TO:<j\xC3\xBCrgen@example.test>", "DATA", "QUIT"},
                    ""},
        DialogueRow{"AddressNotAsciiWithoutSmtpUtf8SendsNoMail",
                    Offering({"8BITMIME"}),
                    Dialogue(SmtpTlsMode::kNone),
                    NonAsciiRecipient,
                    0,
                    SmtpStep::kMail,
                    SmtpFailure::kNotOffered,
                    {"EHLO {helo}", "QUIT"},
                    ""},
        // RFC 1870 section 6.1: a message over the announced limit is not sent.
        DialogueRow{"OverTheSizeLimitSendsNoMail",
                    Offering({"SIZE 100"}),
                    Dialogue(SmtpTlsMode::kNone),
                    nullptr,
                    0,
                    SmtpStep::kMail,
                    SmtpFailure::kTooBig,
                    {"EHLO {helo}", "QUIT"},
                    ""},
        DialogueRow{"StartTlsNotOfferedOpportunisticGoesOnInClear",
                    Then(Offering({"8BITMIME"}), TakingTheMessage()), Dialogue(SmtpTlsMode::kOpportunistic),
                    nullptr, 1, SmtpStep::kEndOfData, SmtpFailure::kNone, kDelivered, ""},
        DialogueRow{"StartTlsNotOfferedRequiredSendsNoMail",
                    Offering({"8BITMIME"}),
                    Dialogue(SmtpTlsMode::kRequired),
                    nullptr,
                    0,
                    SmtpStep::kStartTls,
                    SmtpFailure::kNoStartTls,
                    {"EHLO {helo}", "QUIT"},
                    ""},
        // RFC 3207 section 4: after a refusal the client may go on in the clear, where TLS is not demanded.
        DialogueRow{"StartTlsRefusedOpportunisticGoesOnInClear",
                    Then(Then(Offering({"STARTTLS"}), {Hear(), Say("454 4.7.0 TLS not available\r\n")}),
                         TakingTheMessage()),
                    Dialogue(SmtpTlsMode::kOpportunistic),
                    nullptr,
                    1,
                    SmtpStep::kEndOfData,
                    SmtpFailure::kNone,
                    {"EHLO {helo}", "STARTTLS", "MAIL FROM:<sender@example.test>",
                     "RCPT TO:<rcpt@example.test>", "DATA", "QUIT"},
                    ""},
        DialogueRow{"StartTlsRefusedRequiredSendsNoMail",
                    Then(Offering({"STARTTLS"}), {Hear(), Say("454 4.7.0 TLS not available\r\n")}),
                    Dialogue(SmtpTlsMode::kRequired),
                    nullptr,
                    0,
                    SmtpStep::kStartTls,
                    SmtpFailure::kRefused,
                    {"EHLO {helo}", "STARTTLS", "QUIT"},
                    ""},
        // Credentials make TLS a must, and go nowhere without it.
        DialogueRow{"CredentialsWaitForTlsThatIsNotOffered",
                    Offering({"AUTH LOGIN PLAIN"}),
                    Dialogue(SmtpTlsMode::kOpportunistic),
                    WithCredentials,
                    0,
                    SmtpStep::kStartTls,
                    SmtpFailure::kNoStartTls,
                    {"EHLO {helo}", "QUIT"},
                    ""},
        DialogueRow{"CredentialsWithoutTlsAskedForAreNotSent",
                    Offering({"AUTH LOGIN PLAIN"}),
                    Dialogue(SmtpTlsMode::kNone),
                    WithCredentials,
                    0,
                    SmtpStep::kAuth,
                    SmtpFailure::kLocal,
                    {"EHLO {helo}", "QUIT"},
                    ""}),
    [](const testing::TestParamInfo<DialogueRow>& row) { return std::string(row.param.name); });

// RFC 1870 section 4: SIZE counts the octets after the 354, line breaks as CR LF, without the final
// "." and without the periods doubled for transparency.
class DeclaredSize : public testing::TestWithParam<bool> {};

// Sends a message chosen to make counting hard, then compares the SIZE on the MAIL line with the
// data that really arrived. The parameter says whether 8BITMIME is offered, and so whether the
// body goes as it is or encoded; the count has to be right both ways.
TEST_P(DeclaredSize, IsWhatTheDataCarries) {
    // A writable array, because mkdtemp puts the real name in place of the X's.
    char folder[] = "/tmp/kestrano-size.XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    // The attachment's name is not ASCII either, so the header that carries it is part of what
    // must be counted.
    const std::string path = std::string(folder) + "/b\xC3\xA4r.bin";
    // The temporary stream is closed at the end of this statement, so all 1004 bytes are in the
    // file before the session reads it.
    std::ofstream(path, std::ios::binary) << std::string(1000, '\x07') << "tail";
    TestMessage m;
    // Holds the cases where text and wire differ in length: a bare LF, a lone CR, a proper CR LF,
    // lines that begin with one and with two periods, and no line break at the end.
    m.body = "Zeile mit \xC3\xBC\n.ein Punkt vorn\rund ein CR\r\n..zwei\r\nEnde";
    m.attachments.Add(path.c_str());
    std::vector<std::string> offered = {"SIZE 0"};  // no fixed limit
    if (GetParam()) {
        offered.push_back("8BITMIME");
    }
    ScriptedPeer peer(Then(Offering(offered), TakingTheMessage()));
    SmtpOutcome outcome;
    {
        TestSession session(kLimitMs);
        EXPECT_EQ(session.SendExtended(MessageOf(m, peer.Port()), Dialogue(SmtpTlsMode::kNone)), 1)
            << session.GetError().str();
        outcome = session.GetOutcome();
    }
    const std::string received = peer.Received();
    std::remove(path.c_str());
    ::rmdir(folder);
    const std::vector<std::string> lines = CommandLines(received);
    // Fatal, because lines[1], the MAIL command after EHLO, is read next.
    ASSERT_GE(lines.size(), 2u);
    const size_t size = lines[1].find(" SIZE=");
    ASSERT_NE(size, std::string::npos) << lines[1];
    std::string data = DataOf(received);
    // Takes one period from each line that begins with two. The line "..zwei" travels as
    // "...zwei"; erasing at + 2 restores it, and going on from at + 3 keeps the same line from
    // matching again and losing a second period.
    for (size_t at = data.find("\r\n.."); at != std::string::npos; at = data.find("\r\n..", at + 3)) {
        data.erase(at + 2, 1);  // the period transparency added
    }
    // " SIZE=" has 6 characters, so parsing starts at the first digit. strtoull stops at the first
    // character that is no digit, so a parameter after the number does no harm.
    EXPECT_EQ(std::strtoull(lines[1].c_str() + size + 6, nullptr, 10), data.size()) << lines[1];
    EXPECT_EQ(outcome.dialogue.declaredSize, data.size());
    // BODY=8BITMIME must appear exactly when it was offered.
    EXPECT_EQ(lines[1].find(" BODY=8BITMIME") != std::string::npos, GetParam()) << lines[1];
}

INSTANTIATE_TEST_SUITE_P(With8BitMime, DeclaredSize, testing::Bool());

// ----- handshakes that fail after the 220 to STARTTLS

// A peer for connections one after another, each served by its own function, which notes what the
// client sent on it.
class SerialPeer {
  public:
    using Serve = std::function<void(int fd, std::string* heard)>;

    // m_heard gets its full size before the thread starts, so the pointers passed to the serving
    // functions stay valid. The thread has its own copy of connections, as the parameter is gone
    // once the constructor returns.
    explicit SerialPeer(std::vector<Serve> connections) : m_heard(connections.size()) {
        m_thread = std::thread([this, connections] {
            for (size_t i = 0; i < connections.size(); ++i) {
                const int fd = m_listener.Accept(kLimitMs);
                if (fd < 0) {
                    // No client came within the limit. The remaining entries of m_heard stay
                    // empty, so a missing connection shows up in the checks and does not hang the
                    // test.
                    return;
                }
                connections[i](fd, &m_heard[i]);
                ::close(fd);
            }
        });
    }
    // Joins the thread, which uses the members through this; destroying a std::thread that is
    // still joinable would end the program.
    ~SerialPeer() { Heard(); }
    SerialPeer(const SerialPeer&) = delete;
    SerialPeer& operator=(const SerialPeer&) = delete;

    UINT Port() const { return m_listener.Port(); }
    // Connections are taken only as long as there are functions to serve them, so one too many
    // stays pending. Ask after Heard(), when the thread has stopped accepting.
    bool AnotherConnectionWaits() const { return m_listener.HasPendingConnection(); }
    // What the client sent on each connection, once every one has been served.
    const std::vector<std::string>& Heard() {
        // The join is what makes reading m_heard free of a race, and the check allows repeated
        // calls. End the client's session first, or the peer may sit out its time limit waiting
        // for the close.
        if (m_thread.joinable()) {
            m_thread.join();
        }
        return m_heard;
    }

  private:
    LoopbackListener m_listener;
    std::vector<std::string> m_heard;
    std::thread m_thread;
};

// One line through its LF, noted.
std::string Line(int fd, std::string* heard) {
    // Reads byte by byte so that nothing past the LF is taken: after STARTTLS the next bytes
    // belong to the TLS handshake and are read by other code. On a timeout or a close it returns
    // what has arrived so far, which may be empty or lack its LF.
    std::string line;
    char c = 0;
    while (line.empty() || line.back() != '\n') {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kLimitMs) <= 0 || ::read(fd, &c, 1) != 1) {
            break;
        }
        line += c;
    }
    *heard += line;
    return line;
}

// Everything else until the client closes, noted.
void Rest(int fd, std::string* heard) {
    // Ends when the client closes, on an error, or after kLimitMs of silence.
    char buffer[4096];
    pollfd p{fd, POLLIN, 0};
    for (ssize_t n = 0; ::poll(&p, 1, kLimitMs) > 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
        heard->append(buffer, static_cast<size_t>(n));
    }
}

// Greeting, EHLO offering STARTTLS, the 220 to it; then after.
SerialPeer::Serve GoAheadThen(std::function<void(int, std::string*)> after) {
    // Captures after by value, since the returned function runs later, on the peer's thread.
    return [after](int fd, std::string* heard) {
        WriteAll(fd, "220 peer.test ESMTP\r\n");
        Line(fd, heard);
        WriteAll(fd, "250-peer.test\r\n250 STARTTLS\r\n");
        // Goes further only if the client sent exactly STARTTLS and the go-ahead went out.
        // Otherwise the function returns and SerialPeer closes the connection.
        if (Line(fd, heard) == "STARTTLS\r\n" && WriteAll(fd, "220 2.0.0 go ahead\r\n")) {
            after(fd, heard);
        }
    };
}

// The client's hello answered with a fatal handshake_failure alert (RFC 8446 section 6.2): midway.
void AlertAfterTheHello(int fd, std::string* heard) {
    *heard += ReadTlsRecord(fd);
    // The length is given because the fourth byte is zero; without it the string would end after
    // three bytes. The seven are a record header of five and the alert's two, its level and its
    // description.
    WriteAll(fd, std::string("\x15\x03\x03\x00\x02\x02\x28", 7));
    // Reading on until the client closes matters: closing a socket with unread data can reset the
    // connection, and the client might lose the alert.
    Rest(fd, heard);
}

// Does nothing, because SerialPeer closes the connection as soon as the serving function returns.
// The client gets the go-ahead and then the end of the stream, without a byte of handshake.
void CloseAtOnce(int, std::string*) {}

// A delivery in the clear that offers STARTTLS again, which the client must not take up.
void PlainDelivery(int fd, std::string* heard) {
    WriteAll(fd, "220 peer.test ESMTP\r\n");
    // An empty line means that the client closed or fell silent, and ends the delivery.
    for (std::string line = Line(fd, heard); !line.empty(); line = Line(fd, heard)) {
        if (line.rfind("EHLO ", 0) == 0) {
            WriteAll(fd, "250-peer.test\r\n250 STARTTLS\r\n");
        } else if (line == "DATA\r\n") {
            WriteAll(fd, "354 go ahead\r\n");
            // Enters with line still "DATA" and reads up to the final "." or until nothing more
            // comes. Without this loop each line of the message would be answered as if it were a
            // command.
            while (!line.empty() && line != ".\r\n") {
                line = Line(fd, heard);
            }
            WriteAll(fd, "250 queued\r\n");
        } else if (line == "QUIT\r\n") {
            WriteAll(fd, "221 bye\r\n");
            return;
        } else {
            // Answers MAIL and RCPT. A STARTTLS would land here too, and the test would then find
            // it in what was heard.
            WriteAll(fd, "250 ok\r\n");
        }
    }
}

// The number of connections is part of the expectation: a row with one says that the client must
// not come back.
struct HandshakeRow {
    const char* name;
    std::vector<SerialPeer::Serve> connections;
    SmtpTlsMode tls;
    int result;
    SmtpFailure failure;
    // Compared as a beginning only, as further detail may follow.
    std::string error;  // how the TLS facts begin
};

class FailedHandshake : public testing::TestWithParam<HandshakeRow> {};

// A failed handshake may lead to a delivery in the clear only if the server never began it and TLS
// was optional. Each row checks the session's outcome first and then what the peer heard on each
// connection.
TEST_P(FailedHandshake, GoesOnInClearOnlyWhenItNeverStarted) {
    const HandshakeRow& row = GetParam();
    // Done first, and fatal if it fails, so that a missing trust anchor cannot be what makes the
    // handshake fail.
    ASSERT_EQ(TrustTestCertificateAuthority(), "");
    SerialPeer peer(row.connections);
    SmtpOutcome outcome;
    {
        TestSession session(kLimitMs);
        EXPECT_EQ(session.SendExtended(MessageOf(TestMessage(), peer.Port()), Dialogue(row.tls)), row.result)
            << session.GetError().str();
        outcome = session.GetOutcome();
    }
    EXPECT_EQ(outcome.failure, row.failure);
    // Holds for the delivered row as well: the facts about the failed attempt must survive the
    // second connection, although the message then went through and failure is kNone.
    EXPECT_TRUE(outcome.dialogue.tls.tried);
    EXPECT_FALSE(outcome.dialogue.tls.established);
    // rfind with position 0 can match only at the very start, which makes this a test for a
    // prefix.
    EXPECT_EQ(outcome.dialogue.tls.error.rfind(row.error, 0), 0u) << outcome.dialogue.tls.error;
    // Waits until the listed connections have been served, so it has to come before the question
    // whether another one waits.
    const std::vector<std::string>& heard = peer.Heard();
    EXPECT_FALSE(peer.AnotherConnectionWaits());
    EXPECT_EQ(heard.front().find("MAIL FROM"), std::string::npos) << "the envelope went in the clear";
    if (row.connections.size() > 1) {  // the second connection, in the clear from its start
        EXPECT_EQ(heard[1].find("STARTTLS"), std::string::npos) << heard[1];
        // Shows that the second connection really carried the envelope and was not just opened.
        EXPECT_NE(heard[1].find("MAIL FROM:<sender@example.test>\r\n"), std::string::npos) << heard[1];
    }
}

// Crosses two kinds of failure with two modes: an alert midway or a close before the start, with
// TLS required or opportunistic. Three of the four end with result 0 and kTls after one
// connection. Only the close before the start in opportunistic mode has a second connection and
// result 1.
INSTANTIATE_TEST_SUITE_P(
    Rows, FailedHandshake,
    testing::Values(HandshakeRow{"MidwayRequired",
                                 {GoAheadThen(AlertAfterTheHello)},
                                 SmtpTlsMode::kRequired,
                                 0,
                                 SmtpFailure::kTls,
                                 "the TLS handshake failed: "},
                    HandshakeRow{"MidwayOpportunisticEndsTheExchanger",
                                 {GoAheadThen(AlertAfterTheHello)},
                                 SmtpTlsMode::kOpportunistic,
                                 0,
                                 SmtpFailure::kTls,
                                 "the TLS handshake failed: "},
                    HandshakeRow{"NeverStartedRequired",
                                 {GoAheadThen(CloseAtOnce)},
                                 SmtpTlsMode::kRequired,
                                 0,
                                 SmtpFailure::kTls,
                                 "the server closed the connection before the TLS handshake began"},
                    HandshakeRow{"NeverStartedOpportunisticOnceMoreInClear",
                                 {GoAheadThen(CloseAtOnce), PlainDelivery},
                                 SmtpTlsMode::kOpportunistic,
                                 1,
                                 SmtpFailure::kNone,
                                 "the server closed the connection before the TLS handshake began"}),
    [](const testing::TestParamInfo<HandshakeRow>& row) { return std::string(row.param.name); });

}  // namespace
