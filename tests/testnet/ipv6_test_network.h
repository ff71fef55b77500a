// An IPv6 test network inside the test runner's private namespace: a server namespace whose dnsmasq
// answers on a unique local address, on a link-local address of its link and on an IPv4 address, and a
// client namespace joined to it by one veth link, with IPv6 and IPv4 default routes through the server.
// Addresses in fd00::/8 (and fe80::/64 on the link) and 198.18.0.0/15 only; the client's resolv.conf is
// the test's to write. Everything is removed again at the end.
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
