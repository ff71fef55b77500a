// CTlsSession against Postfix (Debian's 3.7) in the test network, one profile a row: the test says
// EHLO and STARTTLS in the clear itself, hands the connection to the session for the handshake, and
// speaks the rest of the envelope over TLS. Postfix's own log says what it saw.
#include "mail/tls_session.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "mail/smtpreply.h"
#include "tests/mail/tls_peers.h"
#include "tests/support/postfix_network.h"
#include "tests/support/tls_certificates.h"

namespace {

constexpr int kLimitMs = 10000;

std::string ReadReplyOverTls(CTlsSession& session) {
    CSmtpReplyBuffer replies;
    char buffer[1024];
    int length = 0;
    while ((length = replies.CompleteReplyLength()) == 0) {
        const int n = session.Receive(buffer, sizeof buffer, kLimitMs);
        if (n <= 0) {
            return "(no whole reply: " + session.GetErrorText() + ")";
        }
        replies.Append(buffer, n);
    }
    return replies.Take(length).GetString();
}

std::string Say(CTlsSession& session, const std::string& command) {
    const std::string line = command + "\r\n";
    if (session.Send(line.data(), static_cast<int>(line.size()), kLimitMs) != static_cast<int>(line.size())) {
        return "(not sent: " + session.GetErrorText() + ")";
    }
    return ReadReplyOverTls(session);
}

class PostfixTls : public testing::Test {
  protected:
    void SetUp() override {
        const std::string unavailable = PostfixNetwork::Unavailable();
        if (!unavailable.empty()) {
            GTEST_SKIP() << unavailable;
        }
        ASSERT_EQ(TrustTestCertificateAuthority(), "");
        ASSERT_TRUE(m_network.Up()) << m_network.Error();
    }
    void TearDown() override {
        if (m_socket >= 0) {
            ::close(m_socket);
        }
    }

    // Exchanger 1 with a certificate of kind at level; the connection to it in m_socket.
    void StartAndConnect(CertificateKind kind, const std::string& level) {
        const std::vector<std::string> profile = m_network.TlsProfile(1, kind, level);
        ASSERT_FALSE(profile.empty()) << m_network.Error();
        ASSERT_TRUE(m_network.StartExchanger(1, profile)) << m_network.Error();
        m_socket = m_network.ConnectFromClient(1);
        ASSERT_GE(m_socket, 0) << m_network.Error();
    }

