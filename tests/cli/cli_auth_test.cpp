// kestrano-cli send with AUTH LOGIN credentials against aiosmtpd, which offers AUTH only inside TLS: the
// credentials go after STARTTLS and its second EHLO, from a file or the environment, and neither the
// password nor its Base64 is ever shown; without TLS asked for, they are refused before anything goes out.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/demo_network.h"
#include "tests/support/spawned_program.h"
#include "tests/support/tls_certificates.h"

namespace {

namespace fs = std::filesystem;

// Each test runs the command-line program as a child process against a mail server started for
// that test, then compares its exit status, its output and the server's event log. The fixture
// must start the server first, because Send puts the port it reported on the command line. The log
// shows what really reached the server and in what order, which the program's own output cannot
// prove. The tests expect status 0 for a delivery, 1 for a refusal by the server and 2 for
// arguments turned down locally.
constexpr const char* kPassword = "s3cret-Pa55";
// Has to change together with kPassword: ShowsNoSecret would otherwise search for a text that
// cannot occur, and pass whatever was printed.
constexpr const char* kEncodedPassword = "czBwynU3SFGbURL=";

// A file that cannot be opened reads as an empty string, not as an error.
std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// tests/cli/aiosmtpd_tls_auth.py, for the one user "mailer" with kPassword, while it lives.
class AuthServer {
  public:
    // Returns "" once the server listens, otherwise the reason as text, so that SetUp can compare
    // it with "" and have the reason printed. The certificate comes first because its paths are
    // arguments of the server.
    std::string Start(const fs::path& folder) {
        CertificateFiles files;
        const std::string made = MakeServerCertificate(folder, "auth.test", CertificateKind::kIssued, &files);
        if (!made.empty()) {
            return made;
        }
        m_log = folder / "events.log";
        int output = -1;
        std::string failed;
        m_pid = SpawnPiped({"/usr/bin/python3", KESTRANO_CLI_TEST_DIR "/aiosmtpd_tls_auth.py", m_log.string(),
                            files.certificate.string(), files.key.string(), "mailer", kPassword},
                           &output, nullptr, /*errorsToo=*/false, &failed);
        // m_pid stays negative here, so the destructor has nothing to stop.
        if (m_pid < 0) {
            return failed;
        }
        std::string line;  // the port, once it listens
        char c = 0;
        pollfd p{output, POLLIN, 0};
        // Reads one byte at a time up to the newline. The 20000 ms limit applies to each wait, not
        // to the whole line; a timeout, an error or the end of the output also ends the loop.
        while (line.find('\n') == std::string::npos && ::poll(&p, 1, 20000) > 0 &&
               ::read(output, &c, 1) == 1) {
            line += c;
        }
        ::close(output);
        // "40123\n" gives 40123, as atoi stops at the newline. A line left empty by a timeout or
        // an early exit gives 0, which becomes the error below.
        m_port = std::atoi(line.c_str());
        return m_port > 0 ? "" : "aiosmtpd did not listen";
    }
    // The check on m_pid matters: kill with -1 would signal every process this user may signal.
    // Waiting after SIGTERM reaps the child, so none is left as a zombie.
    ~AuthServer() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    int Port() const { return m_port; }
    std::string Events() const { return Slurp(m_log); }

  private:
    pid_t m_pid = -1;
    int m_port = 0;
    fs::path m_log;
};

class CliAuth : public testing::Test {
  protected:
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running, but TearDown still runs.
        if (!std::getenv("KESTRANO_PRIVATE_NETNS")) {
            GTEST_SKIP() << "sends mail: run inside tools/private-netns.sh";
        }
        ASSERT_EQ(TrustTestCertificateAuthority(), "");
        // The process id keeps test programs running side by side apart; tests within one process
        // use the same name in turn.
        m_folder = fs::temp_directory_path() / ("kestrano-auth-" + std::to_string(::getpid()));
        fs::create_directories(m_folder);
        ASSERT_EQ(m_server.Start(m_folder), "");
    }
    // After a skip m_folder is still empty, and remove_all of an empty path removes nothing.
    void TearDown() override { fs::remove_all(m_folder); }

