// The Linux adapter provider in the test network: each of dhclient, dhcpcd and udhcpc takes an address
// from dnsmasq on the DHCP link; the records are checked against what the test itself configured, then
// the lease is released and renewed, and both fail on the static link.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "platform/linux/dhcp/dhcp_clients.h"
#include "platform/linux/dhcp/remembered_client.h"
#include "platform/linux/kernel/link_snapshot.h"
#include "platform/linux/kernel/text_file.h"
#include "tests/netinfo/started_process.h"
#include "tests/testnet/test_network.h"
#include "tests/testnet/test_user.h"

namespace fs = std::filesystem;
using Plan = TestNetworkPlan;

namespace {

// One adapter as the probe printed it: every value of every key, in order.
using Record = std::map<std::string, std::vector<std::string>>;

struct Show {
    std::vector<Record> adapters;
    long now = 0;
    static std::vector<std::string> Values(const Record& r, const char* key) {
        const auto found = r.find(key);
        return found == r.end() ? std::vector<std::string>{} : found->second;
    }
    std::string Value(const Record& r, const char* key) const {
        const auto found = r.find(key);
        return found == r.end() || found->second.empty() ? "<none>" : found->second.front();
    }
};

struct ProbeRun {
    std::vector<Show> shows;
    std::vector<int> results;  // of release and renew, in order
    std::vector<std::string> errors;
    std::vector<long> elapsedMs;
};

ProbeRun ParseProbe(const std::string& output) {
    ProbeRun run;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        if (key == "command" && value == "show") {
            run.shows.emplace_back();
        } else if (key == "result") {
            run.results.push_back(std::stoi(value));
        } else if (key == "error") {
            run.errors.push_back(value);
        } else if (key == "elapsed_ms") {
            run.elapsedMs.push_back(std::stol(value));
        } else if (key == "now" && !run.shows.empty()) {
            run.shows.back().now = std::stol(value);
        } else if (key == "adapter" && !run.shows.empty()) {
            run.shows.back().adapters.push_back({{key, {value}}});
        } else if (!run.shows.empty() && !run.shows.back().adapters.empty()) {
            run.shows.back().adapters.back()[key].push_back(value);
        }
    }
    return run;
}

const Record* ByName(const Show& show, const std::string& name) {
    for (const Record& r : show.adapters) {
        if (r.count("name") && r.at("name").front() == name) {
            return &r;
        }
    }
    return nullptr;
}

std::uint32_t HostOrder(const std::string& text) {
    std::uint32_t value = 0;
    linuxnet::ParseDottedQuad(text, &value);
    return ntohl(value);
}

bool InRange(const std::string& address) {
    return HostOrder(address) >= HostOrder(Plan::kRangeFirst) &&
           HostOrder(address) <= HostOrder(Plan::kRangeLast);
}

std::string Mac(const char* colons) {
    std::string text = colons;
    for (char& c : text) {
        c = c == ':' ? '-' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

std::string FileText(const fs::path& path) {
    std::string text;
    linuxnet::ReadTextFile(path.string(), &text);
    return text;
}

pid_t PidIn(const fs::path& pidFile) {
    return static_cast<pid_t>(std::atol(FileText(pidFile).c_str()));
}

// Polls until done() holds, for up to limit; true when it held.
template <typename Done>
bool WaitUntil(std::chrono::milliseconds limit, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The DHCP messages that reach the server's end of the DHCP link, seen through a packet socket there:
// a client's requests arrive whether or not a server listens, and watching changes nothing on the link.
class ServerEndCapture {
  public:
    explicit ServerEndCapture(const TestNetwork& net) {
        // A network namespace is entered per thread; the socket stays in it after the thread ends.
        std::thread([&] {
            const int ns = open(("/run/netns/" + net.serverNamespace).c_str(), O_RDONLY | O_CLOEXEC);
            if (ns >= 0 && setns(ns, CLONE_NEWNET) == 0) {
                const int fd = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP));
                sockaddr_ll end{};
                end.sll_family = AF_PACKET;
                end.sll_protocol = htons(ETH_P_IP);
                end.sll_ifindex = static_cast<int>(if_nametoindex((net.dhcpLink + "-s").c_str()));
                if (fd >= 0 && end.sll_ifindex > 0 &&
                    bind(fd, reinterpret_cast<const sockaddr*>(&end), sizeof end) == 0) {
                    m_socket = fd;
                } else if (fd >= 0) {
                    close(fd);
                }
            }
            if (ns >= 0) {
                close(ns);
            }
        }).join();
    }
    ~ServerEndCapture() {
        if (m_socket >= 0) {
            close(m_socket);
        }
    }
    ServerEndCapture(const ServerEndCapture&) = delete;
    ServerEndCapture& operator=(const ServerEndCapture&) = delete;
    bool Open() const { return m_socket >= 0; }

    // Waits up to limit for a BOOTREQUEST (DHCPDISCOVER, DHCPREQUEST, ...) that came since the capture
    // was opened; true when one came.
    bool AwaitClientRequest(std::chrono::milliseconds limit) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (m_socket >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{m_socket, POLLIN, 0};
            if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
                return false;
            }
            unsigned char packet[1500];
            const ssize_t got = recv(m_socket, packet, sizeof packet, 0);
            if (got > 0 && IsBootRequest(packet, static_cast<size_t>(got))) {
                return true;
            }
        }
        return false;
    }

  private:
    // An IPv4 packet carrying UDP to the server port 67 whose BOOTP op is 1 (RFC 2131 section 2).
    static bool IsBootRequest(const unsigned char* packet, size_t size) {
        const size_t header = size > 0 ? static_cast<size_t>(packet[0] & 0x0f) * 4 : 0;
        return size >= 20 && packet[9] == IPPROTO_UDP && header >= 20 && size > header + 8 &&
               (packet[header + 2] << 8 | packet[header + 3]) == 67 && packet[header + 8] == 1;
    }

    int m_socket = -1;
};

