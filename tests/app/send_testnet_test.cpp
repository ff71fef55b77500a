// The Send command end to end, as kestrano-cli runs it in the demo network (tools/demo-network.sh):
// dnsmasq serves the MX records of kestrano.test through the client's resolv.conf and adapters, the
// most preferred exchanger refuses with 554, the next is a real SMTP server (aiosmtpd), the third
// must never be reached. The stored message is read back with Python's email package.
#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/command_runner.h"
#include "tests/dns/support/loopback_port53.h"

namespace {

namespace fs = std::filesystem;

// The runner hands programs a fixed environment; the network script also wants to know it is inside
// the private namespace.
const std::string kEnv = "/usr/bin/env";
const std::string kInside = "KESTRANO_PRIVATE_NETNS=1";
const std::string kBash = "/bin/bash";
const std::string kNetwork = std::string(KESTRANO_SOURCE_DIR) + "/tools/demo-network.sh";

std::string Hex(const std::string& bytes) {
    static const char* const digits = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The status of a command, with its standard output.
DWORD RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr, int seconds = 60) {
    return linuxnet::RunCommand(argv, std::chrono::steady_clock::now() + std::chrono::seconds(seconds),
                                output);
}

std::string ComputerName() {
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    return host;
}

class SendTestnetTest : public testing::Test {
  protected:
    void SetUp() override {
        if (!InPrivateNetworkNamespace() || ::geteuid() != 0) {
            GTEST_SKIP() << "builds namespaces: run inside tools/private-netns.sh";
        }
        m_folder =
            fs::temp_directory_path() / ("kestrano-send-" + std::to_string(::getpid()) + "-" +
                                         testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    void TearDown() override {
        if (m_up) {
            RunProgram({kEnv, kInside, kBash, kNetwork, "down", m_folder.string()});
        }
        fs::remove_all(m_folder);
    }

    void Up(bool stub = false) {
        std::vector<std::string> argv = {kEnv, kInside, kBash, kNetwork, "up", m_folder.string()};
        if (stub) {
            argv.push_back("--stub");
        }
        m_up = true;
        ASSERT_EQ(RunProgram(argv), NO_ERROR) << "the demo network did not come up";
    }
    // kestrano-cli send in the client namespace: its exit status and what it printed.
    DWORD Send(const std::string& to, const std::string& body, std::string* printed) {
        return RunProgram({kEnv, kInside, kBash, kNetwork, "exec", m_folder.string(), KESTRANO_CLI, "send",
                           "--to", to, "--from", "sender@example.test", "--body", body},
                          printed);
    }
    std::string Connections() { return ReadFile(m_folder / "connections.log"); }
    // The facts read_message.py prints of stored message n.
    std::string StoredMessage(int n) {
        std::string facts;
        RunProgram({"/usr/bin/python3", std::string(KESTRANO_SOURCE_DIR) + "/tests/app/read_message.py",
                    (m_folder / "mail" / (std::to_string(n) + ".eml")).string()},
                   &facts);
        return facts;
    }

    fs::path m_folder;
    bool m_up = false;
};

TEST_F(SendTestnetTest, TheRefusingExchangerIsPassedAndTheNextStoresTheMessage) {
    Up();
    std::string printed;
    EXPECT_EQ(Send("someone@kestrano.test", "Hello\r\nfrom the test network.", &printed), NO_ERROR);
    EXPECT_EQ(printed, "kestrano: information: Send E-Mail successfully.\n");
    EXPECT_EQ(Connections(), "connect 198.18.0.11\nconnect 198.18.0.12\n") << "mx3 must never be reached";
    const std::string name = ComputerName();
    EXPECT_EQ(StoredMessage(1), "from=\"" + name + "\" <sender@example.test>\n" +
                                    "to=\"Torvane\" <someone@kestrano.test>\n" + "subject=[" + name +
                                    "] - Test [kestrano]\n" +
                                    "body_hex=" + Hex("Hello\r\nfrom the test network.\r\n") + "\n");
    EXPECT_EQ(ReadFile(m_folder / "mail" / "1.envelope"), "sender@example.test\nsomeone@kestrano.test\n");
}

TEST_F(SendTestnetTest, ALocalStubOnLoopbackServesTheLookup) {
    Up(/*stub=*/true);
    std::string printed;
    EXPECT_EQ(Send("someone@kestrano.test", "Through the stub.", &printed), NO_ERROR);
    EXPECT_EQ(printed, "kestrano: information: Send E-Mail successfully.\n");
    EXPECT_EQ(Connections(), "connect 198.18.0.11\nconnect 198.18.0.12\n");
}

TEST_F(SendTestnetTest, ADomainWithoutExchangersIsReportedByName) {
    Up();
    std::string printed;
    EXPECT_NE(Send("someone@mx1.kestrano.test", "No exchanger.", &printed), NO_ERROR);
    EXPECT_EQ(printed, "kestrano: warning: Parse email (mx1.kestrano.test) MX host failed.\n");
    EXPECT_EQ(Connections(), "");
}

TEST_F(SendTestnetTest, AnEmptyBodyIsRefusedForEveryExchanger) {
    Up();
    std::string printed;
    EXPECT_NE(Send("someone@kestrano.test", "", &printed), NO_ERROR);
    EXPECT_EQ(printed,
              "kestrano: warning: Parameter error !\nkestrano: warning: Parameter error !\n"
              "kestrano: warning: Parameter error !\nkestrano: warning: Send E-Mail failed.\n");
    EXPECT_EQ(Connections(), "");
}

}  // namespace
