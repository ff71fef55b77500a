// The Send command end to end, as kestrano-cli runs it in the demo network (tools/demo-network.sh):
// dnsmasq serves the MX records of kestrano.test through the client's resolv.conf and adapters, the
// most preferred exchanger refuses with 554, the next is a real SMTP server (aiosmtpd), the third
// must never be reached. The stored message is read back with Python's email package.
#include <gtest/gtest.h>

#include "tests/support/hex.h"

#include <unistd.h>
#include <string>

#include "tests/support/demo_network.h"

namespace {

std::string ComputerName() {
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    return host;
}

class SendTestnetTest : public testing::Test {
  protected:
    void SetUp() override {
        if (!DemoNetwork::Available()) {
            GTEST_SKIP() << "builds namespaces: run inside tools/private-netns.sh";
        }
    }

    void Up(bool stub = false) { ASSERT_TRUE(m_network.Up(stub)) << "the demo network did not come up"; }
    ProgramRun Send(const std::string& to, const std::string& body) {
        return m_network.Run(
            {KESTRANO_CLI, "send", "--to", to, "--from", "sender@example.test", "--body", body});
    }
    // The facts read_message.py prints of a stored message.
    std::string StoredMessage(const std::string& name) {
        return RunProgram({"/usr/bin/python3",
                           std::string(KESTRANO_SOURCE_DIR) + "/tests/app/read_message.py",
                           (m_network.Folder() / "mail" / name).string()})
            .out;
    }

    DemoNetwork m_network{testing::UnitTest::GetInstance()->current_test_info()->name()};
};

TEST_F(SendTestnetTest, TheRefusingExchangerIsPassedAndTheNextStoresTheMessage) {
    Up();
    const ProgramRun run = Send("someone@kestrano.test", "Hello\r\nfrom the test network.");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "kestrano: information: Send E-Mail successfully.\n");
    EXPECT_EQ(m_network.ReadFile("connections.log"), "connect 198.18.0.11\nconnect 198.18.0.12\n")
        << "mx3 must never be reached";
    const std::string name = ComputerName();
    EXPECT_EQ(StoredMessage("1.eml"), "from=\"" + name + "\" <sender@example.test>\n" +
                                          "to=\"Torvane\" <someone@kestrano.test>\n" + "subject=[" + name +
                                          "] - Test [kestrano]\n" +
                                          "body_hex=" + Hex("Hello\r\nfrom the test network.\r\n") + "\n");
    EXPECT_EQ(m_network.ReadFile("mail/1.envelope"), "sender@example.test\nsomeone@kestrano.test\n");
}

TEST_F(SendTestnetTest, ALocalStubOnLoopbackServesTheLookup) {
    Up(/*stub=*/true);
    const ProgramRun run = Send("someone@kestrano.test", "Through the stub.");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "kestrano: information: Send E-Mail successfully.\n");
    EXPECT_EQ(m_network.ReadFile("connections.log"), "connect 198.18.0.11\nconnect 198.18.0.12\n");
}

TEST_F(SendTestnetTest, ADomainWithoutExchangersIsReportedByName) {
    Up();
    const ProgramRun run = Send("someone@mx1.kestrano.test", "No exchanger.");
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(run.out, "kestrano: warning: Parse email (mx1.kestrano.test) MX host failed.\n");
    EXPECT_EQ(m_network.ReadFile("connections.log"), "");
}

TEST_F(SendTestnetTest, AnEmptyBodyIsRefusedForEveryExchanger) {
    Up();
    const ProgramRun run = Send("someone@kestrano.test", "");
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(run.out,
              "kestrano: warning: Parameter error !\nkestrano: warning: Parameter error !\n"
              "kestrano: warning: Parameter error !\nkestrano: warning: Send E-Mail failed.\n");
    EXPECT_EQ(m_network.ReadFile("connections.log"), "");
}

}  // namespace