    PostfixNetwork m_network;
    int m_socket = -1;
};

struct PostfixCase {
    const char* name;
    CertificateKind kind;
    const char* level;  // smtpd_tls_security_level
    TlsPolicy policy;
    std::string reason;  // the verdict's; "" when it verifies
};

class PostfixTlsProfile : public PostfixTls, public testing::WithParamInterface<PostfixCase> {};

TEST_P(PostfixTlsProfile, HandshakeAfterStartTls) {
    const PostfixCase& c = GetParam();
    StartAndConnect(c.kind, c.level);
    ASSERT_EQ(StartTlsInClear(m_socket).rfind("220 2.0.0 ", 0), 0u);
    CTlsSession session;
    const TlsHandshakeResult result =
        session.Handshake(m_socket, PostfixNetwork::ExchangerName(1), c.policy, kLimitMs);
    const TlsVerdict& v = result.verdict;
    EXPECT_EQ(v.reason, c.reason);
    EXPECT_EQ(v.verified, c.reason.empty());
    // Even a refused certificate shows whose it is.
    EXPECT_NE(v.subject.find(PostfixNetwork::ExchangerName(1) + ",O=Kestrano tests"), std::string::npos)
        << v.subject;
    const bool encrypted = c.policy == TlsPolicy::kOpportunistic || c.reason.empty();
    ASSERT_EQ(result.Established(), encrypted) << result.error;
    if (!encrypted) {
        EXPECT_EQ(result.state, TlsHandshakeState::kFailedMidway);
        EXPECT_EQ(result.error, "the server's certificate did not verify: " + c.reason);
        // Postfix heard the client's alert and no command after STARTTLS.
        const std::string log = m_network.Log(1);
        EXPECT_NE(log.find("SSL_accept error from unknown[198.18.0.2]"), std::string::npos) << log;
        EXPECT_NE(log.find(" ehlo=1 starttls=0/1 "), std::string::npos) << log;
        return;
    }
    // RFC 3207 section 4.2: the client starts afresh with EHLO, and STARTTLS is no longer offered.
    const std::string ehlo = Say(session, "EHLO client.test");
    EXPECT_EQ(ehlo.rfind("250-mx1.example.test\r\n", 0), 0u) << ehlo;
    EXPECT_EQ(ehlo.find("STARTTLS"), std::string::npos) << ehlo;
    // At the level encrypt MAIL in the clear gets 530; inside TLS it is taken.
    EXPECT_EQ(Say(session, "MAIL FROM:<sender@sender.test>").rfind("250 ", 0), 0u);
    EXPECT_EQ(Say(session, "RCPT TO:<someone@example.test>").rfind("250 ", 0), 0u);
    EXPECT_EQ(Say(session, "QUIT").rfind("221 ", 0), 0u);
    char byte;
    EXPECT_EQ(session.Receive(&byte, 1, kLimitMs), 0) << session.GetErrorText();
    const std::string log = m_network.Log(1);
    EXPECT_NE(log.find("TLS connection established from unknown[198.18.0.2]: " + v.version + " with cipher " +
                       v.cipher + " "),
              std::string::npos)
        << v.version << " " << v.cipher << "\n"
        << log;
    EXPECT_NE(log.find(" ehlo=2 starttls=1 mail=1 rcpt=1 quit=1 commands=6"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, PostfixTlsProfile,
    testing::Values(
        PostfixCase{"MayWithAnIssuedCertificate", CertificateKind::kIssued, "may", TlsPolicy::kRequired, ""},
        PostfixCase{"EncryptWithAnIssuedCertificate", CertificateKind::kIssued, "encrypt",
                    TlsPolicy::kRequired, ""},
        // Opportunistic: the verdict is reported and the envelope still goes encrypted.
        PostfixCase{"EncryptSelfSignedOpportunistic", CertificateKind::kSelfSigned, "encrypt",
                    TlsPolicy::kOpportunistic, "self-signed"},
        PostfixCase{"MayExpiredOpportunistic", CertificateKind::kExpired, "may", TlsPolicy::kOpportunistic,
                    "expired"},
        PostfixCase{"MaySelfSignedRequired", CertificateKind::kSelfSigned, "may", TlsPolicy::kRequired,
                    "self-signed"},
        PostfixCase{"MayExpiredRequired", CertificateKind::kExpired, "may", TlsPolicy::kRequired, "expired"},
        PostfixCase{"EncryptWrongNameRequired", CertificateKind::kWrongName, "encrypt", TlsPolicy::kRequired,
                    "name mismatch"},
        PostfixCase{"MayUnknownIssuerRequired", CertificateKind::kUnknownIssuer, "may", TlsPolicy::kRequired,
                    "unknown issuer"}),
    [](const testing::TestParamInfo<PostfixCase>& p) { return std::string(p.param.name); });

// The level encrypt is in force: without STARTTLS, MAIL is refused.
TEST_F(PostfixTls, EncryptRefusesMailInTheClear) {
    StartAndConnect(CertificateKind::kIssued, "encrypt");
    ASSERT_EQ(ReadReplyInClear(m_socket).rfind("220 ", 0), 0u);
    ASSERT_TRUE(WriteAll(m_socket, "EHLO client.test\r\n"));
    EXPECT_NE(ReadReplyInClear(m_socket).find("250-STARTTLS\r\n"), std::string::npos);
    ASSERT_TRUE(WriteAll(m_socket, "MAIL FROM:<sender@sender.test>\r\n"));
    EXPECT_EQ(ReadReplyInClear(m_socket), "530 5.7.0 Must issue a STARTTLS command first\r\n");
}

}  // namespace