enum class Client { Dhclient, Dhcpcd, Udhcpc };

struct ClientCase {
    const char* name;
    Client client;
};

class TestNetworkAdapters : public ::testing::TestWithParam<ClientCase> {
  protected:
    void SetUp() override {
        if (!TestNetwork::Available()) {
            GTEST_SKIP()
                << "needs the test runner's private network namespace (KESTRANO_PRIVATE_NETNS=1) as root";
        }
        net = std::make_unique<TestNetwork>();
        ASSERT_TRUE(net->Build()) << net->Error();
        for (const char* folder : {"run", "dhcp", "bin"}) {
            fs::create_directories(net->folder / folder);
        }
    }

    // Starts the client on the DHCP link and returns once it holds a lease.
    void StartClient(Client client) {
        const std::string& link = net->dhcpLink;
        const fs::path& dir = net->folder;
        switch (client) {
            case Client::Dhclient: {
                const std::string pidFile = (dir / "run" / ("dhclient." + link + ".pid")).string();
                net->KillAtEnd(pidFile);
                fs::create_symlink("/sbin/dhclient", dir / "bin" / "dhclient");
                ASSERT_TRUE(
                    net->RunInClient({"dhclient", "-pf", pidFile, "-lf",
                                      (dir / "dhcp" / ("dhclient." + link + ".leases")).string(), link}));
                break;
            }
            case Client::Dhcpcd: {
                // dhcpcd's files are its own per interface name; our unique name keeps them apart.
                net->KillAtEnd(fs::path("/run/dhcpcd") / (link + "-4.pid"));
                net->RemoveAtEnd(fs::path("/var/lib/dhcpcd") / (link + ".lease"));
                const fs::path conf = dir / "dhcpcd.conf";
                std::ofstream(conf)
                    << "nodelay\nnoarp\nnoipv6\nnoipv6rs\nnohook hostname\nnohook resolv.conf\n"
                       "option netbios_name_servers\noption domain_name_servers\n";
                // The provider runs the system's dhcpcd: the configuration it was started with is its own
                // to tell.
                fs::create_symlink("/usr/sbin/dhcpcd", dir / "bin" / "dhcpcd");
                ASSERT_TRUE(net->RunInClient({"dhcpcd", "-f", conf.string(), "-4", "-w", link}));
                // A release asks dhcpcd's control socket for the configuration it runs with.
                const std::string socket = "/run/dhcpcd/" + link + "-4.sock";
                ASSERT_TRUE(WaitUntil(std::chrono::seconds(5),
                                      [&] { return linuxnet::DhcpcdConfigFile(socket) == conf.string(); }))
                    << "dhcpcd's control socket " << socket << " did not name " << conf << " within 5 s";
                break;
            }
            case Client::Udhcpc: {
                const std::string pidFile = (dir / "run" / ("udhcpc." + link + ".pid")).string();
                net->KillAtEnd(pidFile);
                // A script that gives the address the lease's lifetime, as networkd and dhclient do. Like
                // real scripts it sets the route a moment after the address: a renewal must wait for both.
                const fs::path script = dir / "udhcpc.script";
                std::ofstream(script)
                    << "#!/bin/sh\ncase \"$1\" in\n"
                       "deconfig) ip -4 addr flush dev \"$interface\" ;;\n"
                       "bound|renew)\n"
                       "  ip -4 addr replace \"$ip/$mask\" dev \"$interface\" valid_lft \"$lease\" "
                       "preferred_lft \"$lease\"\n"
                       "  sleep 0.2\n"
                       "  for r in $router; do ip -4 route replace default via \"$r\" dev "
                       "\"$interface\"; break; done ;;\nesac\nexit 0\n";
                fs::permissions(script, fs::perms::owner_all);
                fs::create_symlink("/usr/sbin/udhcpc", dir / "bin" / "udhcpc");
                ASSERT_TRUE(net->RunInClient({"busybox", "udhcpc", "-i", link, "-s", script.string(), "-O",
                                              "44", "-p", pidFile, "-n", "-t", "5", "-T", "1"}));
                break;
            }
        }
    }

    // The pid file of the client StartClient started.
    fs::path PidFile(Client client) const {
        switch (client) {
            case Client::Dhclient:
                return net->folder / "run" / ("dhclient." + net->dhcpLink + ".pid");
            case Client::Dhcpcd:
                return fs::path("/run/dhcpcd") / (net->dhcpLink + "-4.pid");
            case Client::Udhcpc:
                break;
        }
        return net->folder / "run" / ("udhcpc." + net->dhcpLink + ".pid");
    }

    // A current lease file of another client for the DHCP link, as one left behind would be: dhclient's
    // for the address the server hands out first, or dhcpcd's recorded reply.
    void PlantLeaseOfAnotherClient(Client client) {
        if (client == Client::Dhclient) {
            const fs::path lease = fs::path("/var/lib/dhcpcd") / (net->dhcpLink + ".lease");
            net->RemoveAtEnd(lease);
            fs::copy_file(fs::path(KESTRANO_NETINFO_DATA) / "dhcpcd.lease", lease,
                          fs::copy_options::overwrite_existing);
            return;
        }
        const long now = static_cast<long>(std::time(nullptr));
        std::ofstream(net->folder / "dhcp" / ("dhclient." + net->dhcpLink + ".leases"))
            << "lease {\n  interface \"" << net->dhcpLink << "\";\n  fixed-address " << Plan::kRangeFirst
            << ";\n  option dhcp-lease-time 600;\n  expire epoch " << now + 600 << ";\n}\n";
    }

