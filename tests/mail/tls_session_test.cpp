// CTlsSession against openssl s_server and against scripted peers on 127.0.0.1: the certificate
// verdict for each kind of certificate under both policies, the encrypted dialogue and its limits, and
// how far a failed handshake got (never started, or failed midway: RFC 3207 section 4.1).
#include "mail/tls_session.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "tests/mail/tls_peers.h"
#include "tests/support/tls_certificates.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kHost = "mx1.example.test";
constexpr int kHandshakeMs = 10000;

// A descriptor that owns itself.
struct Fd {
    // A negative value stands for no descriptor and is not closed. Copying is ruled out below
    // because two owners would close the same number twice.
    explicit Fd(int value) : fd(value) {}
    ~Fd() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int fd;
};

// Gives each test a folder of its own for keys and certificates, and makes sure the test authority
// is trusted before a verdict depends on it.
class TlsTest : public testing::Test {
  protected:
    void SetUp() override {
        const std::string failed = TrustTestCertificateAuthority();
        ASSERT_EQ(failed, "");
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        std::string leaf = std::string("kestrano-tls-") + std::to_string(::getpid()) + "-" + test->name();
        // The name of a parameterized test holds a '/', as in
        // "ReportsHowFarItGot/SilentPastTheLimit", which would make a nested path out of the leaf.
        std::replace(leaf.begin(), leaf.end(), '/', '-');
        m_folder = fs::temp_directory_path() / leaf;
        // The process id may have been used before, so a folder left by an earlier run is cleared
        // first.
        fs::remove_all(m_folder);
    }
    void TearDown() override { fs::remove_all(m_folder); }

    CertificateFiles Certificate(const std::string& name, CertificateKind kind = CertificateKind::kIssued) {
        CertificateFiles files;
        const std::string failed = MakeServerCertificate(m_folder, name, kind, &files);
        // ASSERT_EQ can't be used in a function that returns a value, so a failure is recorded
        // here and the test goes on with what it has.
        EXPECT_EQ(failed, "");
        return files;
    }

    fs::path m_folder;
};

// --- the verdict on each kind of certificate ---

struct VerdictCase {
    const char* name;
    std::string certifiedName;  // the name the certificate is made for
    CertificateKind kind;
    std::string host;      // the name the client checks it against
    std::string reason;    // "" when it verifies
    std::string notAfter;  // "" where the test does not fix it
};

class CertificateVerdict : public TlsTest, public testing::WithParamInterface<VerdictCase> {
  protected:
    // A handshake with s_server under policy; s_server's report of the session in its output.
    TlsHandshakeResult Handshake(TlsPolicy policy, std::string* serverSaid) {
        const VerdictCase& c = GetParam();
        // Declared first, so it is destroyed last, after the session and the socket that talk to
        // it.
        OpensslServer server;
        EXPECT_EQ(server.Start(Certificate(c.certifiedName, c.kind), {"-rev"}), "");
        Fd socket(ConnectLoopback(server.Port()));
        CTlsSession session;
        const TlsHandshakeResult result = session.Handshake(socket.fd, c.host, policy, kHandshakeMs);
        // Close is called just for an established session. The shutdown after it runs in either
        // case: it ends the connection, s_server finishes, and Output can return the whole text
        // without using up its wait.
        if (result.Established()) {
            EXPECT_TRUE(session.Close(kHandshakeMs)) << session.GetErrorText();
        }
        ::shutdown(socket.fd, SHUT_RDWR);
        *serverSaid = server.Output();
        return result;
    }
};

