/*
 * Joins a client and a server namespace by a veth pair, one ip command after another, and starts
 * dnsmasq on the server's side. Step runs each command and puts the failing one into m_error; the
 * && chains stop there, so a step can rely on those before it. Programs that stay running are
 * registered with m_net by pid file, and its destructor ends them. StartExchanger adds to the link
 * and namespaces that Build made, so Build has to succeed first.
 */
#include "tests/testnet/ipv6_test_network.h"

#include <fstream>
#include <sstream>

using Plan = Ipv6TestNetworkPlan;

// The names come from the part of the client namespace's name before the '-': "kn4711a-cli" gives
// "kn4711a6" and "kn4711a6-s". Linux allows 15 characters for a link's name, and these need 11 at
// most. Members are initialised in the order of their declaration, so m_net has to stay before the
// link names, and m_clientLink before m_serverLink.
Ipv6TestNetwork::Ipv6TestNetwork()
    : m_clientLink(m_net.clientNamespace.substr(0, m_net.clientNamespace.find('-')) + "6"),
      m_serverLink(m_clientLink + "-s") {}

// The namespaces go first; dnsmasq (by its pid file), the resolv.conf and the folder go with m_net.
Ipv6TestNetwork::~Ipv6TestNetwork() {
    // A namespace can be deleted by name while dnsmasq still runs in it; the kernel keeps it until
    // its last process is gone.
    if (m_built) {
        m_net.Run({"ip", "netns", "delete", m_net.clientNamespace});
        m_net.Run({"ip", "netns", "delete", m_net.serverNamespace});
    }
}

// what ends the sentence "cannot ...", so it is worded as "add the link".
bool Ipv6TestNetwork::Step(const char* what, std::vector<std::string> argv) {
    if (m_net.Run(std::move(argv))) {
        return true;
    }
    m_error = std::string("IPv6 test network: cannot ") + what;
    return false;
}

