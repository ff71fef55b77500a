// kestrano-cli's dialogue beyond HELO against Postfix as the exchangers of example.test: send --tls and
// --tls-required with certificates of each kind (the verdict in --json, what Postfix logged, what it
// stored), an exchanger without STARTTLS passed over for the next, SIZE over Postfix's limit, an 8-bit
// body as 8bit data read back by Python's email parser, the plain send's dialogue unchanged; and check,
// which stores nothing and reports each exchanger's answer.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/postfix_network.h"
#include "tests/support/tls_certificates.h"

namespace {

namespace fs = std::filesystem;
using Profile = std::vector<std::string>;

constexpr const char* kSender = "sender@sender.test";

// What expression (of the parsed value "v") gives, one item a line, from Python's json module.
std::string JsonFacts(const std::string& json, const std::string& expression) {
    const std::string program =
        "import json, sys\nv = json.loads(sys.argv[1])\nfor x in (" + expression + "):\n    print(x)\n";
    const ProgramRun run = RunProgram({"/usr/bin/python3", "-c", program, json});
    EXPECT_EQ(run.status, 0) << run.err << json;
    return run.out;
}

// The line of the log that sums up the client's session: "disconnect from ... ehlo=2 starttls=1 ...".
std::string SessionSummary(const std::string& log) {
    const size_t at = log.rfind(" disconnect from ");
    return at == std::string::npos ? "(no session)" : log.substr(at, log.find('\n', at) - at);
}

Profile RecipientAnswered(const std::string& reply) {
    return {"smtpd_recipient_restrictions = check_recipient_access inline:{ { someone@example.test = " +
            reply + " } }, permit_mynetworks, reject_unauth_destination"};
}

class CliPostfixDialogue : public testing::Test {
  protected:
    void SetUp() override {
        const std::string unavailable = PostfixNetwork::Unavailable();
        if (!unavailable.empty()) {
            GTEST_SKIP() << unavailable;
        }
        ASSERT_EQ(TrustTestCertificateAuthority(), "");
        ASSERT_TRUE(m_network.Up()) << m_network.Error();
    }

    void Start(int n, const Profile& profile) {
        ASSERT_TRUE(m_network.StartExchanger(n, profile)) << m_network.Error();
    }
    // Exchanger n with STARTTLS at level and a certificate of kind, and more lines.
    void StartTls(int n, CertificateKind kind, const std::string& level, const Profile& more = {}) {
        Profile profile = m_network.TlsProfile(n, kind, level);
        ASSERT_FALSE(profile.empty()) << m_network.Error();
        profile.insert(profile.end(), more.begin(), more.end());
        Start(n, profile);
    }

    // kestrano-cli with arguments in the client namespace, trusting the test CA.
    ProgramRun Cli(const std::vector<std::string>& arguments, std::vector<std::string> environment = {}) {
        std::vector<std::string> argv = {KESTRANO_CLI};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        ClientSetting setting;
        setting.environment = std::move(environment);
        setting.environment.push_back(std::string("SSL_CERT_FILE=") + std::getenv("SSL_CERT_FILE"));
        return m_network.RunInClient(argv, setting);
    }

    ProgramRun Send(const std::vector<std::string>& more) {
        std::vector<std::string> arguments = {"send", "--to", PostfixNetwork::kRecipient, "--from", kSender};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return Cli(arguments);
    }