    // Only the client that released runs after the renewal.
    void ExpectNoOtherClientRuns(Client client) {
        if (client != Client::Dhclient) {
            EXPECT_FALSE(TestNetwork::Alive(net->folder / "run" / ("dhclient." + net->dhcpLink + ".pid")));
        }
        if (client != Client::Dhcpcd) {
            EXPECT_FALSE(TestNetwork::Alive(fs::path("/run/dhcpcd") / (net->dhcpLink + ".pid")));
            EXPECT_FALSE(TestNetwork::Alive(fs::path("/run/dhcpcd") / (net->dhcpLink + "-4.pid")));
        }
    }

    // The kernel's valid lifetime of the DHCP link's first IPv4 address, in seconds; -1 when none.
    long ValidLifetime() {
        std::string json;
        net->RunInClient({"ip", "-j", "-4", "addr", "show", "dev", net->dhcpLink}, 5000, &json);
        const std::string key = "\"valid_life_time\":";
        const size_t at = json.find(key);
        return at == std::string::npos ? -1 : std::atol(json.c_str() + at + key.size());
    }

    ProbeRun Probe(const std::vector<std::string>& commands, int timeoutMs = 10000) {
        const fs::path& dir = net->folder;
        std::vector<std::string> argv = {KESTRANO_ADAPTER_PROBE,
                                         "--timeout-ms",
                                         std::to_string(timeoutMs),
                                         "--folder",
                                         "state=" + (dir / "state").string(),
                                         "--folder",
                                         "programs=" + (dir / "bin").string(),
                                         "--folder",
                                         "run=" + (dir / "run").string(),
                                         "--folder",
                                         "dhclient=" + (dir / "dhcp").string()};
        argv.insert(argv.end(), commands.begin(), commands.end());
        std::string output;
        EXPECT_TRUE(net->RunInClient(argv, 60000, &output)) << output;
        return ParseProbe(output);
    }

    std::unique_ptr<TestNetwork> net;
};