// Under the opportunistic policy a bad certificate changes the verdict but not the outcome: the
// handshake is established without an error for each row. Version and cipher are compared with
// what s_server printed, so both sides must agree on the session.
TEST_P(CertificateVerdict, OpportunisticReportsItAndGoesOnEncrypted) {
    const VerdictCase& c = GetParam();
    std::string serverSaid;
    const TlsHandshakeResult result = Handshake(TlsPolicy::kOpportunistic, &serverSaid);
    ASSERT_TRUE(result.Established()) << result.error;
    EXPECT_EQ(result.failure, TlsFailure::kNone);
    EXPECT_EQ(result.error, "");
    const TlsVerdict& v = result.verdict;
    EXPECT_EQ(v.verified, c.reason.empty());
    EXPECT_EQ(v.reason, c.reason);
    // s_server's own words for the session it served.
    EXPECT_NE(serverSaid.find("Protocol version: " + v.version + "\n"), std::string::npos) << serverSaid;
    EXPECT_NE(serverSaid.find("Ciphersuite: " + v.cipher + "\n"), std::string::npos) << serverSaid;
    // A certificate of the kind kWrongName is made out to "other." and the name asked for, here
    // "other.mx1.example.test".
    EXPECT_EQ(v.subject,
              "CN=" + (c.kind == CertificateKind::kWrongName ? "other." + c.certifiedName : c.certifiedName) +
                  ",O=Kestrano tests");
    // A self-signed certificate names itself as issuer. The other kinds carry the test authority's
    // name, except the one from the stranger authority.
    EXPECT_EQ(v.issuer, c.kind == CertificateKind::kSelfSigned ? v.subject
                        : c.kind == CertificateKind::kUnknownIssuer
                            ? "CN=Kestrano stranger CA,O=Kestrano tests"
                            : "CN=Kestrano test CA,O=Kestrano tests");
    if (!c.notAfter.empty()) {
        EXPECT_EQ(v.notAfter, c.notAfter);
    }
}

// Under the required policy the same rows split: an empty reason still gives an established
// session, and any other fails midway with that reason in the error.
TEST_P(CertificateVerdict, RequiredFailsTheHandshakeWithTheReason) {
    const VerdictCase& c = GetParam();
    std::string serverSaid;
    const TlsHandshakeResult result = Handshake(TlsPolicy::kRequired, &serverSaid);
    if (c.reason.empty()) {
        EXPECT_TRUE(result.Established()) << result.error;
        EXPECT_TRUE(result.verdict.verified);
        return;
    }
    EXPECT_FALSE(result.Established());
    EXPECT_EQ(result.state, TlsHandshakeState::kFailedMidway);
    EXPECT_EQ(result.failure, TlsFailure::kCertificate);
    EXPECT_EQ(result.error, "the server's certificate did not verify: " + c.reason);
    EXPECT_FALSE(result.verdict.verified);
    EXPECT_EQ(result.verdict.reason, c.reason);
    // The certificate's fields are filled in but the session's are not, because no session came
    // about.
    EXPECT_EQ(result.verdict.version, "");
    // The refused certificate still shows whose it is.
    EXPECT_NE(result.verdict.subject.find("CN="), std::string::npos);
    // The client said why it stopped (RFC 8446 section 6.2) and never got to the encrypted dialogue.
    EXPECT_NE(serverSaid.find("alert"), std::string::npos) << serverSaid;
    EXPECT_EQ(serverSaid.find("CONNECTION ESTABLISHED"), std::string::npos) << serverSaid;
}

// The dates rest on the machine's clock: it has to be past the end of 2020 for the expired row and
// before the end of 2049 for the issued ones. The address rows use the address as the certified
// name too, so the match is made against the certificate's addresses.
INSTANTIATE_TEST_SUITE_P(
    Kinds, CertificateVerdict,
    testing::Values(
        VerdictCase{"IssuedForTheName", kHost, CertificateKind::kIssued, kHost, "", "2049-12-31T23:59:59Z"},
        VerdictCase{"NameWithTheRootsDot", kHost, CertificateKind::kIssued, "mx1.example.test.", "", ""},
        VerdictCase{"WildcardForTheFirstLabel", "*.example.test", CertificateKind::kIssued, kHost, "", ""},
        // RFC 6125 section 6.4.3: no wildcard within a label, and one label only.
        VerdictCase{"WildcardWithinALabel", "m*.example.test", CertificateKind::kIssued, kHost,
                    "name mismatch", ""},
        VerdictCase{"WildcardForTwoLabels", "*.test", CertificateKind::kIssued, kHost, "name mismatch", ""},
        VerdictCase{"SelfSigned", kHost, CertificateKind::kSelfSigned, kHost, "self-signed", ""},
        VerdictCase{"Expired", kHost, CertificateKind::kExpired, kHost, "expired", "2020-12-31T23:59:59Z"},
        VerdictCase{"NotYetValid", kHost, CertificateKind::kNotYetValid, kHost, "not yet valid",
                    "2090-12-31T23:59:59Z"},
        VerdictCase{"ForAnotherName", kHost, CertificateKind::kWrongName, kHost, "name mismatch", ""},
        VerdictCase{"UnknownIssuer", kHost, CertificateKind::kUnknownIssuer, kHost, "unknown issuer", ""},
        // An address is checked against the certificate's addresses, and never sent as a name.
        VerdictCase{"AddressAgainstANameOnly", kHost, CertificateKind::kIssued, "127.0.0.1",
                    "address mismatch", ""},
        // An IPv6 literal as --server takes it, in brackets or with its zone, is the address it names.
        VerdictCase{"Ipv6AddressInBrackets", "fd00:5eed::25", CertificateKind::kIssued, "[fd00:5eed::25]", "",
                    ""},
        VerdictCase{"ScopedAddressWithItsZone", "fe80::25", CertificateKind::kIssued, "fe80::25%lo", "", ""},
        VerdictCase{"Ipv6AddressOfAnother", "fd00:5eed::25", CertificateKind::kIssued, "[fd00:5eed::26]",
                    "address mismatch", ""}),
    [](const testing::TestParamInfo<VerdictCase>& p) { return std::string(p.param.name); });

