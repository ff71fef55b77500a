/*
 * Sets up a DHCP test network of two namespaces, two veth links and a dnsmasq daemon, and takes it
 * down again. The constructor chooses names and a folder for this object; Build then runs its
 * steps until one fails, whose description stays in m_error. Daemons are known by their pid files
 * alone, which StopServer, Alive and the destructor read. The destructor ends the registered
 * daemons, last one first, then deletes the namespaces, and removes the folder at the very end
 * because the pid files are in it.
 */
#include "tests/testnet/test_network.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/linux/dhcp/command_runner.h"
#include "platform/linux/kernel/text_file.h"

namespace fs = std::filesystem;
using Plan = TestNetworkPlan;

namespace {

const std::vector<std::string> kSystemFolders = {"/usr/sbin", "/usr/bin", "/sbin", "/bin"};

// A daemon that has exited but is not yet reaped by its new parent counts as gone.
bool Running(pid_t pid) {
    std::string stat;
    // Signal 0 is not delivered; it only tells whether the process exists.
    if (kill(pid, 0) != 0 || !linuxnet::ReadTextFile("/proc/" + std::to_string(pid) + "/stat", &stat)) {
        return false;
    }
    // The program's name stands in parentheses and may itself contain one, so the search is for
    // the last ')'. The state letter is two characters on: in "812 (dnsmasq) Z 1" it is Z, a
    // zombie. Text of another form counts as running.
    const size_t end = stat.rfind(')');
    return end == std::string::npos || end + 2 >= stat.size() || stat[end + 2] != 'Z';
}

// Sends SIGTERM, looks up to 100 times at intervals of 20 ms, about two seconds, whether the
// process is gone, and then sends SIGKILL. Without a readable pid file it does nothing.
void KillByPidFile(const fs::path& pidFile) {
    std::string text;
    if (!linuxnet::ReadTextFile(pidFile.string(), &text, 64)) {
        return;
    }
    const long pid = std::strtol(text.c_str(), nullptr, 10);
    // Text without a number gives 0, which kill would take for the caller's own process group;
    // negative values mean groups too, and 1 is init. None of them may get as far as the signal.
    if (pid <= 1 || kill(static_cast<pid_t>(pid), SIGTERM) != 0) {
        return;
    }
    for (int i = 0; i < 100 && Running(static_cast<pid_t>(pid)); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(static_cast<pid_t>(pid), SIGKILL);
}

}  // namespace

// Ends the daemon only; namespaces and links stay. On return it has gone or has been sent SIGKILL.
void TestNetwork::StopServer() {
    KillByPidFile(folder / "dnsmasq.pid");
}

// A missing pid file, or one without a usable number, counts as not alive.
bool TestNetwork::Alive(const fs::path& pidFile) {
    std::string text;
    if (!linuxnet::ReadTextFile(pidFile.string(), &text, 64)) {
        return false;
    }
    const long pid = std::strtol(text.c_str(), nullptr, 10);
    return pid > 1 && Running(static_cast<pid_t>(pid));
}

bool TestNetwork::Available() {
    const char* flag = std::getenv("KESTRANO_PRIVATE_NETNS");
    // Only the exact value "1" counts. Root is needed to add namespaces and to write under /run
    // and /etc/netns.
    return flag && std::string(flag) == "1" && geteuid() == 0 &&
           !linuxnet::FindProgram(kSystemFolders, "ip").empty();
}

TestNetwork::TestNetwork() {
    static int s_networks = 0;
    // Process 123456 gives "kn23456a" for its first network and "kn23456b" for the second; after
    // 26 the letters start again. The tag is short because a link's name may have 15 characters:
    // the longest made from it, tag + "c-s", has 11.
    const std::string tag =
        "kn" + std::to_string(getpid() % 100000) + static_cast<char>('a' + s_networks++ % 26);
    serverNamespace = tag + "-srv";
    clientNamespace = tag + "-cli";
    dhcpLink = tag + "c";
    staticLink = tag + "u";
    // Under /run, not /tmp: root trusts a client's files only in folders no one else may write.
    folder = fs::path("/run") / ("kestrano-" + tag);
    // A process id can come round again, and an old pid file or lease file must not be taken for
    // this network's.
    fs::remove_all(folder);
    fs::create_directories(folder);
}

TestNetwork::~TestNetwork() {
    for (auto it = m_pidFiles.rbegin(); it != m_pidFiles.rend(); ++it) {
        KillByPidFile(*it);
    }
    if (m_built) {
        Run({"ip", "netns", "delete", clientNamespace});
        Run({"ip", "netns", "delete", serverNamespace});
    }
    // The overloads with an error code do not throw on a failed removal; an exception leaving a
    // destructor would end the program.
    std::error_code ignored;
    for (const fs::path& file : m_files) {
        fs::remove(file, ignored);
    }
    fs::remove_all(fs::path("/etc/netns") / clientNamespace, ignored);
    fs::remove_all(folder, ignored);
}

bool TestNetwork::Run(std::vector<std::string> argv, int timeoutMs, std::string* output) {
    // A path from the root is used as it stands, another name is looked up in the system folders.
    // argv must have at least one element; a program that is not found gives false and nothing is
    // run.
    argv[0] = argv[0][0] == '/' ? argv[0] : linuxnet::FindProgram(kSystemFolders, argv[0]);
    if (argv[0].empty()) {
        return false;
    }
    return linuxnet::RunCommand(argv, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs),
                                output) == NO_ERROR;
}

