// The Send command (kestrano-cli send) against Postfix as the receiving exchangers, with the policies of
// today's mail exchangers, one profile a row: mx1 (preference 10) and mx2 (20) of example.test. The
// client has a one-label host name of its own; the stored message is read back with Python's email
// package, and Postfix's own log says what it saw of the session.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/hex.h"
#include "tests/support/postfix_network.h"

namespace {

namespace fs = std::filesystem;
using Facts = std::multimap<std::string, std::string>;

const std::vector<std::string> kFullyQualifiedHelo = {
    "smtpd_helo_required = yes",
    "smtpd_helo_restrictions = reject_invalid_helo_hostname, reject_non_fqdn_helo_hostname"};

std::vector<std::string> RecipientAnswered(const std::string& reply) {
    return {"smtpd_recipient_restrictions = check_recipient_access inline:{ { someone@example.test = " +
            reply + " } }, permit_mynetworks, reject_unauth_destination"};
}

std::vector<std::string> With(std::vector<std::string> profile, const std::vector<std::string>& more) {
    profile.insert(profile.end(), more.begin(), more.end());
    return profile;
}

const std::string kChinese = "\xe4\xbd\xa0\xe5\xa5\xbd\xef\xbc\x8c\xe4\xb8\x96\xe7\x95\x8c";  // 你好，世界
const std::string kChineseGb18030 = "\xc4\xe3\xba\xc3\xa3\xac\xca\xc0\xbd\xe7";
const std::string kHostsNamingTheClient = "127.0.0.1 localhost\n198.18.0.2 vm.example.test vm\n";

enum class Locale { kPosix, kUtf8, kGb18030 };

struct ProfileCase {
    const char* name;
    std::vector<std::string> mx1;  // mx1's profile; mx2 takes any message for the mailbox
    std::string hosts;             // the client's /etc/hosts; its host name is "vm"
    Locale locale;
    std::string body;  // the body file's bytes
    int status;
    int storedBy;         // the exchanger that stored the message; 0 for none
    std::string helo;     // the name the client gave with HELO, as the exchanger that stored it saw it
    std::string charset;  // as the parser reads it ("None" for none)
    std::string text;     // the text the parser reads, in UTF-8 (a Maildir keeps lines with LF alone)
};

class SendToPostfix : public testing::TestWithParam<ProfileCase> {
  protected:
    void SetUp() override {
        const std::string unavailable = PostfixNetwork::Unavailable();
        if (!unavailable.empty()) {
            GTEST_SKIP() << unavailable;
        }
        ASSERT_TRUE(m_network.Up()) << m_network.Error();
    }

    // The environment of the locale; a GB18030 one is made for the test, in a folder of its own.
    std::vector<std::string> Environment(Locale locale) {
        if (locale == Locale::kUtf8) {
            return {"LC_ALL=C.UTF-8"};
        }
        if (locale == Locale::kPosix) {
            return {"LC_ALL=C"};
        }
        const fs::path locales = m_network.Folder() / "locales";
        fs::create_directories(locales);
        const ProgramRun made = RunProgram(
            {"/usr/bin/localedef", "-i", "zh_CN", "-f", "GB18030", (locales / "zh_CN.GB18030").string()},
            120);
        EXPECT_EQ(made.status, 0) << "localedef: " << made.err;
        return {"LOCPATH=" + locales.string(), "LC_ALL=zh_CN.GB18030"};
    }

    ProgramRun Send(const std::string& body, const ClientSetting& setting) {
        const fs::path file = m_network.Folder() / "body.txt";
        std::ofstream(file, std::ios::binary) << body;
        return m_network.RunInClient({KESTRANO_CLI, "send", "--to", PostfixNetwork::kRecipient, "--from",
                                      "sender@sender.test", "--body-file", file.string()},
                                     setting);
    }

    // What parse_message.py prints of a stored message.
    static Facts Parse(const fs::path& message) {
        const ProgramRun run =
            RunProgram({"/usr/bin/python3", std::string(KESTRANO_SOURCE_DIR) + "/tests/mail/parse_message.py",
                        message.string()});
        EXPECT_EQ(run.status, 0) << run.err;
        Facts facts;
        std::istringstream lines(run.out);
        for (std::string line; std::getline(lines, line);) {
            const size_t eq = line.find('=');
            facts.emplace(line.substr(0, eq), eq == std::string::npos ? "" : line.substr(eq + 1));
        }
        return facts;
    }
    static std::string One(const Facts& facts, const std::string& key) {
        const auto it = facts.find(key);
        return it == facts.end() ? "(missing)" : it->second;
    }