// --- the encrypted dialogue ---

class EncryptedDialogue : public TlsTest {
  protected:
    // The base must run first, as it makes the folder's name that Certificate needs. Here
    // m_cancel[0] is -1, so the handshake gets no cancelling descriptor; CancelledDialogue fills
    // it in before it calls this.
    void SetUp() override {
        TlsTest::SetUp();
        ASSERT_EQ(m_server.Start(Certificate(kHost), {"-rev"}), "");
        m_socket = ConnectLoopback(m_server.Port());
        const TlsHandshakeResult result =
            m_session.Handshake(m_socket, kHost, TlsPolicy::kRequired, kHandshakeMs, m_cancel[0]);
        ASSERT_TRUE(result.Established()) << result.error;
    }
    void TearDown() override {
        ::close(m_socket);
        TlsTest::TearDown();
    }

    // s_server -rev answers each line with the line reversed.
    std::string Echo(const std::string& line) {
        EXPECT_EQ(m_session.Send(line.data(), static_cast<int>(line.size()), 5000),
                  static_cast<int>(line.size()));
        std::string answer;
        char buffer[1024];
        // An answer may arrive in several pieces, so bytes are counted. Reversing keeps the
        // length, which makes the size of what was sent the right place to stop.
        while (answer.size() < line.size()) {
            const int n = m_session.Receive(buffer, sizeof buffer, 5000);
            // Both 0, the end of the connection, and -1 stop the loop; otherwise it would wait on
            // for bytes that don't come.
            if (n <= 0) {
                ADD_FAILURE() << "receive: " << n << " " << m_session.GetErrorText();
                break;
            }
            answer.append(buffer, static_cast<size_t>(n));
        }
        return answer;
    }

    OpensslServer m_server;
    int m_socket = -1;
    // Owns the read end of the cancelling pipe where there is one. It closes with the fixture,
    // after TearDown, while the write end is closed in CancelledDialogue::TearDown.
    Fd m_cancelRead{-1};
    int m_cancel[2] = {-1, -1};
    CTlsSession m_session;
};

TEST_F(EncryptedDialogue, SendsAndReceives) {
    // s_server keeps the newline last and reverses just what stands before it.
    EXPECT_EQ(Echo("Hello, TLS\n"), "SLT ,olleH\n");
    // More than two records (16 KiB each) in one send come back whole.
    std::string lines;
    std::string reversed;
    // The lines come to 39890 bytes: 400 times 97 for the filler, the "y" and the newline, and
    // 1090 digits. That is more than 2 * 16384 = 32768, so the text needs at least three records.
    for (int n = 0; n < 400; ++n) {
        const std::string line = std::to_string(n) + std::string(95, 'x') + "y";
        lines += line + "\n";
        reversed += std::string(line.rbegin(), line.rend()) + "\n";
    }
    const std::string answer = Echo(lines);
    // EXPECT_TRUE keeps a mismatch from printing both long texts; the two sizes are shown instead.
    EXPECT_TRUE(answer == reversed) << answer.size() << " bytes came back for " << reversed.size();
}

// A time-out returns -1 like an error, and ETIMEDOUT tells it apart. The echo afterwards shows
// that the session lost nothing by it.
TEST_F(EncryptedDialogue, ReceiveTimeLimitLeavesTheSessionUsable) {
    char buffer[64];
    EXPECT_EQ(m_session.Receive(buffer, sizeof buffer, 200), -1);
    EXPECT_EQ(m_session.GetLastError(), ETIMEDOUT);
    EXPECT_TRUE(m_session.IsEstablished());
    EXPECT_EQ(Echo("still here\n"), "ereh llits\n");
}