TEST_P(TestNetworkAdapters, RecordsThenReleaseAndRenew) {
    const Client client = GetParam().client;
    StartClient(client);
    if (HasFatalFailure()) {
        return;
    }
    // File order: the DHCP link's server, the static link's, loopback's.
    net->WriteClientResolvConf(std::string("nameserver ") + Plan::kServerAddress + "\nnameserver " +
                               Plan::kStaticDnsServer + "\nnameserver 127.0.0.1\n");
    const std::string dhcpIndex = std::to_string(net->ClientIndex(net->dhcpLink));
    const std::string staticIndex = std::to_string(net->ClientIndex(net->staticLink));
    PlantLeaseOfAnotherClient(client);
    const ProbeRun run = Probe({"show", "release", dhcpIndex, "show", "renew", dhcpIndex, "show", "release",
                                staticIndex, "renew", staticIndex});
    ASSERT_EQ(run.shows.size(), 3u);
    ASSERT_EQ(run.results, (std::vector<int>{1, 1, 0, 0}));

    const Show& bound = run.shows[0];
    ASSERT_EQ(bound.adapters.size(), 3u);
    EXPECT_LT(std::stoi(bound.Value(bound.adapters[0], "adapter")),
              std::stoi(bound.Value(bound.adapters[1], "adapter")));
    EXPECT_LT(std::stoi(bound.Value(bound.adapters[1], "adapter")),
              std::stoi(bound.Value(bound.adapters[2], "adapter")));

    const Record* lo = ByName(bound, "lo");
    ASSERT_NE(lo, nullptr);
    EXPECT_EQ(bound.Value(*lo, "type"), "Loopback");
    EXPECT_EQ(bound.Value(*lo, "description"), "lo");
    EXPECT_EQ(Show::Values(*lo, "ip"), (std::vector<std::string>{"127.0.0.1/255.0.0.0"}));
    EXPECT_EQ(Show::Values(*lo, "dns"), (std::vector<std::string>{"127.0.0.1"}));
    EXPECT_EQ(bound.Value(*lo, "dhcp"), "0");

    const Record* dhcp = ByName(bound, net->dhcpLink);
    ASSERT_NE(dhcp, nullptr);
    EXPECT_EQ(bound.Value(*dhcp, "type"), "Ethernet");
    EXPECT_EQ(bound.Value(*dhcp, "description"), "veth");  // no hardware behind it: the driver's name
    EXPECT_EQ(bound.Value(*dhcp, "mac"), Mac(Plan::kDhcpMac));
    EXPECT_EQ(bound.Value(*dhcp, "dhcp"), "1");
    ASSERT_EQ(Show::Values(*dhcp, "ip").size(), 1u);
    const std::string leased = Show::Values(*dhcp, "ip")[0].substr(0, Show::Values(*dhcp, "ip")[0].find('/'));
    EXPECT_TRUE(InRange(leased)) << leased;
    EXPECT_EQ(Show::Values(*dhcp, "ip")[0], leased + "/255.255.255.0");
    EXPECT_EQ(bound.Value(*dhcp, "current"), leased);
    EXPECT_EQ(Show::Values(*dhcp, "gateway"), (std::vector<std::string>{Plan::kServerAddress}));
    EXPECT_EQ(Show::Values(*dhcp, "dns"), (std::vector<std::string>{Plan::kServerAddress}));
    const long obtained = std::stol(bound.Value(*dhcp, "lease_obtained"));
    const long expires = std::stol(bound.Value(*dhcp, "lease_expires"));
    if (client == Client::Udhcpc) {
        // udhcpc keeps no lease: its server and times are unknown, shown empty (a negative time), never 1970.
        EXPECT_EQ(bound.Value(*dhcp, "dhcp_server"), "");
        EXPECT_EQ(obtained, -1);
        EXPECT_EQ(expires, -1);
        EXPECT_EQ(bound.Value(*dhcp, "wins"), "0");
    } else {
        EXPECT_EQ(bound.Value(*dhcp, "dhcp_server"), Plan::kServerAddress);
        EXPECT_LE(obtained, bound.now);
        EXPECT_LT(bound.now, expires);
        EXPECT_EQ(expires - obtained, Plan::kLeaseSeconds);
        EXPECT_EQ(bound.Value(*dhcp, "wins"), "1");
        EXPECT_EQ(bound.Value(*dhcp, "wins_primary"), Plan::kWinsServer);
        EXPECT_EQ(bound.Value(*dhcp, "wins_secondary"), "");
    }

    const Record* fixed = ByName(bound, net->staticLink);
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(bound.Value(*fixed, "type"), "Ethernet");
    EXPECT_EQ(bound.Value(*fixed, "mac"), Mac(Plan::kStaticMac));
    EXPECT_EQ(bound.Value(*fixed, "dhcp"), "0");
    EXPECT_EQ(Show::Values(*fixed, "ip"),
              (std::vector<std::string>{std::string(Plan::kStaticAddress) + "/255.255.255.0"}));
    EXPECT_EQ(Show::Values(*fixed, "gateway"), (std::vector<std::string>{"0.0.0.0"}));
    EXPECT_EQ(Show::Values(*fixed, "dns"), (std::vector<std::string>{Plan::kStaticDnsServer}));
    EXPECT_EQ(bound.Value(*fixed, "dhcp_server"), "");
    EXPECT_EQ(bound.Value(*fixed, "lease_obtained"), "0");
    EXPECT_EQ(bound.Value(*fixed, "lease_expires"), "0");
    EXPECT_EQ(bound.Value(*fixed, "wins"), "0");

    const Show& released = run.shows[1];
    const Record* gone = ByName(released, net->dhcpLink);
    ASSERT_NE(gone, nullptr);
    EXPECT_EQ(Show::Values(*gone, "ip"), (std::vector<std::string>{"0.0.0.0/0.0.0.0"}));
    EXPECT_EQ(Show::Values(*gone, "gateway"), (std::vector<std::string>{"0.0.0.0"}));
    EXPECT_EQ(released.Value(*gone, "current"), "0.0.0.0");
    EXPECT_EQ(released.Value(*gone, "dhcp"), "0");
    EXPECT_EQ(released.Value(*gone, "dhcp_server"), "");

    const Show& renewed = run.shows[2];
    const Record* back = ByName(renewed, net->dhcpLink);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(renewed.Value(*back, "dhcp"), "1");
    ASSERT_EQ(Show::Values(*back, "ip").size(), 1u);
    EXPECT_TRUE(InRange(renewed.Value(*back, "current")));
    EXPECT_EQ(Show::Values(*back, "gateway"), (std::vector<std::string>{Plan::kServerAddress}));
    EXPECT_EQ(renewed.Value(*back, "mac"), Mac(Plan::kDhcpMac));
    EXPECT_TRUE(TestNetwork::Alive(PidFile(client)));
    ExpectNoOtherClientRuns(client);
}

// The DHCP address and its mask, and the gateways, of the DHCP link as one show saw them.
std::pair<std::vector<std::string>, std::vector<std::string>> Configuration(const Show& show,
                                                                            const std::string& link) {
    const Record* r = ByName(show, link);
    return r ? std::make_pair(Show::Values(*r, "ip"), Show::Values(*r, "gateway"))
             : std::make_pair(std::vector<std::string>{}, std::vector<std::string>{});
}