    // send to the server with more arguments, and environment assignments before them.
    ProgramRun Send(const std::vector<std::string>& more, const std::vector<std::string>& environment = {}) {
        // env takes NAME=value assignments only before the program's name, so the environment goes
        // in ahead of KESTRANO_CLI; with none given, env just runs the program.
        std::vector<std::string> argv = {"/usr/bin/env"};
        argv.insert(argv.end(), environment.begin(), environment.end());
        argv.insert(argv.end(),
                    {KESTRANO_CLI, "send", "--to", "someone@auth.test", "--from", "me@sender.test",
                     "--server", "127.0.0.1", "--port", std::to_string(m_server.Port())});
        argv.insert(argv.end(), more.begin(), more.end());
        return RunProgram(argv, 30);
    }
    // The temporary stream is closed at the end of its statement, so the contents are on disk
    // before the path is returned. There is one file name per test: a second call overwrites the
    // first password.
    std::string PasswordFile(const std::string& contents) {
        const fs::path path = m_folder / "password";
        std::ofstream(path) << contents;
        return path.string();
    }
    static void ShowsNoSecret(const ProgramRun& run) {
        for (const char* secret : {kPassword, kEncodedPassword}) {
            EXPECT_EQ((run.out + run.err).find(secret), std::string::npos) << run.out << run.err;
        }
    }

    fs::path m_folder;
    AuthServer m_server;
};

TEST_F(CliAuth, CredentialsGoInsideTlsFromAFile) {
    // The file ends in a newline while the server was given kPassword without one, so ok=True
    // below also shows that the newline is not taken as part of the password.
    const ProgramRun run = Send({"--tls", "--auth-user", "mailer", "--auth-password-file",
                                 PasswordFile(std::string(kPassword) + "\n"), "--verbose"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("-> (password)\n"), std::string::npos) << run.out;
    ShowsNoSecret(run);
    // RFC 3207 section 4.2: EHLO again inside TLS; AUTH, then the envelope, only there.
    EXPECT_EQ(m_server.Events().rfind("ehlo tls=False\nehlo tls=True\nauth LOGIN mailer tls=True ok=True\n"
                                      "mail tls=True authenticated=True\ndata ",
                                      0),
              0u)
        << m_server.Events();
}

TEST_F(CliAuth, PasswordFromTheEnvironment) {
    const ProgramRun run =
        Send({"--tls", "--auth-user", "mailer"}, {std::string("KESTRANO_AUTH_PASSWORD=") + kPassword});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(m_server.Events().find("auth LOGIN mailer tls=True ok=True\n"), std::string::npos);
}

TEST_F(CliAuth, AWrongPasswordIsRefusedAndNotShown) {
    const ProgramRun run =
        Send({"--tls", "--auth-user", "mailer", "--auth-password-file", PasswordFile("wrong"), "--json"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    // The prefix stops after the code 535, leaving the server's own wording free.
    EXPECT_EQ(run.err.rfind("kestrano-cli: 127.0.0.1 refused AUTH LOGIN: 535 ", 0), 0u) << run.err;
    EXPECT_EQ(run.out.find("wrong"), std::string::npos) << run.out;
    // No envelope may follow a failed login: the message must not go out unauthenticated instead.
    EXPECT_EQ(m_server.Events().find("mail "), std::string::npos);
}

// The rows are built before any fixture has a folder, so "{file}" stands in for a password file
// that the test body writes. The reason leaves out the program's name, which the test puts in
// front.
struct RefusedRow {
    const char* name;
    std::vector<std::string> arguments;
    std::string reason;
};

class CliAuthRefused : public CliAuth, public testing::WithParamInterface<RefusedRow> {};

TEST_P(CliAuthRefused, BeforeAnythingGoesOut) {
    std::vector<std::string> arguments = GetParam().arguments;
    for (std::string& argument : arguments) {
        argument = argument == "{file}" ? PasswordFile(kPassword) : argument;
    }
    const ProgramRun run = Send(arguments);
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    // Only the first line is compared; more text may follow it.
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), "kestrano-cli: " + GetParam().reason);
    // An empty log means that not even an EHLO arrived, so the refusal came before the dialogue
    // began.
    EXPECT_EQ(m_server.Events(), "");
}

// The WithoutTls row names a good password file, so that the absence of TLS is the one thing left
// to refuse.
INSTANTIATE_TEST_SUITE_P(
    Rows, CliAuthRefused,
    testing::Values(
        RefusedRow{"WithoutTls",
                   {"--ehlo", "--auth-user", "mailer", "--auth-password-file", "{file}"},
                   "--auth-user needs --tls or --tls-required: the credentials go only inside TLS"},
        RefusedRow{
            "WithoutAPassword",
            {"--tls", "--auth-user", "mailer"},
            "--auth-user needs a password: --auth-password-file FILE, or KESTRANO_AUTH_PASSWORD in the "
            "environment"},
        RefusedRow{"PasswordFileAFolder",
                   {"--tls", "--auth-user", "mailer", "--auth-password-file", "/tmp"},
                   "the password file /tmp is not a regular file"},
        RefusedRow{"BothTlsModes", {"--tls", "--tls-required"}, "give --tls or --tls-required, not both"}),
    [](const testing::TestParamInfo<RefusedRow>& row) { return std::string(row.param.name); });

}  // namespace
