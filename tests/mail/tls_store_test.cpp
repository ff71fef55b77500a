// The trusted store as the system has it: a hashed folder (SSL_CERT_DIR here, /etc/ssl/certs by
// default) searched one issuer at a time, with no bundle file named. A process of its own, since the
// client reads its store once, at its first handshake.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "mail/tls_session.h"
#include "platform/linux/dhcp/command_runner.h"
#include "tests/mail/tls_peers.h"
#include "tests/support/tls_certificates.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kHost = "mx1.example.test";

// The authority is found here only through a lookup by issuer in a hashed folder, so SetUp has to
// finish before the first handshake of the process.
class HashedFolderStore : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(TrustTestCertificateAuthority(), "");
        // The process id keeps runs side by side apart, and remove_all clears what an earlier
        // process with the same id left behind.
        m_folder = fs::temp_directory_path() / ("kestrano-store-" + std::to_string(::getpid()));
        fs::remove_all(m_folder);
        fs::create_directories(m_folder / "certs");
        fs::copy_file(std::getenv("SSL_CERT_FILE"), m_folder / "certs" / "test-ca.pem");
        std::string output;
        // OpenSSL looks in a certificate folder for names built from the subject's hash, such as
        // 1a2b3c4d.0. Without the rehash, test-ca.pem would lie there unfound.
        ASSERT_EQ(linuxnet::RunCommand({"/usr/bin/openssl", "rehash", (m_folder / "certs").string()},
                                       std::chrono::steady_clock::now() + std::chrono::seconds(30), &output,
                                       linuxnet::OutputStreams::StandardOutputAndErrors),
                  NO_ERROR)
            << output;
        ::unsetenv("SSL_CERT_FILE");
        ::setenv("SSL_CERT_DIR", (m_folder / "certs").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(m_folder); }

    // The handshake is expected to succeed for both kinds of certificate under the opportunistic
    // policy, so the answer lies in the verdict and not in a failed connection. The checks are
    // EXPECT_ because ASSERT_ cannot be used in a function that returns a value.
    TlsVerdict VerdictFor(CertificateKind kind) {
        CertificateFiles files;
        EXPECT_EQ(MakeServerCertificate(m_folder / "server", kHost, kind, &files), "");
        OpensslServer server;
        EXPECT_EQ(server.Start(files), "");
        const int socket = ConnectLoopback(server.Port());
        CTlsSession session;
        const TlsHandshakeResult result = session.Handshake(socket, kHost, TlsPolicy::kOpportunistic, 10000);
        EXPECT_TRUE(result.Established()) << result.error;
        ::close(socket);
        return result.verdict;
    }

    fs::path m_folder;
};

TEST_F(HashedFolderStore, FindsTheIssuerInTheFolder) {
    const TlsVerdict issued = VerdictFor(CertificateKind::kIssued);
    EXPECT_TRUE(issued.verified) << issued.reason;
    // The second handshake shows that the first verdict came from the folder's contents and is not
    // given to any certificate.
    const TlsVerdict stranger = VerdictFor(CertificateKind::kUnknownIssuer);
    EXPECT_FALSE(stranger.verified);
    EXPECT_EQ(stranger.reason, "unknown issuer");
}

}  // namespace
