// dnsmasq as the DNS server of a test or benchmark, on a loopback address of its own, port 53, in
// the foreground, serving only the records it is given for names under .test.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/dns/support/loopback_port53.h"

// Finds a loopback address where port 53 is free for UDP and TCP, runs dnsmasq there as a child
// process and waits until it accepts connections. Start picks the address and lets go of its probe
// sockets, then StartOn spawns the child and polls it. m_pid ties the methods together: a positive
// value is a child not yet reaped, -1 means there is none. Failures travel as text, with dnsmasq's
// own log appended once it has run. The destructor calls Stop, so the child does not outlive the
// object.
extern char** environ;

class CDnsmasqServer {
  public:
    CDnsmasqServer() = default;
    CDnsmasqServer(const CDnsmasqServer&) = delete;
    CDnsmasqServer& operator=(const CDnsmasqServer&) = delete;
    ~CDnsmasqServer() { Stop(); }

    // Starts dnsmasq with the record options given (--mx-host=..., --cname=...). The empty text once
    // it answers on TCP port 53, else what failed.
    std::string Start(const std::vector<std::string>& records) {
        // Keeps the last address clash for the final return; it stays empty when no candidate
        // passed the probe.
        std::string failure;
        for (int n = 0; n < 20; ++n) {
            const std::string address = LoopbackCandidate("127.0.54.", n);
            const int udp = BindPort53(address, SOCK_DGRAM);
            const int tcp = udp < 0 ? -1 : BindPort53(address, SOCK_STREAM);
            if (udp >= 0) {
                ::close(udp);
            }
            if (tcp < 0) {
                continue;
            }
            ::close(tcp);
            failure = StartOn(address, records);
            if (failure.empty()) {
                m_address = address;
                return failure;
            }
            // The probe sockets are closed before dnsmasq binds, so another process can take the
            // port in between. That clash moves on to the next address; other failures end the
            // search.
            if (failure.find("Address already in use") == std::string::npos) {
                return failure;
            }
        }
        return failure.empty() ? "no loopback address with port 53 free for dnsmasq" : failure;
    }

    const std::string& Address() const { return m_address; }

    void Stop() {
        if (m_pid <= 0) {
            return;
        }
        ::kill(m_pid, SIGTERM);
        // Waits up to about 2 s (200 times 10 ms) for a clean end; Exited reaps the child and sets
        // m_pid to -1.
        for (int i = 0; i < 200 && !Exited(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Still positive means the child outlasted SIGTERM. SIGKILL cannot be caught, so the wait
        // may block.
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

  private:
    std::string StartOn(const std::string& address, const std::vector<std::string>& records) {
        std::vector<std::string> args = {
            "dnsmasq",
            "--keep-in-foreground",
            "--conf-file=/dev/null",
            "--no-resolv",
            "--no-hosts",
            "--no-poll",
            "--pid-file=",
            "--user=",
            "--group=",  // no change of user: works as root and in a user namespace
            "--log-facility=-",
            "--listen-address=" + address,
            "--bind-interfaces",
            "--local=/test/",
            "--local-ttl=300"};
        args.insert(args.end(), records.begin(), records.end());
        std::vector<char*> argv;
        // The pointers lead into the strings of args, which must stay unchanged until the spawn.
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);

        // A writable array, since mkstemp fills in the X's in place. The file is unlinked at once
        // and lives on through its descriptors.
        char logPath[] = "/tmp/kestrano-dnsmasq.XXXXXX";
        const int log = ::mkstemp(logPath);
        if (log < 0) {
            return "cannot make a log file for dnsmasq";
        }
        ::unlink(logPath);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, log, 1);
        posix_spawn_file_actions_adddup2(&actions, log, 2);
        const char* program = ::access("/usr/sbin/dnsmasq", X_OK) == 0 ? "/usr/sbin/dnsmasq" : "dnsmasq";
        const int spawned = ::posix_spawnp(&m_pid, program, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // posix_spawnp returns the error number itself, hence strerror on the result and not on
        // errno.
        if (spawned != 0) {
            ::close(log);
            m_pid = -1;
            return "cannot start dnsmasq (is the package dnsmasq-base installed?): " +
                   std::string(std::strerror(spawned));
        }
        std::string failure;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!Answers(address)) {
            // The log text matters to Start, which searches it for the address clash.
            if (Exited()) {
                failure = "dnsmasq ended at start: " + ReadLog(log);
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                // The child goes first: it shares the file offset that ReadLog rewinds, and its
                // last lines are then in the log.
                Stop();
                failure = "dnsmasq did not answer on " + address + " port 53 within 5 s: " + ReadLog(log);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::close(log);
        return failure;
    }

    // True when dnsmasq accepts a TCP connection on port 53.
    static bool Answers(const std::string& address) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(53);
        ::inet_pton(AF_INET, address.c_str(), &at.sin_addr);
        const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
        ::close(fd);
        return connected;
    }

    // WNOHANG makes this a poll. Forgetting a reaped pid keeps Stop from signalling a process that
    // later gets the same number.
    bool Exited() {
        if (m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = -1;
        }
        return m_pid <= 0;
    }

    static std::string ReadLog(int log) {
        std::string text;
        char chunk[512];
        ssize_t n;
        ::lseek(log, 0, SEEK_SET);
        while ((n = ::read(log, chunk, sizeof chunk)) > 0) {
            text.append(chunk, static_cast<size_t>(n));
        }
        return text;
    }

    pid_t m_pid = -1;
    std::string m_address;
};