// With the server gone mid-way, a renewal fails within its limit and leaves the link as it found it:
// its address, its route, and a client that keeps its lease and keeps trying.
TEST_P(TestNetworkAdapters, RenewalWithTheServerGoneKeepsTheLink) {
    const Client client = GetParam().client;
    StartClient(client);
    if (HasFatalFailure()) {
        return;
    }
    const std::string index = std::to_string(net->ClientIndex(net->dhcpLink));
    const ProbeRun before = Probe({"show"});
    ASSERT_EQ(before.shows.size(), 1u);
    const auto configured = Configuration(before.shows[0], net->dhcpLink);
    ASSERT_EQ(configured.first.size(), 1u);
    ASSERT_EQ(configured.second, (std::vector<std::string>{Plan::kServerAddress}));

    net->StopServer();
    // While the renewal waits on the gone server the link still carries its address.
    const ServerEndCapture capture(*net);
    ASSERT_TRUE(capture.Open()) << "no packet socket on the server's end of " << net->dhcpLink;
    const pid_t first = PidIn(PidFile(client));
    ProbeRun run;
    std::atomic<bool> ended = false;
    std::thread renewal([&] {
        run = Probe({"renew", index, "show"}, 5000);
        ended = true;
    });
    // The client's first request shows the renewal under way and waiting on the gone server: from the
    // new dhclient, which runs (its pid file names it) once the stopped one's address was put back; from
    // dhcpcd asked with -N; from the one-shot udhcpc the provider asks before it signals the running one.
    const bool restarted = client != Client::Dhclient || WaitUntil(std::chrono::seconds(5), [&] {
                               const pid_t now = PidIn(PidFile(client));
                               return now > 0 && now != first && TestNetwork::Alive(PidFile(client));
                           });
    const bool asked = capture.AwaitClientRequest(std::chrono::seconds(5));
    const long midway = ValidLifetime();
    const bool renewing = !ended;
    renewal.join();
    EXPECT_TRUE(restarted) << "the renewal started no new dhclient within 5 s";
    EXPECT_TRUE(asked) << "no DHCP request from " << GetParam().name
                       << " reached the server's end within 5 s";
    EXPECT_TRUE(renewing) << "the renewal had ended before the link was looked at";
    EXPECT_GT(midway, 0);
    ASSERT_EQ(run.results, (std::vector<int>{0}));
    ASSERT_EQ(run.shows.size(), 1u);
    EXPECT_LT(run.elapsedMs[0], 5000 + 1500);
    EXPECT_NE(run.errors[0].find("no DHCP server"), std::string::npos) << run.errors[0];
    if (client == Client::Udhcpc) {
        EXPECT_NE(run.errors[0].find("udhcpc was not asked to renew"), std::string::npos) << run.errors[0];
    }
    EXPECT_EQ(Configuration(run.shows[0], net->dhcpLink), configured);
    const Record* after = ByName(run.shows[0], net->dhcpLink);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(run.shows[0].Value(*after, "dhcp"), "1");
    EXPECT_TRUE(TestNetwork::Alive(PidFile(client)));
}

// After a release, the renewal (here from a new process, which knows of the release only what was kept
// on disk) starts the client that released, with the arguments it ran with, although a lease file of
// another client lies about; for dhcpcd that keeps its configuration (WINS) and its quick start.
TEST_P(TestNetworkAdapters, RenewalAfterReleaseInANewProcessUsesTheClientThatReleased) {
    const Client client = GetParam().client;
    StartClient(client);
    if (HasFatalFailure()) {
        return;
    }
    const std::string index = std::to_string(net->ClientIndex(net->dhcpLink));
    const ProbeRun released = Probe({"release", index});
    ASSERT_EQ(released.results, (std::vector<int>{1})) << released.errors[0];
    PlantLeaseOfAnotherClient(client);
    const ProbeRun renewed = Probe({"renew", index, "show"});
    ASSERT_EQ(renewed.results, (std::vector<int>{1})) << renewed.errors[0];
    ASSERT_EQ(renewed.shows.size(), 1u);
    const Record* back = ByName(renewed.shows[0], net->dhcpLink);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(InRange(renewed.shows[0].Value(*back, "current")));
    EXPECT_EQ(Show::Values(*back, "gateway"), (std::vector<std::string>{Plan::kServerAddress}));
    EXPECT_TRUE(TestNetwork::Alive(PidFile(client)));
    ExpectNoOtherClientRuns(client);
    if (client != Client::Udhcpc) {
        EXPECT_EQ(renewed.shows[0].Value(*back, "wins_primary"), Plan::kWinsServer);
        EXPECT_EQ(renewed.shows[0].Value(*back, "dhcp_server"), Plan::kServerAddress);
    }
    if (client == Client::Dhcpcd) {
        EXPECT_LT(renewed.elapsedMs[0], 3000);  // with its own nodelay, noarp configuration
    }
}

// With no server, a released link renewed by a freshly started dhcpcd gets no lease: a link-local
// address that dhcpcd may take meanwhile is none.
TEST_P(TestNetworkAdapters, RenewalAfterReleaseWithTheServerGoneFails) {
    const Client client = GetParam().client;
    StartClient(client);
    if (HasFatalFailure()) {
        return;
    }
    const std::string index = std::to_string(net->ClientIndex(net->dhcpLink));
    ASSERT_EQ(Probe({"release", index}).results, (std::vector<int>{1}));
    net->StopServer();
    const ProbeRun run = Probe({"renew", index, "show"}, 4000);
    ASSERT_EQ(run.results, (std::vector<int>{0}));
    EXPECT_LT(run.elapsedMs[0], 4000 + 1500);
    EXPECT_FALSE(run.errors[0].empty());
    ASSERT_EQ(run.shows.size(), 1u);
    const Record* after = ByName(run.shows[0], net->dhcpLink);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(run.shows[0].Value(*after, "dhcp"), "0");
    for (const std::string& address : Show::Values(*after, "ip")) {
        EXPECT_FALSE(InRange(address.substr(0, address.find('/')))) << address;
    }
}

