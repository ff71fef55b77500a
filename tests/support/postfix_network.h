// A mail network for one test with Postfix (Debian's 3.7) as the receiving exchangers: a client
// namespace whose resolv.conf names a DNS server (dnsmasq) that serves the MX records of example.test,
// and a server namespace where each exchanger is a Postfix instance of its own, its policies a profile
// of main.cf lines. Nothing it runs can reach beyond the two namespaces; everything is removed again.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/demo_network.h"      // ProgramRun, RunProgram
#include "tests/support/tls_certificates.h"  // CertificateKind

// How a program runs in the client namespace: a host name and /etc/hosts of its own (UTS and mount
// namespaces), and environment assignments ("LC_ALL=C.UTF-8") before it.
struct ClientSetting {
    std::string hostName = "vm";                  // one label, as on many desktops
    std::string hosts = "127.0.0.1 localhost\n";  // names no address of the client
    std::vector<std::string> environment;
};

class PostfixNetwork {
  public:
    static constexpr const char* kDomain = "example.test";
    static constexpr const char* kRecipient = "someone@example.test";  // the one mailbox of each exchanger
    static constexpr const char* kDnsServer = "198.18.0.1";
    static constexpr const char* kClientAddress = "198.18.0.2";
    static constexpr int kExchangers = 2;  // mxN.example.test at 198.18.0.1N, preference 10 N

    static std::string ExchangerName(int n);
    static std::string ExchangerAddress(int n);

    // Why the network cannot stand here, "" when it can: it needs the test runner's private namespace,
    // a root that can give files to Postfix's own users (not a user namespace), and Postfix itself.
    static std::string Unavailable();

    PostfixNetwork();
    ~PostfixNetwork();
    PostfixNetwork(const PostfixNetwork&) = delete;
    PostfixNetwork& operator=(const PostfixNetwork&) = delete;

    // More for dnsmasq to serve ("--mx-host=...", "--host-record=..."), given before Up.
    void AddDnsOptions(const std::vector<std::string>& options);
    // The namespaces and their link, and dnsmasq; false with the failing step in Error().
    bool Up();
    // Starts exchanger n (1 or 2) with the lines of profile added to its main.cf; true once it listens.
    bool StartExchanger(int n, const std::vector<std::string>& profile = {});
    const std::string& Error() const { return m_error; }

    // The main.cf lines for STARTTLS at level ("may", "encrypt") with a key and a certificate of kind for
    // exchanger n's name, made in its folder; empty with the failure in Error().
    std::vector<std::string> TlsProfile(int n, CertificateKind kind, const std::string& level);
    // A TCP connection from the client namespace to exchanger n's port 25, for a test that speaks SMTP
    // itself (blocking, with 10-second send and receive limits); -1 on failure.
    int ConnectFromClient(int n);

    // Runs argv (argv[0] a full path) in the client namespace, set up as setting says, within seconds.
    ProgramRun RunInClient(const std::vector<std::string>& argv, const ClientSetting& setting = {},
                           int seconds = 60);

    // The messages exchanger n has stored for kRecipient, oldest first; waits up to waitMs for count.
    std::vector<std::filesystem::path> StoredMessages(int n, size_t count = 0, int waitMs = 20000);
    // Exchanger n's log, once it holds sessions ended ("disconnect from") or waitMs has passed.
    std::string Log(int n, int sessions = 1, int waitMs = 20000);
    // The questions dnsmasq was asked, one "query[TYPE] NAME from ADDRESS" line each, in order.
    std::vector<std::string> DnsQueries() const;

    const std::filesystem::path& Folder() const { return m_folder; }

  private:
    std::filesystem::path ExchangerFolder(int n) const;
    bool Step(const std::string& what, const std::vector<std::string>& argv);
    bool WriteExchangerConfig(int n, const std::vector<std::string>& profile);

    std::string m_tag;
    std::string m_server;  // the namespaces' names
    std::string m_client;
    std::filesystem::path m_folder;
    std::vector<int> m_started;  // exchangers to stop
    std::vector<std::string> m_dnsOptions;
    bool m_up = false;
    std::string m_error;
};
