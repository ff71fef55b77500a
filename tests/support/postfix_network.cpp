/*
 * Builds two linked network namespaces, one for the program under test and one holding a DNS
 * server and up to two Postfix instances, and reads back what those servers logged and stored. Up
 * must succeed before StartExchanger, RunInClient or ConnectFromClient, since they enter the
 * namespaces it adds. Configuration, logs and mail lie under one folder, and the reading methods
 * poll it because delivery and logging go on after a client has finished. Failing setup steps
 * leave their reason in m_error, and the destructor undoes the work in reverse: instances,
 * remaining processes, namespaces, then files.
 */
#include "tests/support/postfix_network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/linux/dhcp/command_runner.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kIp = "/usr/sbin/ip";
constexpr const char* kPostfix = "/usr/sbin/postfix";
constexpr const char* kDnsmasq = "/usr/sbin/dnsmasq";
constexpr const char* kPostfixConfig = "/etc/postfix";
// What a Postfix instance needs of the installed configuration besides its own main.cf.
const std::vector<std::string> kConfigFiles = {"dynamicmaps.cf", "postfix-files", "post-install",
                                               "postfix-script"};

std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Write(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    return static_cast<bool>(out);
}

// master.cf with every service out of a chroot: the instance's folders lie outside any.
std::string WithoutChroot(const std::string& master) {
    std::istringstream lines(master);
    std::string out;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string word; fields >> word;) {
            words.push_back(word);
        }
        // Service entries start in the first column and have at least eight fields, the fifth
        // being the chroot flag: "smtp inet n - y - - smtpd" becomes "smtp inet n - n - - smtpd".
        // Comments and indented continuation lines pass through unchanged, because their fifth
        // word means something else.
        if (!line.empty() && line[0] != '#' && line[0] != ' ' && line[0] != '\t' && words.size() >= 8) {
            words[4] = "n";
            line.clear();
            for (const std::string& word : words) {
                line += (line.empty() ? "" : " ") + word;
            }
        }
        out += line + "\n";
    }
    return out;
}

size_t CountOf(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

// Waits for done() to hold, up to waitMs; whether it held.
template <typename Done>
bool WaitFor(Done done, int waitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    // The condition is tested before the clock, so it runs at least once even when waitMs is zero.
    // The deadline does not interrupt a test in progress, so a slow one can stretch the wait.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool Run(const std::vector<std::string>& argv, int seconds = 30) {
    return linuxnet::RunCommand(argv, std::chrono::steady_clock::now() + std::chrono::seconds(seconds)) ==
           NO_ERROR;
}

}  // namespace

std::string PostfixNetwork::ExchangerName(int n) {
    return "mx" + std::to_string(n) + "." + kDomain;
}

std::string PostfixNetwork::ExchangerAddress(int n) {
    return "198.18.0.1" + std::to_string(n);
}

std::string PostfixNetwork::Unavailable() {
    // The environment and user are checked first, then the user id map, then the program. Outside
    // a user namespace the map covers the full range and shows its length as 4294967295; an
    // unreadable map counts as unsuitable too.
    const char* flag = std::getenv("KESTRANO_PRIVATE_NETNS");
    if (!flag || std::string(flag) != "1" || ::geteuid() != 0) {
        return "builds namespaces: run inside tools/private-netns.sh as root";
    }
    // In a user namespace only our own user id is mapped, and Postfix's users cannot own its files.
    if (Slurp("/proc/self/uid_map").find("4294967295") == std::string::npos) {
        return "Postfix needs its own users: run as root, not in a user namespace";
    }
    if (::access(kPostfix, X_OK) != 0) {
        return "Postfix is not installed (tools/install-packages.sh installs it)";
    }
    return "";
}