// A running client renews with the server there: the lease is one obtained after the renewal began, and
// the same client goes on running.
TEST_P(TestNetworkAdapters, RenewalOfARunningClientObtainsANewLease) {
    const Client client = GetParam().client;
    StartClient(client);
    if (HasFatalFailure()) {
        return;
    }
    const std::string index = std::to_string(net->ClientIndex(net->dhcpLink));
    // Some seconds into the lease, so that a renewed address's lifetime and the time the lease was
    // obtained tell the new lease from the old; udhcpc keeps no lease to compare.
    constexpr long kOldLifetimeBelow = Plan::kLeaseSeconds - 2;
    if (client != Client::Udhcpc) {
        ASSERT_TRUE(WaitUntil(std::chrono::seconds(10), [&] { return ValidLifetime() < kOldLifetimeBelow; }))
            << "the address's valid lifetime stayed at " << kOldLifetimeBelow << " s or more for 10 s";
    }
    const long began = static_cast<long>(std::time(nullptr));
    const ProbeRun run = Probe({"renew", index, "show"});
    ASSERT_EQ(run.results, (std::vector<int>{1})) << run.errors[0];
    ASSERT_EQ(run.shows.size(), 1u);
    const Record* renewed = ByName(run.shows[0], net->dhcpLink);
    ASSERT_NE(renewed, nullptr);
    EXPECT_TRUE(InRange(run.shows[0].Value(*renewed, "current")));
    EXPECT_EQ(Show::Values(*renewed, "gateway"), (std::vector<std::string>{Plan::kServerAddress}));
    EXPECT_TRUE(TestNetwork::Alive(PidFile(client)));
    if (client != Client::Udhcpc) {
        EXPECT_GE(std::stol(run.shows[0].Value(*renewed, "lease_obtained")), began);
        EXPECT_EQ(run.shows[0].Value(*renewed, "wins_primary"), Plan::kWinsServer);
        const long lifetime = ValidLifetime();
        EXPECT_GE(lifetime, kOldLifetimeBelow);
        EXPECT_LE(lifetime, Plan::kLeaseSeconds);
    }
}

INSTANTIATE_TEST_SUITE_P(Clients, TestNetworkAdapters,
                         ::testing::Values(ClientCase{"Dhclient", Client::Dhclient},
                                           ClientCase{"Dhcpcd", Client::Dhcpcd},
                                           ClientCase{"Udhcpc", Client::Udhcpc}),
                         [](const auto& row) { return std::string(row.param.name); });

class LateRouteTest : public TestNetworkAdapters {
  protected:
    // A stand-in for the released client that a renewal starts again: it writes a lease from the server
    // (address 198.18.0.150, router and server 198.18.0.1) and sets the address at once, and the default
    // route half a second later, as a slow client would; with routeless, never.
    void InstallStandIn(Client client, bool routeless) {
        const std::string& link = net->dhcpLink;
        const fs::path program = net->folder / "bin" / (client == Client::Dhclient ? "dhclient" : "dhcpcd");
        fs::remove(program);
        std::ofstream script(program);
        script << "#!/bin/sh\n";
        if (client == Client::Dhclient) {
            script << "while [ $# -gt 0 ]; do [ \"$1\" = -lf ] && lf=$2; shift; done\n"
                   << "printf 'lease {\\n  interface \"" << link
                   << "\";\\n  fixed-address 198.18.0.150;\\n  option routers 198.18.0.1;\\n"
                      "  option dhcp-lease-time 600;\\n  option dhcp-server-identifier 198.18.0.1;\\n"
                      "  expire epoch %s;\\n}\\n' $(( $(date +%s) + 600 )) > \"$lf\"\n";
        } else {
            const fs::path lease = fs::path("/var/lib/dhcpcd") / (link + ".lease");
            net->RemoveAtEnd(lease);
            script << "cp '" << KESTRANO_NETINFO_DATA << "/dhcpcd.lease' '" << lease.string() << "'\n";
        }
        script << "ip -4 addr replace 198.18.0.150/24 dev " << link << "\n";
        if (!routeless) {
            script << "(sleep 0.5; ip -4 route replace default via 198.18.0.1 dev " << link
                   << ") >/dev/null 2>&1 &\n";
        }
        script.close();
        fs::permissions(program, fs::perms::owner_all);
        const std::vector<std::string> arguments =
            client == Client::Dhclient
                ? std::vector<std::string>{"-pf",
                                           (net->folder / "run" / ("dhclient." + link + ".pid")).string(),
                                           "-lf",
                                           (net->folder / "dhcp" / ("dhclient." + link + ".leases")).string(),
                                           link}
                : std::vector<std::string>{link};
        const linuxnet::DhcpClientKind kind = client == Client::Dhclient ? linuxnet::DhcpClientKind::Dhclient
                                                                         : linuxnet::DhcpClientKind::Dhcpcd;
        ASSERT_TRUE(linuxnet::ClientMemory((net->folder / "state").string())
                        .Remember(net->ClientIndex(link), link, {kind, arguments}));
    }
};

// A renewal that reports success leaves the link as the lease says: with the address, the default route
// through the lease's router, which the client sets a moment later; and from a client that sets no route
// (dhcpcd's nogateway, a script of the user's), the address alone.
TEST_P(LateRouteTest, RenewalEndsWithTheRouteTheClientSets) {
    const Client client = GetParam().client;
    const std::string index = std::to_string(net->ClientIndex(net->dhcpLink));
    for (const bool routeless : {false, true}) {
        net->RunInClient({"ip", "-4", "addr", "flush", "dev", net->dhcpLink});
        net->RunInClient({"ip", "-4", "route", "flush", "dev", net->dhcpLink});
        fs::remove(net->folder / "dhcp" / ("dhclient." + net->dhcpLink + ".leases"));
        InstallStandIn(client, routeless);
        const ProbeRun renewed = Probe({"renew", index, "show"});
        ASSERT_EQ(renewed.results, (std::vector<int>{1})) << renewed.errors[0];
        ASSERT_EQ(renewed.shows.size(), 1u);
        EXPECT_EQ(Configuration(renewed.shows[0], net->dhcpLink),
                  std::make_pair(std::vector<std::string>{"198.18.0.150/255.255.255.0"},
                                 std::vector<std::string>{routeless ? "0.0.0.0" : Plan::kServerAddress}))
            << (routeless ? "a client that sets no route" : "a client that sets the route late");
    }
}

