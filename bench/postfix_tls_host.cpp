// Runs a command in the client namespace of a Postfix test network (tests/support/postfix_network.h)
// whose mx1.example.test takes mail only after STARTTLS (smtpd_tls_security_level = encrypt, a
// certificate of the test CA for its name), for bench/tls_delivery.sh:
//   postfix_tls_host COMMAND [ARGUMENT...]
// The command finds the test CA's certificate file in KESTRANO_TEST_CA and SSL_CERT_FILE. Afterwards it
// prints how many sessions the exchanger saw encrypted and how many messages it stored, and exits with
// the command's status.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/postfix_network.h"
#include "tests/support/tls_certificates.h"

namespace {

size_t CountOf(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s COMMAND [ARGUMENT...]\n", argv[0]);
        return 2;
    }
    const std::string unavailable = PostfixNetwork::Unavailable();
    const std::string untrusted = unavailable.empty() ? TrustTestCertificateAuthority() : "";
    if (!unavailable.empty() || !untrusted.empty()) {
        std::fprintf(stderr, "postfix_tls_host: %s%s\n", unavailable.c_str(), untrusted.c_str());
        return 2;
    }
    PostfixNetwork network;
    const std::vector<std::string> profile = network.TlsProfile(1, CertificateKind::kIssued, "encrypt");
    if (!network.Up() || profile.empty() || !network.StartExchanger(1, profile)) {
        std::fprintf(stderr, "postfix_tls_host: %s\n", network.Error().c_str());
        return 2;
    }
    const std::string authority = std::getenv("SSL_CERT_FILE");
    ClientSetting setting;
    setting.environment = {"KESTRANO_TEST_CA=" + authority, "SSL_CERT_FILE=" + authority,
                           "KESTRANO_PRIVATE_NETNS=1"};
    const ProgramRun run =
        network.RunInClient(std::vector<std::string>(argv + 1, argv + argc), setting, 3600);
    std::fputs(run.out.c_str(), stdout);
    std::fputs(run.err.c_str(), stderr);
    const std::string log = network.Log(1, 1, 5000);
    std::printf("mx1.example.test: %zu sessions, %zu of them in TLS; %zu messages stored\n",
                CountOf(log, " disconnect from "), CountOf(log, "TLS connection established from "),
                network.StoredMessages(1).size());
    return run.status;
}