// Calls on a session without a handshake fail at once instead of touching a descriptor. A second
// Handshake on a session in use is refused as a setup fault, and the last check makes sure that
// the refusal leaves the running session established.
TEST_F(EncryptedDialogue, NothingWithoutAnEstablishedSession) {
    CTlsSession unused;
    char buffer[8];
    EXPECT_EQ(unused.Receive(buffer, sizeof buffer, 100), -1);
    EXPECT_EQ(unused.GetLastError(), EBADF);
    EXPECT_EQ(unused.Send("x", 1, 100), -1);
    EXPECT_FALSE(unused.Close(100));
    // One handshake per session.
    const TlsHandshakeResult again = m_session.Handshake(m_socket, kHost, TlsPolicy::kRequired, 1000);
    EXPECT_EQ(again.failure, TlsFailure::kSetup);
    EXPECT_TRUE(again.NeverStarted());
    EXPECT_TRUE(m_session.IsEstablished());
}

// s_server reports a connection cut without close_notify as an unexpected end; with Close, none.
TEST_F(TlsTest, CloseSaysCloseNotify) {
    for (const bool closed : {true, false}) {
        // Each turn needs a server of its own, since s_server ends after one connection. Started
        // without "-rev", it prints what it receives, which is how "Bye." gets into its output.
        OpensslServer server;
        ASSERT_EQ(server.Start(Certificate(kHost)), "");
        Fd socket(ConnectLoopback(server.Port()));
        CTlsSession session;
        ASSERT_TRUE(session.Handshake(socket.fd, kHost, TlsPolicy::kRequired, kHandshakeMs).Established());
        EXPECT_EQ(session.Send("Bye.\n", 5, 5000), 5);
        if (closed) {
            EXPECT_TRUE(session.Close(5000)) << session.GetErrorText();
            EXPECT_FALSE(session.IsEstablished());
        }
        ::shutdown(socket.fd, SHUT_RDWR);
        const std::string said = server.Output();
        EXPECT_NE(said.find("\nBye.\n"), std::string::npos) << said;
        EXPECT_NE(said.find("CONNECTION CLOSED"), std::string::npos) << said;
        // One line checks both turns: the words must be missing after Close (closed is true) and
        // present after the bare shutdown (closed is false).
        EXPECT_EQ(said.find("unexpected eof") == std::string::npos, closed) << said;
    }
}

// The cancelling descriptor given to the handshake ends a later wait too.
class CancelledDialogue : public EncryptedDialogue {
  protected:
    void SetUp() override {
        // The pipe has to exist before the base's SetUp, which passes its read end to the
        // handshake.
        ASSERT_EQ(::pipe(m_cancel), 0);
        m_cancelRead.fd = m_cancel[0];
        EncryptedDialogue::SetUp();
    }
    void TearDown() override {
        ::close(m_cancel[1]);
        EncryptedDialogue::TearDown();
    }
};

TEST_F(CancelledDialogue, ReceiveEndsWhenCancelled) {
    EXPECT_EQ(Echo("before\n"), "erofeb\n");
    // The byte is not read by the test, so it makes the pipe readable and a wait on that
    // descriptor ends.
    ASSERT_EQ(::write(m_cancel[1], "!", 1), 1);
    char buffer[64];
    // With -1 as the time limit, it is the cancelling byte that must end this wait, as the
    // ECANCELED below confirms.
    EXPECT_EQ(m_session.Receive(buffer, sizeof buffer, -1), -1);
    EXPECT_EQ(m_session.GetLastError(), ECANCELED);
}

// --- how far a failed handshake got ---

struct StageCase {
    const char* name;
    // The peer's side after the plain-text STARTTLS; given the port of an s_server it may relay to,
    // and the write end of the client's cancelling pipe.
    std::function<void(int fd, UINT server, int cancel)> after;
    // Rows with a silent peer use 300 ms, because they have to run into the limit. The others keep
    // the long limit, so a slow machine doesn't turn them into time-outs.
    int timeoutMs;
    TlsHandshakeState state;
    TlsFailure failure;
    std::string error;  // its beginning
};