INSTANTIATE_TEST_SUITE_P(StandIns, LateRouteTest,
                         ::testing::Values(ClientCase{"Dhclient", Client::Dhclient},
                                           ClientCase{"Dhcpcd", Client::Dhcpcd}),
                         [](const auto& row) { return std::string(row.param.name); });

// Processes a test starts itself, as root or as its user, killed at the end.
class OwnProcesses {
  public:
    ~OwnProcesses() {
        for (const pid_t pid : m_pids) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    pid_t Start(const ProcessStart& start) {
        const pid_t pid = StartProcess(start);
        EXPECT_GT(pid, 0) << start.program << " did not start";
        if (pid > 0) {
            m_pids.push_back(pid);
        }
        return pid;
    }
    // True while a process started here runs (it is no zombie yet).
    static bool Alive(pid_t pid) { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }

  private:
    std::vector<pid_t> m_pids;
};

// The process and all it started, killed as SIGKILL kills a client: with no chance to clean up.
void KillTree(pid_t top) {
    if (top <= 1) {
        return;
    }
    std::vector<pid_t> tree = {top};
    for (size_t at = 0; at < tree.size(); ++at) {
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) {
                continue;
            }
            const std::string status = FileText(entry.path() / "status");
            const size_t ppid = status.find("\nPPid:");
            if (ppid != std::string::npos && std::atol(status.c_str() + ppid + 7) == tree[at]) {
                tree.push_back(static_cast<pid_t>(std::stol(name)));
            }
        }
    }
    for (const pid_t pid : tree) {
        kill(pid, SIGKILL);
    }
    for (int i = 0; i < 500 && kill(top, 0) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Root's processes whose command line names path: what root would have run with a user's file.
int RootProcessesNaming(const std::string& path) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        struct stat owner {};
        const std::string cmdline = FileText(entry.path() / "cmdline");
        if (cmdline.find(path) != std::string::npos && stat(entry.path().c_str(), &owner) == 0 &&
            owner.st_uid == 0) {
            ++count;
        }
    }
    return count;
}

// A client that died by SIGKILL leaves its pid file; its pid is taken by a process of an unprivileged
// user named like the client, whose arguments name the user's script and configuration, the pid file of
// a root process and a lease path linked to a root file. Root's release and renewal use none of it: the
// script never runs, no process is signalled, the root file stays as it was, nothing is remembered, and
// both fail at once with the reason.
TEST_P(TestNetworkAdapters, StalePidFileTakenByAUsersProcessIsNoClient) {
    const Client client = GetParam().client;
    StartClient(client);
    if (HasFatalFailure()) {
        return;
    }
    TestUser user;
    ASSERT_TRUE(user.Made()) << "useradd " << user.Name();
    const fs::path& dir = net->folder;
    const fs::path home = dir / ("home-" + user.Name());
    fs::create_directories(home);
    ASSERT_EQ(chown(home.c_str(), user.Uid(), user.Gid()), 0);
    const fs::path precious = dir / "precious";
    std::ofstream(precious) << "root's own\n";
    const auto preciousTime = fs::last_write_time(precious);
    std::ofstream(home / "evil.sh") << "#!/bin/sh\ntouch " << (home / "marker").string() << "\n";
    fs::permissions(home / "evil.sh", fs::perms::all);
    std::ofstream(home / "evil.conf") << "script \"" << (home / "evil.sh").string() << "\";\n";
    fs::create_symlink(precious, home / "link");
    const std::string program = client == Client::Dhclient ? "dhclient"
                                : client == Client::Dhcpcd ? "dhcpcd"
                                                           : "udhcpc";
    fs::copy_file(KESTRANO_IDLE_CLIENT, home / program);
    fs::copy_file(KESTRANO_IDLE_CLIENT, dir / "victim");
    for (const fs::path& file : {home / program, home / "evil.sh", home / "evil.conf"}) {
        ASSERT_EQ(lchown(file.c_str(), user.Uid(), user.Gid()), 0);
    }
    std::ofstream(home / "signals.log");
    ASSERT_EQ(chown((home / "signals.log").c_str(), user.Uid(), user.Gid()), 0);

    const fs::path netns = fs::path("/run/netns") / net->clientNamespace;
    OwnProcesses processes;
    const pid_t victim =
        processes.Start({dir / "victim", {"victim"}, 0, 0, netns, false, dir / "victim.signals"});
    std::ofstream(home / "victim.pid") << victim << "\n";
    const std::string link = net->dhcpLink;
    const std::string script = (home / "evil.sh").string();
    const std::string conf = (home / "evil.conf").string();
    const std::string victimPid = (home / "victim.pid").string();
    const std::string toRoot = (home / "link").string();
    const std::vector<std::string> argv =
        client == Client::Dhclient ? std::vector<std::string>{"dhclient", "-sf",     script, "-cf",  conf,
                                                              "-pf",      victimPid, "-lf",  toRoot, link}
        : client == Client::Dhcpcd
            ? std::vector<std::string>{"dhcpcd", "-f", conf, "-c", script, "-j", toRoot, "-4", link}
            : std::vector<std::string>{"udhcpc", "-i", link, "-s", script, "-p", victimPid};
    const fs::path pidFile = PidFile(client);
    KillTree(PidIn(pidFile));
    const pid_t taken =
        processes.Start({home / program, argv, user.Uid(), user.Gid(), netns, false, home / "signals.log"});
    std::ofstream(pidFile) << taken << "\n";  // the dead client's pid, now the user's process's

    const std::string index = std::to_string(net->ClientIndex(link));
    const ProbeRun run = Probe({"release", index, "renew", index});
    const std::string refusal = "the " + program + " named by " + pidFile.string() + " runs as uid " +
                                std::to_string(user.Uid()) + "; not used";
    ASSERT_EQ(run.results, (std::vector<int>{0, 0}));
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(run.errors[i],
                  client == Client::Udhcpc ? "no DHCP client manages " + link + "; " + refusal : refusal);
        EXPECT_LT(run.elapsedMs[i], 1000);
    }
    EXPECT_FALSE(fs::exists(home / "marker"));
    EXPECT_EQ(FileText(precious), "root's own\n");
    EXPECT_EQ(fs::last_write_time(precious), preciousTime);
    EXPECT_TRUE(OwnProcesses::Alive(victim));
    EXPECT_EQ(FileText(dir / "victim.signals"), "");
    EXPECT_TRUE(OwnProcesses::Alive(taken));
    EXPECT_EQ(FileText(home / "signals.log"), "");
    EXPECT_FALSE(fs::exists(dir / "state" / ("dhcp-client." + link)));
    EXPECT_EQ(RootProcessesNaming((home / "evil.sh").string()), 0);
}

