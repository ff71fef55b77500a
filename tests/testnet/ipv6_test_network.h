// An IPv6 test network inside the test runner's private namespace: a server namespace whose dnsmasq
// answers on a unique local address, on a link-local address of its link and on an IPv4 address, and a
// client namespace joined to it by one veth link, with IPv6 and IPv4 default routes through the server.
// Addresses in fd00::/8 (and fe80::/64 on the link) and 198.18.0.0/15 only; the client's resolv.conf is
// the test's to write. A mail exchanger may be started in the server namespace, with a prefix there that
// leads nowhere. Everything is removed again at the end.
#pragma once

#include <string>
#include <vector>

#include "tests/testnet/test_network.h"

struct Ipv6TestNetworkPlan {
    static constexpr const char* kServerAddress = "fd00:5eed::53";  // dnsmasq
    static constexpr const char* kClientAddress = "fd00:5eed::2";
    static constexpr int kPrefixLength = 64;
    static constexpr const char* kServerLinkLocal = "fe80::53";  // dnsmasq too, and the IPv6 gateway
    static constexpr const char* kClientLinkLocal = "fe80::2";   // the link's only one: no address of its own
    static constexpr const char* kServerIpv4 = "198.18.53.1";    // dnsmasq too, and the IPv4 gateway
    static constexpr const char* kClientIpv4 = "198.18.53.2";
    static constexpr const char* kExchangerAddress = "fd00:5eed::25";  // aiosmtpd, with StartExchanger
    static constexpr const char* kExchangerIpv4 = "198.18.53.25";      // the same aiosmtpd
    // Routed to the server, which drops it into a blackhole route: a connect there is never answered.
    static constexpr const char* kNowherePrefix = "fd00:dead::/64";
    static constexpr const char* kNowhereAddress = "fd00:dead::25";
};

class Ipv6TestNetwork {
  public:
    static bool Available() { return TestNetwork::Available(); }

    Ipv6TestNetwork();
    ~Ipv6TestNetwork();
    Ipv6TestNetwork(const Ipv6TestNetwork&) = delete;
    Ipv6TestNetwork& operator=(const Ipv6TestNetwork&) = delete;

    // Builds it, dnsmasq serving the records given (--mx-host=..., --host-record=...) under .test;
    // false (with the failing step in Error()) on failure.
    bool Build(const std::vector<std::string>& records);
    const std::string& Error() const { return m_error; }

    // Starts the exchanger on both of its addresses (ipv6_exchanger.py: what it stores for each message)
    // and the server's blackhole route for kNowherePrefix; true once it listens.
    bool StartExchanger();
    // A file of the network's folder (the exchanger's "mail/1.session", ...), "" while there is none.
    std::string ReadFile(const std::string& name) const;

    // Running programs, the client's resolv.conf and the names, as for the IPv4 test network.
    TestNetwork& Net() { return m_net; }
    const std::string& ClientLink() const { return m_clientLink; }

  private:
    bool Step(const char* what, std::vector<std::string> argv);

    TestNetwork m_net;  // not built: only its names, folder, runner and clean-up serve here
    std::string m_clientLink, m_serverLink;
    std::string m_error;
    bool m_built = false;
};