    PostfixNetwork m_network;
};

TEST_P(SendToPostfix, MeetsTheProfile) {
    const ProfileCase& c = GetParam();
    ASSERT_TRUE(m_network.StartExchanger(1, c.mx1)) << m_network.Error();
    ASSERT_TRUE(m_network.StartExchanger(2)) << m_network.Error();
    ClientSetting setting;
    setting.hosts = c.hosts;
    setting.environment = Environment(c.locale);
    const ProgramRun run = Send(c.body, setting);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;

    const std::string mx1 = m_network.Log(1);
    EXPECT_NE(mx1.find(" quit=1 "), std::string::npos) << "QUIT after any outcome:\n" << mx1;
    const std::string mx2 = m_network.Log(2, c.storedBy == 2 ? 1 : 0, c.storedBy == 2 ? 20000 : 0);
    EXPECT_EQ(mx2.find(" connect from ") != std::string::npos, c.storedBy == 2)
        << "mx2 is asked only when mx1 failed for itself:\n"
        << mx2;
    const std::string& answered = c.storedBy == 2 ? mx2 : mx1;
    for (int n = 1; n <= PostfixNetwork::kExchangers; ++n) {
        EXPECT_EQ(m_network.StoredMessages(n, n == c.storedBy ? 1 : 0).size(), n == c.storedBy ? 1u : 0u)
            << PostfixNetwork::ExchangerName(n);
    }
    if (c.storedBy == 0) {
        EXPECT_EQ(run.out, "kestrano: warning: Send E-Mail failed.\n");
        EXPECT_EQ(run.err,
                  "kestrano-cli: mx1.example.test refused the message permanently (550); no other exchanger "
                  "was tried\n");
        return;
    }
    const Facts facts = Parse(m_network.StoredMessages(c.storedBy, 1).at(0));
    EXPECT_EQ(facts.count("defect"), 0u) << One(facts, "defect");
    // Postfix writes the name the client gave with HELO first in its Received field.
    EXPECT_EQ(One(facts, "received").rfind("from " + c.helo + " (unknown [198.18.0.2])", 0), 0u)
        << One(facts, "received");
    EXPECT_EQ(One(facts, "charset"), c.charset);
    EXPECT_EQ(One(facts, "text"), Hex(c.text));
    // RFC 5322 section 3.6.4: Postfix adds none for a remote client, so this one is the client's.
    const std::string id = One(facts, "message_id");
    EXPECT_EQ(id.front(), '<');
    EXPECT_NE(id.find('@'), std::string::npos) << id;
    EXPECT_NE(answered.find(": message-id=" + id + "\n"), std::string::npos) << id << "\n" << answered;
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, SendToPostfix,
    testing::Values(
        // RFC 5321 section 4.1.1.1: a fully qualified name, or the address literal when there is none.
        ProfileCase{"OneLabelHostNameGivesTheAddressLiteral", kFullyQualifiedHelo, "127.0.0.1 localhost\n",
                    Locale::kPosix, "Hello.\n", 0, 1, "[198.18.0.2]", "None", "Hello.\n\n"},
        ProfileCase{"OneLabelHostNameGivesItsNameInHosts", kFullyQualifiedHelo, kHostsNamingTheClient,
                    Locale::kPosix, "Hello.\n", 0, 1, "vm.example.test", "None", "Hello.\n\n"},
        ProfileCase{"ChineseInAUtf8Locale", kFullyQualifiedHelo, kHostsNamingTheClient, Locale::kUtf8,
                    kChinese + "\n" + kChinese, 0, 1, "vm.example.test", "utf-8",
                    kChinese + "\r\n" + kChinese + "\r\n"},
        ProfileCase{"ChineseInAGb18030Locale", kFullyQualifiedHelo, kHostsNamingTheClient, Locale::kGb18030,
                    kChineseGb18030 + "\n", 0, 1, "vm.example.test", "gb18030", kChinese + "\r\n\r\n"},
        // A permanent refusal of the recipient is the domain's answer: mx2 is not asked.
        ProfileCase{"RecipientRefusedPermanently",
                    With(kFullyQualifiedHelo, RecipientAnswered("550 5.1.1 unknown user")),
                    "127.0.0.1 localhost\n", Locale::kPosix, "Hello.\n", 1, 0, "[198.18.0.2]", "", ""},
        ProfileCase{"RecipientRefusedForNowGoesToTheNext",
                    With(kFullyQualifiedHelo, RecipientAnswered("450 4.7.1 try again later")),
                    "127.0.0.1 localhost\n", Locale::kPosix, "Hello.\n", 0, 2, "[198.18.0.2]", "None",
                    "Hello.\n\n"}),
    [](const testing::TestParamInfo<ProfileCase>& p) { return std::string(p.param.name); });

}  // namespace