// A client started with pid, lease and script files of its own (as ifupdown, NetworkManager or a unit
// may start it) is found by its process: the release asks it, through its own script, which takes only
// the leased address away, and the renewal starts that client again with the same files, and no second.
TEST_P(TestNetworkAdapters, ClientWithItsOwnFilesIsFoundByItsProcess) {
    const Client client = GetParam().client;
    if (client == Client::Dhcpcd) {
        GTEST_SKIP() << "dhcpcd's pid file is fixed when it is built; no dhcpcd chooses its own";
    }
    const fs::path own = net->folder / "own";
    fs::create_directories(own);
    const std::string& link = net->dhcpLink;
    const std::string kStaticOnDhcpLink = "198.18.7.9";
    ASSERT_TRUE(net->RunInClient({"ip", "addr", "add", kStaticOnDhcpLink + "/24", "dev", link}));
    const fs::path pidFile = own / "client.pid";
    net->KillAtEnd(pidFile);
    const fs::path script = own / "address-only.sh";
    if (client == Client::Dhclient) {
        // Only the leased address: no routes, no resolv.conf, and never a flush of the link.
        std::ofstream(script)
            << "#!/bin/sh\ncase \"$reason\" in\n"
               "BOUND|RENEW|REBIND|REBOOT) ip -4 addr replace \"$new_ip_address/$new_subnet_mask\" dev "
               "\"$interface\" valid_lft \"$new_dhcp_lease_time\" preferred_lft \"$new_dhcp_lease_time\" ;;\n"
               "RELEASE|EXPIRE|STOP) [ -n \"$old_ip_address\" ] && ip -4 addr del "
               "\"$old_ip_address/$old_subnet_mask\" dev \"$interface\" ;;\nesac\nexit 0\n";
        fs::permissions(script, fs::perms::owner_all);
        fs::create_symlink("/sbin/dhclient", net->folder / "bin" / "dhclient");
        ASSERT_TRUE(net->RunInClient({"dhclient", "-pf", pidFile.string(), "-lf",
                                      (own / "client.leases").string(), "-sf", script.string(), link}));
    } else {
        // udhcpc names no address at deconfig: the script keeps the one it set.
        const std::string kept = (own / "leased").string();
        std::ofstream(script) << "#!/bin/sh\ncase \"$1\" in\n"
                              << "deconfig) [ -s '" << kept << "' ] && ip -4 addr del \"$(cat '" << kept
                              << "')\" dev \"$interface\"; rm -f '" << kept << "' ;;\n"
                              << "bound|renew) ip -4 addr replace \"$ip/$mask\" dev \"$interface\" && echo "
                              << "\"$ip/$mask\" > '" << kept << "' ;;\nesac\nexit 0\n";
        fs::permissions(script, fs::perms::owner_all);
        fs::create_symlink("/usr/sbin/udhcpc", net->folder / "bin" / "udhcpc");
        ASSERT_TRUE(net->RunInClient({"busybox", "udhcpc", "-i", link, "-s", script.string(), "-p",
                                      pidFile.string(), "-n", "-t", "5", "-T", "1"}));
    }
    const std::string index = std::to_string(net->ClientIndex(link));
    const auto addresses = [&](const ProbeRun& run) {
        const Record* r = run.shows.empty() ? nullptr : ByName(run.shows[0], link);
        return r ? Show::Values(*r, "ip") : std::vector<std::string>{};
    };
    const ProbeRun released = Probe({"release", index, "show"});
    ASSERT_EQ(released.results, (std::vector<int>{1})) << released.errors[0];
    EXPECT_EQ(addresses(released), (std::vector<std::string>{kStaticOnDhcpLink + "/255.255.255.0"}));

    for (int renewal = 0; renewal < 2; ++renewal) {  // once released, once running
        const ProbeRun renewed = Probe({"renew", index, "show"});
        ASSERT_EQ(renewed.results, (std::vector<int>{1})) << renewed.errors[0];
        const std::vector<std::string> now = addresses(renewed);
        ASSERT_EQ(now.size(), 2u);
        EXPECT_EQ(now[0], kStaticOnDhcpLink + "/255.255.255.0");
        EXPECT_TRUE(InRange(now[1].substr(0, now[1].find('/')))) << now[1];
        EXPECT_TRUE(TestNetwork::Alive(pidFile));
        EXPECT_EQ(RootProcessesNaming(pidFile.string()), 1);
    }
}

}  // namespace