// Waits until the client has closed its side (or the peers' patience ends).
void AwaitClientClose(int fd) {
    pollfd p{fd, POLLIN, 0};
    char buffer[4096];
    // What the client still sends is thrown away. The loop ends when read returns 0 at the
    // client's close, on an error, or after 10 seconds without data.
    while (::poll(&p, 1, 10000) > 0 && ::read(fd, buffer, sizeof buffer) > 0) {
    }
}

// Relays the client's hello to s_server and s_server's first record back, then does rest.
std::function<void(int, UINT, int)> RelayServerHelloThen(std::function<void(int fd)> rest, size_t keep = 0) {
    // Captured by value, because the function returned here runs long after the arguments are
    // gone.
    return [rest, keep](int fd, UINT server, int) {
        Fd upstream(ConnectLoopback(server));
        std::string record;
        // The hello goes upstream before the answer is awaited. If either step fails the peer
        // returns, its connection is closed, and the row's expected state or error shows the
        // difference.
        if (!WriteAll(upstream.fd, ReadTlsRecord(fd)) || (record = ReadTlsRecord(upstream.fd)).empty()) {
            return;
        }
        // keep = 0 passes the whole record on. With keep = 3 the client gets less than the five
        // bytes of a record header and has to wait for the rest.
        WriteAll(fd, keep ? record.substr(0, keep) : record);
        rest(fd);
    };
}

class HandshakeStage : public TlsTest, public testing::WithParamInterface<StageCase> {};

// The peer speaks SMTP up to the 220 for STARTTLS and then does what the row says, while the test
// plays the client. State, failure and the beginning of the error must then tell whether the
// server had begun to speak TLS.
TEST_P(HandshakeStage, ReportsHowFarItGot) {
    const StageCase& c = GetParam();
    OpensslServer server;
    ASSERT_EQ(server.Start(Certificate(kHost)), "");
    int cancel[2];
    ASSERT_EQ(::pipe(cancel), 0);
    Fd cancelRead(cancel[0]);
    Fd cancelWrite(cancel[1]);
    // The function holds references to the locals above, so those must outlive the thread. Being
    // declared after them, the peer is destroyed, and its thread joined, before they are.
    OneConnectionPeer peer([&](int fd) {
        if (AnswerStartTls(fd)) {
            c.after(fd, server.Port(), cancel[1]);
        }
    });
    Fd socket(ConnectLoopback(peer.Port()));
    ASSERT_EQ(StartTlsInClear(socket.fd).rfind("220 ", 0), 0u);
    CTlsSession session;
    // The opportunistic policy keeps the certificate from being a cause of failure, so what the
    // row reports comes from the connection alone.
    const TlsHandshakeResult result =
        session.Handshake(socket.fd, kHost, TlsPolicy::kOpportunistic, c.timeoutMs, cancel[0]);
    ::shutdown(socket.fd, SHUT_RDWR);
    // The shutdown just above ends AwaitClientClose in rows that wait for the client; without it,
    // joining the thread would last until that wait runs out.
    peer.Finish();
    EXPECT_EQ(result.state, c.state) << result.error;
    EXPECT_EQ(result.failure, c.failure) << result.error;
    // rfind from position 0 matches at the beginning alone, so a row may leave out the library's
    // own words after "the TLS handshake failed: ".
    EXPECT_EQ(result.error.rfind(c.error, 0), 0u) << result.error;
    EXPECT_EQ(result.NeverStarted(), c.state == TlsHandshakeState::kNotStarted);
    EXPECT_EQ(result.verdict.version, "");
}