PostfixNetwork::PostfixNetwork() {
    static int s_networks = 0;
    // Names namespaces, links and the folder. Process 1234567 gets "kp34567a" for its first
    // network and "kp34567b" for its second; the letter repeats from the 27th on. With the one
    // letter Up adds, a link name has at most nine characters, within the 15 Linux allows for an
    // interface.
    m_tag = "kp" + std::to_string(::getpid() % 100000) + static_cast<char>('a' + s_networks++ % 26);
    m_server = m_tag + "-srv";
    m_client = m_tag + "-cli";
    // Short: Postfix's sockets lie under it, and a socket's path has room for 107 bytes.
    m_folder = fs::temp_directory_path() / ("kestrano-" + m_tag);
    // Process ids come round again, so a folder with this name may remain from an earlier process.
    fs::remove_all(m_folder);
    fs::create_directories(m_folder);
    // Postfix's daemons and the delivery user 65534 are not root and must be able to pass through
    // this folder to reach their own.
    fs::permissions(m_folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
}

PostfixNetwork::~PostfixNetwork() {
    // Stopping comes first because the stop command itself runs inside the server namespace.
    for (const int n : m_started) {
        Run({kIp, "netns", "exec", m_server, kPostfix, "-c", (ExchangerFolder(n) / "config").string(),
             "stop"});
    }
    std::string text;
    if (m_up) {
        // Whatever still runs in the namespaces (dnsmasq, a Postfix daemon that lingers) goes too.
        for (const std::string& space : {m_server, m_client}) {
            linuxnet::RunCommand({kIp, "netns", "pids", space},
                                 std::chrono::steady_clock::now() + std::chrono::seconds(10), &text);
            std::istringstream pids(text);
            for (long pid = 0; pids >> pid;) {
                // Zero would signal our own process group and 1 is init, so neither may reach
                // kill.
                if (pid > 1) {
                    ::kill(static_cast<pid_t>(pid), SIGKILL);
                }
            }
        }
        // Deleting removes only the name while a process still holds the namespace, which is why
        // the processes are killed beforehand.
        Run({kIp, "netns", "delete", m_client});
        Run({kIp, "netns", "delete", m_server});
    }
    std::error_code ignored;
    fs::remove_all(fs::path("/etc/netns") / m_client, ignored);
    fs::remove_all(m_folder, ignored);
}

fs::path PostfixNetwork::ExchangerFolder(int n) const {
    return m_folder / ("mx" + std::to_string(n));
}

// Runs one setup command and, on failure, records what could not be done. Callers chain the calls
// with || or &&, so the first failure ends the chain and its message is the one that remains.
bool PostfixNetwork::Step(const std::string& what, const std::vector<std::string>& argv) {
    if (Run(argv)) {
        return true;
    }
    m_error = "postfix network: cannot " + what;
    return false;
}

bool PostfixNetwork::Up() {
    const std::string link = m_tag + "s";
    const std::string peer = m_tag + "c";
    // "ip netns exec" mounts the files of /etc/netns/NAME over those in /etc, so programs in the
    // client namespace see this resolv.conf while the host keeps its own.
    fs::create_directories(fs::path("/etc/netns") / m_client);
    Write(fs::path("/etc/netns") / m_client / "resolv.conf", std::string("nameserver ") + kDnsServer + "\n");
    if (!Step("add the server namespace", {kIp, "netns", "add", m_server}) ||
        !Step("add the client namespace", {kIp, "netns", "add", m_client})) {
        return false;
    }
    m_up = true;
    // The empty configuration, --no-resolv and --no-hosts keep the host's settings out of the
    // answers. With --local, a name under test that has no record is answered as unknown instead
    // of being forwarded. DnsQueries depends on --log-queries and the log file named here.
    std::vector<std::string> dnsmasq = {kIp,
                                        "netns",
                                        "exec",
                                        m_server,
                                        kDnsmasq,
                                        "--conf-file=/dev/null",
                                        "--no-resolv",
                                        "--no-hosts",
                                        "--no-poll",
                                        "--pid-file=" + (m_folder / "dnsmasq.pid").string(),
                                        std::string("--listen-address=") + kDnsServer,
                                        "--bind-interfaces",
                                        "--except-interface=lo",
                                        "--local=/test/",
                                        "--local-ttl=300",
                                        "--log-queries",
                                        "--log-facility=" + (m_folder / "dnsmasq.log").string()};
    // The extra options are copied here, so any added after this point never reach the running
    // server.
    dnsmasq.insert(dnsmasq.end(), m_dnsOptions.begin(), m_dnsOptions.end());
    // The second end of the pair is created directly in the client namespace, so its address is
    // set there and not in the server's.
    if (!Step("link the namespaces", {kIp, "-n", m_server, "link", "add", link, "type", "veth", "peer",
                                      "name", peer, "netns", m_client}) ||
        !Step("address the DNS server",
              {kIp, "-n", m_server, "addr", "add", std::string(kDnsServer) + "/24", "dev", link}) ||
        !Step("address the client",
              {kIp, "-n", m_client, "addr", "add", std::string(kClientAddress) + "/24", "dev", peer})) {
        return false;
    }
    for (int n = 1; n <= kExchangers; ++n) {
        if (!Step("address an exchanger",
                  {kIp, "-n", m_server, "addr", "add", ExchangerAddress(n) + "/24", "dev", link})) {
            return false;
        }
        // The lower preference wins in MX records: mx1 gets 10 and mx2 gets 20, so a sender should
        // try mx1 first. The matching host record lets the same server resolve the exchanger's
        // name.
        dnsmasq.push_back("--mx-host=" + std::string(kDomain) + "," + ExchangerName(n) + "," +
                          std::to_string(10 * n));
        dnsmasq.push_back("--host-record=" + ExchangerName(n) + "," + ExchangerAddress(n));
    }
    // dnsmasq starts last because --bind-interfaces makes it bind its listening address at once,
    // and that address must already exist.
    return Step("raise the links", {kIp, "-n", m_server, "link", "set", link, "up"}) &&
           Step("raise the links", {kIp, "-n", m_client, "link", "set", peer, "up"}) &&
           Step("raise the loopbacks", {kIp, "-n", m_server, "link", "set", "lo", "up"}) &&
           Step("raise the loopbacks", {kIp, "-n", m_client, "link", "set", "lo", "up"}) &&
           Step("start dnsmasq", dnsmasq);
}

void PostfixNetwork::AddDnsOptions(const std::vector<std::string>& options) {
    m_dnsOptions.insert(m_dnsOptions.end(), options.begin(), options.end());
}

std::vector<std::string> PostfixNetwork::DnsQueries() const {
    std::vector<std::string> queries;
    std::istringstream lines(Slurp(m_folder / "dnsmasq.log"));
    for (std::string line; std::getline(lines, line);) {
        const size_t query = line.find(" query[");
        if (query != std::string::npos) {
            queries.push_back(line.substr(query + 1));
        }
    }
    return queries;
}

bool PostfixNetwork::WriteExchangerConfig(int n, const std::vector<std::string>& profile) {
    const fs::path folder = ExchangerFolder(n);
    const fs::path config = folder / "config";
    for (const char* sub : {"config", "queue", "data", "mail"}) {
        fs::create_directories(folder / sub);
    }
    // Overwriting allows an exchanger to be configured again in the same folder.
    for (const std::string& file : kConfigFiles) {
        fs::copy_file(fs::path(kPostfixConfig) / file, config / file, fs::copy_options::overwrite_existing);
    }
    // Each instance has its own queue, data folder and log, and binds only its own address, so
    // both can use port 25 in one namespace. Postfix refuses a log file outside
    // maillog_file_prefixes, hence the added folder. The slash that ends the mailbox path selects
    // Maildir delivery, and StoredMessages relies on the resulting mail/example.test/someone/new;
    // change the two together.
    std::string main =
        "compatibility_level = 3.6\n"
        "queue_directory = " +
        (folder / "queue").string() +
        "\n"
        "data_directory = " +
        (folder / "data").string() +
        "\n"
        "maillog_file = " +
        (folder / "maillog").string() +
        "\n"
        "maillog_file_prefixes = /var, /dev/stdout, " +
        folder.string() +
        "\n"
        "myhostname = " +
        ExchangerName(n) +
        "\n"
        "inet_interfaces = " +
        ExchangerAddress(n) +
        "\n"
        "inet_protocols = ipv4\n"
        "mydestination =\n"
        "relayhost =\n"
        "alias_maps =\n"
        "alias_database =\n"
        // Nothing ever leaves: only the one virtual mailbox takes mail.
        "default_transport = error:nothing leaves this test\n"
        "relay_transport = error:nothing leaves this test\n"
        "local_transport = error:nothing leaves this test\n"
        "virtual_mailbox_domains = " +
        kDomain +
        "\n"
        "virtual_mailbox_base = " +
        (folder / "mail").string() +
        "\n"
        "virtual_mailbox_maps = inline:{ " +
        kRecipient + "=" + kDomain +
        "/someone/ }\n"
        "virtual_uid_maps = static:65534\n"
        "virtual_gid_maps = static:65534\n"
        "virtual_minimum_uid = 100\n";
    // The profile goes last because Postfix uses the last setting of a parameter, so a test can
    // override any default above.
    for (const std::string& line : profile) {
        main += line + "\n";
    }
    // The data folder belongs to Postfix, the mailbox to the virtual delivery's user.
    return Write(config / "main.cf", main) &&
           Write(config / "master.cf", WithoutChroot(Slurp(fs::path(kPostfixConfig) / "master.cf"))) &&
           Run({"/usr/bin/chown", "postfix", (folder / "data").string()}) &&
           Run({"/usr/bin/chown", "65534:65534", (folder / "mail").string()});
}

bool PostfixNetwork::StartExchanger(int n, const std::vector<std::string>& profile) {
    if (!WriteExchangerConfig(n, profile)) {
        m_error = "postfix network: cannot write the configuration of " + ExchangerName(n);
        return false;
    }
    // Recorded before the start is tried, so that the destructor also stops an instance that came
    // up only in part.
    m_started.push_back(n);
    const std::string config = (ExchangerFolder(n) / "config").string();
    // RunProgram is used instead of Run because the error message needs the command's status and
    // both output streams.
    const ProgramRun start =
        RunProgram({kIp, "netns", "exec", m_server, kPostfix, "-c", config, "start"}, 60);
    if (start.status != 0) {
        m_error = "postfix network: " + ExchangerName(n) + " did not start: " + start.out + start.err +
                  Slurp(ExchangerFolder(n) / "maillog");
        return false;
    }
    // Listening once its master has opened port 25 on its address.
    const std::string listener = ExchangerAddress(n) + ":25 ";
    const bool listening = WaitFor(
        [&] {
            std::string sockets;
            linuxnet::RunCommand({kIp, "netns", "exec", m_server, "/usr/bin/ss", "-Hltn"},
                                 std::chrono::steady_clock::now() + std::chrono::seconds(10), &sockets);
            return sockets.find(listener) != std::string::npos;
        },
        20000);
    if (!listening) {
        m_error = "postfix network: " + ExchangerName(n) + " does not listen";
    }
    return listening;
}

ProgramRun PostfixNetwork::RunInClient(const std::vector<std::string>& argv, const ClientSetting& setting,
                                       int seconds) {
    // The counter gives each run a hosts file of its own, so a later run does not rewrite the file
    // an earlier one may still have mounted.
    static int s_runs = 0;
    const fs::path hosts = m_folder / ("hosts-" + std::to_string(++s_runs));
    Write(hosts, setting.hosts);
    // In the shell, $1 is the host name and $2 the hosts file; "shift 2" drops both and leaves env
    // with its arguments. The new UTS and mount namespaces confine the name and the mount to this
    // run. Because of the && chain the program does not start if either fails, and exec makes its
    // exit status the one reported.
    std::vector<std::string> run = {
        kIp,
        "netns",
        "exec",
        m_client,
        "/usr/bin/unshare",
        "--uts",
        "--mount",
        "/bin/sh",
        "-c",
        "hostname \"$1\" && mount --bind \"$2\" /etc/hosts && shift 2 && exec \"$@\"",
        "sh",
        setting.hostName,
        hosts.string(),
        "/usr/bin/env"};
    // The order matters: env takes leading NAME=value words as assignments and the first other
    // word as the program.
    run.insert(run.end(), setting.environment.begin(), setting.environment.end());
    run.insert(run.end(), argv.begin(), argv.end());
    return RunProgram(run, seconds);
}

std::vector<fs::path> PostfixNetwork::StoredMessages(int n, size_t count, int waitMs) {
    // Maildir delivery writes a message elsewhere and then renames it into "new", so a file found
    // here is complete.
    const fs::path box = ExchangerFolder(n) / "mail" / kDomain / "someone" / "new";
    std::vector<fs::path> messages;
    const auto read = [&] {
        messages.clear();
        std::error_code missing;
        // The folder does not exist before the first delivery; with the error code the loop then
        // sees no entries instead of throwing.
        for (const fs::directory_entry& entry : fs::directory_iterator(box, missing)) {
            messages.push_back(entry.path());
        }
        return messages.size() >= count;
    };
    // With a count of zero the folder is read once without waiting, which gives the present state.
    // After a timeout the result holds fewer messages than asked for, so callers must check its
    // size.
    if (count > 0) {
        WaitFor(read, waitMs);
    } else {
        read();
    }
    // Maildir names begin with the delivery time in seconds, then what orders them within one.
    std::sort(messages.begin(), messages.end(), [](const fs::path& a, const fs::path& b) {
        return fs::last_write_time(a) < fs::last_write_time(b) ||
               (fs::last_write_time(a) == fs::last_write_time(b) && a < b);
    });
    return messages;
}

std::string PostfixNetwork::Log(int n, int sessions, int waitMs) {
    const fs::path log = ExchangerFolder(n) / "maillog";
    std::string text;
    // The count covers the whole log since the instance was set up, so after a second session the
    // caller must ask for 2, not 1. On a timeout the text read so far is returned, with no sign
    // that sessions are missing.
    WaitFor(
        [&] {
            text = Slurp(log);
            return CountOf(text, " disconnect from ") >= static_cast<size_t>(sessions);
        },
        waitMs);
    return text;
}

std::vector<std::string> PostfixNetwork::TlsProfile(int n, CertificateKind kind, const std::string& level) {
    CertificateFiles files;
    // The files go into a "tls" folder that WriteExchangerConfig leaves alone, so the profile can
    // be made before StartExchanger, which takes the returned lines.
    const std::string failed =
        MakeServerCertificate(ExchangerFolder(n) / "tls", ExchangerName(n), kind, &files);
    // An empty result is also a valid profile and would start the exchanger without these TLS
    // settings, so callers need to check for it.
    if (!failed.empty()) {
        m_error = "postfix network: no certificate for " + ExchangerName(n) + ": " + failed;
        return {};
    }
    return {"smtpd_tls_security_level = " + level, "smtpd_tls_cert_file = " + files.certificate.string(),
            "smtpd_tls_key_file = " + files.key.string(), "smtpd_tls_loglevel = 1"};
}

int PostfixNetwork::ConnectFromClient(int n) {
    // A socket belongs to the namespace it was made in: a thread enters the client's to make it, and the
    // change ends with the thread.
    int fd = -1;
    const std::string space = "/run/netns/" + m_client;
    // The immediate join ensures that fd is written before it is read below, and that the captured
    // references outlive the thread.
    std::thread([&] {
        const int there = ::open(space.c_str(), O_RDONLY | O_CLOEXEC);
        if (there >= 0 && ::setns(there, CLONE_NEWNET) == 0) {
            fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        }
        if (there >= 0) {
            ::close(there);
        }
    }).join();
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(25);
    // On Linux the send limit also bounds connect, so it is set before connecting and an
    // unanswered attempt ends after ten seconds.
    const timeval limit{10, 0};
    if (fd < 0 || ::inet_pton(AF_INET, ExchangerAddress(n).c_str(), &to.sin_addr) != 1 ||
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        m_error = "postfix network: cannot connect to " + ExchangerName(n) + " from the client";
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    // The caller owns the descriptor and must close it; the destructor knows nothing of it.
    return fd;
}