    PostfixNetwork m_network;
};

struct TlsRow {
    const char* name;
    CertificateKind kind;
    const char* level;  // smtpd_tls_security_level
    const char* flag;   // --tls or --tls-required
    bool delivered;
    std::string reason;  // the verdict's, "" when the certificate verifies
};

class CliPostfixTls : public CliPostfixDialogue, public testing::WithParamInterface<TlsRow> {};

TEST_P(CliPostfixTls, DeliversOverTlsOrNotAtAllAndSaysWhy) {
    const TlsRow& row = GetParam();
    StartTls(1, row.kind, row.level);
    const ProgramRun run = Send({"--server", "mx1.example.test", row.flag, "--json"});
    EXPECT_EQ(run.status, row.delivered ? 0 : 1) << run.err;
    const std::string tls = "v['exchangers'][0]['tls']";  // even a refused certificate shows whose it is
    EXPECT_EQ(JsonFacts(run.out, "[" + tls + "['established'], " + tls + "['verified'], repr(" + tls +
                                     "['reason']), " + tls +
                                     "['subject'].endswith('mx1.example.test,O=Kestrano tests')]"),
              std::string(row.delivered ? "True" : "False") + "\n" + (row.reason.empty() ? "True" : "False") +
                  "\n'" + row.reason + "'\nTrue\n");
    const std::string log = m_network.Log(1);
    const std::string summary = SessionSummary(log);
    if (row.delivered) {
        EXPECT_EQ(JsonFacts(run.out, "[" + tls + "['version'][:5], " + tls + "['not_after'][:2]]"),
                  "TLSv1\n20\n");
        EXPECT_NE(log.find("TLS connection established from unknown[198.18.0.2]"), std::string::npos) << log;
        EXPECT_NE(summary.find(" ehlo=2 starttls=1 mail=1 rcpt=1 data=1 quit=1"), std::string::npos)
            << summary;
        EXPECT_EQ(m_network.StoredMessages(1, 1).size(), 1u);
        return;
    }
    EXPECT_EQ(run.err,
              "kestrano-cli: mx1.example.test failed the TLS handshake: the server's certificate did not "
              "verify: " +
                  row.reason + "\n");
    // The envelope never went: Postfix saw EHLO and a STARTTLS whose handshake failed, nothing more.
    EXPECT_NE(summary.find(" ehlo=1 starttls=0/1 commands=1/2"), std::string::npos) << summary;
    EXPECT_EQ(summary.find("mail="), std::string::npos) << summary;
    EXPECT_TRUE(m_network.StoredMessages(1).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CliPostfixTls,
    testing::Values(
        TlsRow{"MayIssuedTls", CertificateKind::kIssued, "may", "--tls", true, ""},
        TlsRow{"MaySelfSignedTlsReportsAndUsesIt", CertificateKind::kSelfSigned, "may", "--tls", true,
               "self-signed"},
        TlsRow{"EncryptExpiredTlsReportsAndUsesIt", CertificateKind::kExpired, "encrypt", "--tls", true,
               "expired"},
        TlsRow{"EncryptIssuedRequired", CertificateKind::kIssued, "encrypt", "--tls-required", true, ""},
        TlsRow{"MaySelfSignedRequired", CertificateKind::kSelfSigned, "may", "--tls-required", false,
               "self-signed"},
        TlsRow{"MayExpiredRequired", CertificateKind::kExpired, "may", "--tls-required", false, "expired"},
        TlsRow{"EncryptWrongNameRequired", CertificateKind::kWrongName, "encrypt", "--tls-required", false,
               "name mismatch"}),
    [](const testing::TestParamInfo<TlsRow>& row) { return std::string(row.param.name); });

// An exchanger without STARTTLS fails for now, and the next one takes the message over TLS.
TEST_F(CliPostfixDialogue, TlsRequiredPassesOverAnExchangerWithoutStartTls) {
    Start(1, {});
    StartTls(2, CertificateKind::kIssued, "may");
    const ProgramRun run = Send({"--tls-required", "--json"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(JsonFacts(run.out, "[e['reason'] + ' / ' + e['kind'] for e in v['exchangers']]"),
              "does not offer STARTTLS, and TLS is required / temporary\n / \n");
    const std::string first = SessionSummary(m_network.Log(1));
    EXPECT_NE(first.find(" ehlo=1 quit=1 commands=2"), std::string::npos) << first;
    EXPECT_NE(SessionSummary(m_network.Log(2)).find(" ehlo=2 starttls=1 mail=1 "), std::string::npos);
    EXPECT_EQ(m_network.StoredMessages(2, 1).size(), 1u);
}

// RFC 1870: Postfix's limit is announced with SIZE, and a message over it is not sent at all.
TEST_F(CliPostfixDialogue, MessageOverTheAnnouncedSizeIsNotSent) {
    Start(1, {"message_size_limit = 1000"});
    const ProgramRun run = Send({"--server", "mx1.example.test", "--ehlo", "--body", std::string(2000, 'x')});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(
        run.err.rfind("kestrano-cli: mx1.example.test takes messages of up to 1000 bytes (SIZE), and this "
                      "one is ",
                      0),
        0u)
        << run.err;
    const std::string summary = SessionSummary(m_network.Log(1));
    EXPECT_NE(summary.find(" ehlo=1 quit=1 commands=2"), std::string::npos) << summary;
}

// With 8BITMIME an 8-bit body goes as it is, marked 8bit, and reads back as it was written.
TEST_F(CliPostfixDialogue, EightBitBodyGoesAs8bitAndReadsBackRight) {
    Start(1, {});
    const std::string body =
        "Gr\xC3\xBC\xC3\x9F"
        "e aus K\xC3\xB6ln, \xE5\x8C\x97\xE4\xBA\xAC und Z\xC3\xBCrich.\n"
        "Zweite Zeile.";
    std::vector<std::string> arguments = {"send",   "--to",     PostfixNetwork::kRecipient, "--from",
                                          kSender,  "--server", "mx1.example.test",         "--ehlo",
                                          "--body", body};
    const ProgramRun run = Cli(arguments, {"LC_ALL=C.UTF-8"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<fs::path> stored = m_network.StoredMessages(1, 1);
    ASSERT_EQ(stored.size(), 1u);
    const ProgramRun parsed = RunProgram(
        {"/usr/bin/python3", "-c",
         "import sys, email, email.policy\n"
         "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)\n"
         "sys.stdout.buffer.write((m['Content-Transfer-Encoding'] + '|' + m.get_content_charset() + '|' + "
         "m.get_content()).encode('utf-8'))\n",
         stored.front().string()});
    ASSERT_EQ(parsed.status, 0) << parsed.err;
    // The text part ends with a line break; Postfix's Maildir ends lines with LF.
    EXPECT_EQ(parsed.out, "8bit|utf-8|" + body + "\n");
}

// Without --ehlo or --tls the dialogue is the dialog's: HELO, no extension, no TLS.
TEST_F(CliPostfixDialogue, PlainSendSpeaksHeloOnly) {
    StartTls(1, CertificateKind::kIssued, "may");
    const ProgramRun run = Send({"--server", "mx1.example.test"});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string summary = SessionSummary(m_network.Log(1));
    EXPECT_NE(summary.find(" helo=1 mail=1 rcpt=1 data=1 quit=1 commands=5"), std::string::npos) << summary;
}

struct CheckRow {
    const char* name;
    Profile mx1;
    int status;
    std::string verdicts;  // per exchanger: verdict, MAIL's code, RCPT's code
};

class CliPostfixCheck : public CliPostfixDialogue, public testing::WithParamInterface<CheckRow> {};

TEST_P(CliPostfixCheck, AsksEveryExchangerAndStoresNothing) {
    const CheckRow& row = GetParam();
    Start(1, row.mx1);
    Start(2, {});
    const ProgramRun run = Cli({"check", PostfixNetwork::kRecipient, "--from", kSender, "--json"});
    EXPECT_EQ(run.status, row.status) << run.err;
    EXPECT_EQ(JsonFacts(run.out,
                        "[' '.join([e['name'], e['verdict'], str(e['mail']['code']), "
                        "str(e['rcpt']['code'])]) for e in v['exchangers']] + [v['answered_by']]"),
              row.verdicts);
    for (int n = 1; n <= PostfixNetwork::kExchangers; ++n) {
        const std::string summary = SessionSummary(m_network.Log(n));
        EXPECT_NE(summary.find(" ehlo=1 mail=1 rcpt="), std::string::npos) << summary;
        EXPECT_NE(summary.find(" rset=1 quit=1 "), std::string::npos) << summary;
        EXPECT_EQ(summary.find("data="), std::string::npos) << summary;
        EXPECT_TRUE(m_network.StoredMessages(n).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CliPostfixCheck,
    testing::Values(
        CheckRow{"Accepted",
                 {},
                 0,
                 "mx1.example.test accepted 250 250\nmx2.example.test accepted 250 "
                 "250\nmx1.example.test\n"},
        CheckRow{"RefusedForGood", RecipientAnswered("550 5.1.1 unknown user"), 1,
                 "mx1.example.test refused 250 550\nmx2.example.test accepted 250 250\nmx1.example.test\n"},
        CheckRow{"RefusedForNow", RecipientAnswered("450 4.7.1 try again later"), 5,
                 "mx1.example.test refused 250 450\nmx2.example.test accepted 250 250\nmx1.example.test\n"}),
    [](const testing::TestParamInfo<CheckRow>& row) { return std::string(row.param.name); });

TEST_F(CliPostfixDialogue, CheckWithTlsReportsTheVerdictOfEach) {
    StartTls(1, CertificateKind::kIssued, "encrypt");
    StartTls(2, CertificateKind::kSelfSigned, "encrypt");
    const ProgramRun run = Cli({"check", PostfixNetwork::kRecipient, "--tls"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("mx1.example.test (preference 10)\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(", certificate verified (CN=mx1.example.test,O=Kestrano tests"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(", certificate not verified: self-signed (CN=mx2.example.test"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("  RCPT TO:<someone@example.test>: 250 2.1.5 Ok\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\nmx1.example.test accepts mail for someone@example.test\n"), std::string::npos)
        << run.out;
    for (int n = 1; n <= PostfixNetwork::kExchangers; ++n) {
        const std::string summary = SessionSummary(m_network.Log(n));
        EXPECT_NE(summary.find(" ehlo=2 starttls=1 mail=1 rcpt=1 rset=1 quit=1 "), std::string::npos)
            << summary;
        EXPECT_TRUE(m_network.StoredMessages(n).empty());
    }
}

}  // namespace