// The line between the two states is the server's first TLS bytes. Silence, a close, a cancel or
// plain text before them leaves the handshake not started; once part of a record has come, even
// three bytes, it counts as failed midway.
INSTANTIATE_TEST_SUITE_P(
    Stages, HandshakeStage,
    testing::Values(
        StageCase{"ClosedAfterTheGoAhead", [](int, UINT, int) {}, kHandshakeMs,
                  TlsHandshakeState::kNotStarted, TlsFailure::kClosed,
                  "the server closed the connection before the TLS handshake began"},
        StageCase{
            "AnsweredTheHelloInText",
            [](int fd, UINT, int) {
                // The hello is taken off the socket first. Closing with unread data can make TCP
                // send a reset, and the client might then lose the text answer.
                ReadTlsRecord(fd);
                WriteAll(fd, "454 4.7.0 TLS not available due to local problem\r\n");
            },
            kHandshakeMs, TlsHandshakeState::kNotStarted, TlsFailure::kNotTls,
            "the server answered the TLS handshake with something else: \"454 4.7.0 TLS not available due "
            "to local problem\""},
        StageCase{"SilentPastTheLimit", [](int fd, UINT, int) { AwaitClientClose(fd); }, 300,
                  TlsHandshakeState::kNotStarted, TlsFailure::kTimedOut,
                  "the server did not answer the TLS handshake in time"},
        StageCase{"CancelledWhileWaiting",
                  [](int fd, UINT, int cancel) {
                      // Reading the hello first puts the cancel after the client has sent it, so
                      // it strikes while the client waits for the answer.
                      ReadTlsRecord(fd);
                      EXPECT_EQ(::write(cancel, "!", 1), 1);
                      AwaitClientClose(fd);
                  },
                  kHandshakeMs, TlsHandshakeState::kNotStarted, TlsFailure::kCancelled,
                  "the TLS handshake was cancelled"},
        StageCase{"ServerHelloThenGarbage",
                  RelayServerHelloThen([](int fd) { WriteAll(fd, "this is no TLS record at all\r\n"); }),
                  kHandshakeMs, TlsHandshakeState::kFailedMidway, TlsFailure::kProtocol,
                  "the TLS handshake failed: "},
        StageCase{"ServerHelloThenClosed", RelayServerHelloThen([](int) {}), kHandshakeMs,
                  TlsHandshakeState::kFailedMidway, TlsFailure::kClosed,
                  "the server closed the connection during the TLS handshake"},
        StageCase{"PartOfARecordThenSilent", RelayServerHelloThen([](int fd) { AwaitClientClose(fd); }, 3),
                  300, TlsHandshakeState::kFailedMidway, TlsFailure::kTimedOut,
                  "the TLS handshake did not finish in time"}),
    [](const testing::TestParamInfo<StageCase>& p) { return std::string(p.param.name); });

// The opportunistic policy forgives a bad certificate but not an old protocol version. The server
// did answer, so the failure counts as midway.
TEST_F(TlsTest, RefusesAServerOfTls11Only) {
    OpensslServer server;
    // Below security level 1 OpenSSL would not speak TLS 1.1 at all.
    ASSERT_EQ(server.Start(Certificate(kHost), {"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"}), "");
    Fd socket(ConnectLoopback(server.Port()));
    CTlsSession session;
    const TlsHandshakeResult result =
        session.Handshake(socket.fd, kHost, TlsPolicy::kOpportunistic, kHandshakeMs);
    EXPECT_EQ(result.state, TlsHandshakeState::kFailedMidway) << result.error;
    EXPECT_EQ(result.failure, TlsFailure::kVersion) << result.error;
    EXPECT_EQ(result.error.rfind("the server offers no TLS version from 1.2 on", 0), 0u) << result.error;
}

TEST_F(TlsTest, SetupFaultsSendNothing) {
    // The peer's single read must return 0, the end of the connection. Had the client sent so much
    // as one byte, it would return 1.
    OneConnectionPeer peer([](int fd) {
        char byte;
        EXPECT_EQ(::read(fd, &byte, 1), 0) << "the client sent a byte";
    });
    Fd socket(ConnectLoopback(peer.Port()));
    CTlsSession session;
    // Without a name there is nothing to check the certificate against, so the handshake is
    // refused before it begins, although the socket is good.
    const TlsHandshakeResult noName = session.Handshake(socket.fd, "", TlsPolicy::kRequired, kHandshakeMs);
    EXPECT_EQ(noName.failure, TlsFailure::kSetup);
    EXPECT_TRUE(noName.NeverStarted());
    EXPECT_EQ(noName.error, "cannot set up TLS: no server name to check");
    ::shutdown(socket.fd, SHUT_WR);
    // The shutdown of the sending side gives the peer its end of input; without it the read there
    // would go on waiting and so would this join.
    peer.Finish();

    // A descriptor of -1 is refused in the same way, as a setup fault with the handshake not
    // started.
    CTlsSession noSocket;
    const TlsHandshakeResult closed = noSocket.Handshake(-1, kHost, TlsPolicy::kRequired, kHandshakeMs);
    EXPECT_EQ(closed.failure, TlsFailure::kSetup);
    EXPECT_TRUE(closed.NeverStarted());
}

}  // namespace