bool Ipv6TestNetwork::Build(const std::vector<std::string>& records) {
    const std::string& srv = m_net.serverNamespace;
    const std::string& cli = m_net.clientNamespace;
    // Before anything runs in the client namespace, so that nothing there sees the runner's resolv.conf.
    std::filesystem::create_directories(std::filesystem::path("/etc/netns") / cli);
    // `ip netns exec` mounts the files of /etc/netns/<name> over those in /etc, which is how
    // programs in the client namespace come to this name server.
    m_net.WriteClientResolvConf(std::string("nameserver ") + Plan::kServerAddress + "\n");
    if (!Step("add the server namespace", {"ip", "netns", "add", srv}) ||
        !Step("add the client namespace", {"ip", "netns", "add", cli})) {
        return false;
    }
    // From here on the destructor deletes both namespaces, also when a later step fails.
    m_built = true;
    // The order below matters. The address mode is set before a link is raised, because raising it
    // is when the kernel would make a link-local address. The routes come last, because a gateway
    // has to be reachable over a link that is already up.
    const std::string prefix = "/" + std::to_string(Plan::kPrefixLength);
    // nodad: the addresses serve at once, with no duplicate detection to wait for.
    const bool linked =
        Step("add the link", {"ip", "-n", srv, "link", "add", m_serverLink, "type", "veth", "peer", "name",
                              m_clientLink, "netns", cli}) &&
        // The kernel makes no link-local address of its own: the tests know every address there is.
        Step("keep the server's link to the given addresses",
             {"ip", "-n", srv, "link", "set", m_serverLink, "addrgenmode", "none"}) &&
        Step("keep the client's link to the given addresses",
             {"ip", "-n", cli, "link", "set", m_clientLink, "addrgenmode", "none"}) &&
        Step("give the client its link-local address",
             {"ip", "-n", cli, "addr", "add", Plan::kClientLinkLocal + std::string("/64"), "dev",
              m_clientLink, "nodad"}) &&
        Step("address the server",
             {"ip", "-n", srv, "addr", "add", Plan::kServerAddress + prefix, "dev", m_serverLink, "nodad"}) &&
        Step("give the server its link-local address",
             {"ip", "-n", srv, "addr", "add", Plan::kServerLinkLocal + std::string("/64"), "dev",
              m_serverLink, "nodad"}) &&
        Step("give the server its IPv4 address",
             {"ip", "-n", srv, "addr", "add", Plan::kServerIpv4 + std::string("/24"), "dev", m_serverLink}) &&
        Step("address the client",
             {"ip", "-n", cli, "addr", "add", Plan::kClientAddress + prefix, "dev", m_clientLink, "nodad"}) &&
        Step("give the client its IPv4 address",
             {"ip", "-n", cli, "addr", "add", Plan::kClientIpv4 + std::string("/24"), "dev", m_clientLink}) &&
        Step("raise the server's link", {"ip", "-n", srv, "link", "set", m_serverLink, "up"}) &&
        Step("raise the client's link", {"ip", "-n", cli, "link", "set", m_clientLink, "up"}) &&
        Step("raise the client's loopback", {"ip", "-n", cli, "link", "set", "lo", "up"}) &&
        Step("route the client's IPv6", {"ip", "-n", cli, "-6", "route", "add", "default", "via",
                                         Plan::kServerLinkLocal, "dev", m_clientLink}) &&
        Step("route the client's IPv4",
             {"ip", "-n", cli, "route", "add", "default", "via", Plan::kServerIpv4, "dev", m_clientLink});
    if (!linked) {
        return false;
    }
    const std::filesystem::path pidFile = m_net.folder / "dnsmasq6.pid";
    // Registered before the start, so that dnsmasq is ended even if its step reports a failure. A
    // pid file that was never written is passed over.
    m_net.KillAtEnd(pidFile);
    // The first options keep the machine's own configuration, name servers and hosts file out of
    // the answers. --bind-interfaces binds the listed addresses one by one, so they must be on the
    // link by now. --local=/test/ has a name under .test without a record answered as unknown, not
    // forwarded.
    std::vector<std::string> dnsmasq = {"ip",
                                        "netns",
                                        "exec",
                                        srv,
                                        "dnsmasq",
                                        "--conf-file=/dev/null",
                                        "--no-resolv",
                                        "--no-hosts",
                                        "--no-poll",
                                        "--pid-file=" + pidFile.string(),
                                        "--user=",
                                        "--group=",
                                        std::string("--listen-address=") + Plan::kServerAddress,
                                        std::string("--listen-address=") + Plan::kServerLinkLocal,
                                        std::string("--listen-address=") + Plan::kServerIpv4,
                                        "--bind-interfaces",
                                        "--except-interface=lo",
                                        "--local=/test/",
                                        "--local-ttl=300"};
    // Each record is one complete dnsmasq option, with its leading dashes.
    dnsmasq.insert(dnsmasq.end(), records.begin(), records.end());
    return Step("start dnsmasq", dnsmasq);
}

bool Ipv6TestNetwork::StartExchanger() {
    const std::string& srv = m_net.serverNamespace;
    const std::string script = std::string(KESTRANO_SOURCE_DIR) + "/tests/testnet/ipv6_exchanger.py";
    m_net.KillAtEnd(m_net.folder / "exchanger.pid");
    // The addresses come before the program that is to use them. A packet for kNowherePrefix takes
    // the client's default route to the server, and forwarding must be on there for it to reach
    // the blackhole route.
    return Step("address the exchanger",
                {"ip", "-n", srv, "addr", "add", Plan::kExchangerAddress + std::string("/64"), "dev",
                 m_serverLink, "nodad"}) &&
           Step("give the exchanger its IPv4 address",
                {"ip", "-n", srv, "addr", "add", Plan::kExchangerIpv4 + std::string("/24"), "dev",
                 m_serverLink}) &&
           // A router that drops what it forwards there, silently: no reset, no ICMP error.
           Step("let the server forward",
                {"ip", "netns", "exec", srv, "sysctl", "-q", "-w", "net.ipv6.conf.all.forwarding=1"}) &&
           Step("add the blackhole route",
                {"ip", "-n", srv, "-6", "route", "add", "blackhole", Plan::kNowherePrefix}) &&
           Step("start the exchanger",
                {"ip", "netns", "exec", srv, "/usr/bin/python3", script, m_net.folder.string(),
                 Plan::kExchangerAddress, Plan::kExchangerIpv4});
}

std::string Ipv6TestNetwork::ReadFile(const std::string& name) const {
    // With no such file the stream fails, nothing is copied and the result is "", the same as for
    // an empty file.
    std::ifstream in(m_net.folder / name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