bool TestNetwork::RunInClient(std::vector<std::string> argv, int timeoutMs, std::string* output) {
    // {"cat", "x"} becomes {"ip", "netns", "exec", clientNamespace, "cat", "x"}, so Run looks up
    // ip, and ip in turn finds cat.
    argv.insert(argv.begin(), {"ip", "netns", "exec", clientNamespace});
    return Run(argv, timeoutMs, output);
}

bool TestNetwork::Step(const char* what, std::vector<std::string> argv) {
    if (Run(std::move(argv))) {
        return true;
    }
    m_error = std::string("test network: cannot ") + what;
    return false;
}

void TestNetwork::WriteClientResolvConf(const std::string& text) {
    // Replaces the whole file. The folder has to exist, as it does after the start of Build;
    // otherwise nothing is written and no error is reported.
    std::ofstream(fs::path("/etc/netns") / clientNamespace / "resolv.conf") << text;
}

int TestNetwork::ClientIndex(const std::string& link) {
    std::string text;
    // `ip netns exec` gives the program a /sys of its namespace, so this reads the client's links.
    // If there is no such link, atoi finds no number and the result is 0, which is no link's
    // index.
    RunInClient({"cat", "/sys/class/net/" + link + "/ifindex"}, 5000, &text);
    return std::atoi(text.c_str());
}

bool TestNetwork::Build() {
    const std::string& srv = serverNamespace;
    const std::string& cli = clientNamespace;
    const std::string dhcpPeer = dhcpLink + "-s";
    const std::string staticPeer = staticLink + "-s";
    // A DHCP client run in the client namespace writes this file, never the machine's own.
    fs::create_directories(fs::path("/etc/netns") / cli);
    WriteClientResolvConf(std::string("nameserver ") + Plan::kServerAddress + "\n");
    if (!Step("add the server namespace", {"ip", "netns", "add", srv}) ||
        !Step("add the client namespace", {"ip", "netns", "add", cli})) {
        return false;
    }
    // From here on the destructor deletes both namespaces, even if the rest fails.
    m_built = true;
    // Each veth pair is made in one command that puts the peer straight into the client namespace.
    // On the client's side only the static link gets an address; the DHCP link is left without one
    // for a DHCP client to obtain.
    return Step("add the DHCP link", {"ip", "-n", srv, "link", "add", dhcpPeer, "type", "veth", "peer",
                                      "name", dhcpLink, "address", Plan::kDhcpMac, "netns", cli}) &&
           Step("add the static link", {"ip", "-n", srv, "link", "add", staticPeer, "type", "veth", "peer",
                                        "name", staticLink, "address", Plan::kStaticMac, "netns", cli}) &&
           Step("address the server", {"ip", "-n", srv, "addr", "add",
                                       std::string(Plan::kServerAddress) + "/24", "dev", dhcpPeer}) &&
           Step("address the static peer", {"ip", "-n", srv, "addr", "add",
                                            std::string(Plan::kStaticPeer) + "/24", "dev", staticPeer}) &&
           Step("address the static link", {"ip", "-n", cli, "addr", "add",
                                            std::string(Plan::kStaticAddress) + "/24", "dev", staticLink}) &&
           Step("raise the server's DHCP link", {"ip", "-n", srv, "link", "set", dhcpPeer, "up"}) &&
           Step("raise the static peer", {"ip", "-n", srv, "link", "set", staticPeer, "up"}) &&
           Step("raise the server's loopback", {"ip", "-n", srv, "link", "set", "lo", "up"}) &&
           Step("raise the DHCP link", {"ip", "-n", cli, "link", "set", dhcpLink, "up"}) &&
           Step("raise the static link", {"ip", "-n", cli, "link", "set", staticLink, "up"}) &&
           Step("raise the client's loopback", {"ip", "-n", cli, "link", "set", "lo", "up"}) && [&] {
               // The lambda is the last operand of the chain and is called on the spot, so the
               // daemon is registered and started only when all links stand.
               const fs::path pidFile = folder / "dnsmasq.pid";
               KillAtEnd(pidFile);
               // The lease time goes in as whole minutes: 600 seconds give "10m", and a remainder
               // below a minute is dropped.
               const std::string range = std::string(Plan::kRangeFirst) + "," + Plan::kRangeLast +
                                         ",255.255.255.0," + std::to_string(Plan::kLeaseSeconds / 60) + "m";
               // --no-ping spares the wait for a ping before an address is offered.
               // --dhcp-authoritative lets dnsmasq answer for leases it has no record of, so that
               // a client asking for an old address is not left waiting. The lease file is in this
               // network's folder, apart from the machine's own.
               return Step("start dnsmasq",
                           {"ip",
                            "netns",
                            "exec",
                            srv,
                            "dnsmasq",
                            "--conf-file=/dev/null",
                            "--no-resolv",
                            "--no-hosts",
                            "--no-poll",
                            "--no-ping",
                            "--pid-file=" + pidFile.string(),
                            std::string("--listen-address=") + Plan::kServerAddress,
                            "--bind-interfaces",
                            "--except-interface=lo",
                            "--dhcp-range=" + range,
                            "--dhcp-authoritative",
                            "--dhcp-leasefile=" + (folder / "dnsmasq.leases").string(),
                            std::string("--dhcp-option=option:router,") + Plan::kServerAddress,
                            std::string("--dhcp-option=option:dns-server,") + Plan::kServerAddress,
                            std::string("--dhcp-option=option:netbios-ns,") + Plan::kWinsServer});
           }();
}
