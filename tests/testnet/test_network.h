// The test network of the adapter tests, built inside the test runner's private namespace: a server
// namespace running dnsmasq (DHCP with router, DNS server and NetBIOS name server options) and a client
// namespace joined to it by two veth links, one for DHCP and one with static addresses. Names are
// unique per test process; every daemon is killed by its pid file and everything is removed again.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Addresses and names the network is made with: the oracle of the tests.
struct TestNetworkPlan {
    static constexpr const char* kServerAddress = "198.18.0.1";  // dnsmasq: DHCP server, router, DNS
    static constexpr const char* kRangeFirst = "198.18.0.100";
    static constexpr const char* kRangeLast = "198.18.0.150";
    static constexpr const char* kWinsServer = "198.18.0.44";
    static constexpr int kLeaseSeconds = 120;
    static constexpr const char* kStaticAddress = "198.18.1.2";
    static constexpr const char* kStaticPeer = "198.18.1.1";
    static constexpr const char* kStaticDnsServer = "198.18.1.53";  // on the static link's subnet
    static constexpr const char* kDhcpMac = "02:00:5e:10:00:02";
    static constexpr const char* kStaticMac = "02:00:5e:10:01:02";
};

class TestNetwork {
  public:
    // True inside the test runner's private namespace, as root; otherwise tests must skip.
    static bool Available();

    TestNetwork();
    ~TestNetwork();
    TestNetwork(const TestNetwork&) = delete;
    TestNetwork& operator=(const TestNetwork&) = delete;

    // Builds namespaces, links, addresses and dnsmasq; false (with the failing step in Error()) on failure.
    bool Build();
    const std::string& Error() const { return m_error; }

    // Runs argv (argv[0] a program name looked up in the system folders) and waits; true on status 0.
    bool Run(std::vector<std::string> argv, int timeoutMs = 20000, std::string* output = nullptr);
    // The same inside the client namespace (ip netns exec, which also mounts that namespace's /sys).
    bool RunInClient(std::vector<std::string> argv, int timeoutMs = 20000, std::string* output = nullptr);
    // Writes the client namespace's resolv.conf.
    void WriteClientResolvConf(const std::string& text);
    int ClientIndex(const std::string& link);

    // Ends dnsmasq: the DHCP server is gone from then on.
    void StopServer();
    // True while the process of a pid file runs (and is no zombie).
    static bool Alive(const std::filesystem::path& pidFile);

    // A pid file to kill at the end.
    void KillAtEnd(const std::filesystem::path& pidFile) { m_pidFiles.push_back(pidFile); }
    // A file outside the network's folder to remove at the end (a client's global state).
    void RemoveAtEnd(const std::filesystem::path& file) { m_files.push_back(file); }

    std::string serverNamespace, clientNamespace;
    std::string dhcpLink, staticLink;  // client side
    std::filesystem::path folder;      // this network's own files

  private:
    bool Step(const char* what, std::vector<std::string> argv);
    std::string m_error;
    std::vector<std::filesystem::path> m_pidFiles;
    std::vector<std::filesystem::path> m_files;
    bool m_built = false;
};
