// Processes the tests start as stand-ins for clients and for the processes of root that an attacker
// would have signalled: as root or another user, in a network namespace of their own or of another's,
// noting the signals they get (tests/netinfo/idle_client.cpp).
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

struct ProcessStart {
    std::filesystem::path program;
    std::vector<std::string> argv;
    uid_t uid = 0;  // 0: root
    gid_t gid = 0;
    std::filesystem::path netns;      // a namespace to enter (/run/netns/NAME), or none
    bool ownNamespace = false;        // a new namespace of its own
    std::filesystem::path signalLog;  // given as KESTRANO_SIGNAL_LOG
};

// True once process pid runs program (its exec is done), waited for up to 10 seconds; with signals,
// once it also catches those signals (a mask of /proc/PID/status's SigCgt), so that a signal sent from
// then on is noted, never fatal.
inline bool AwaitProgram(pid_t pid, const std::string& program, unsigned long long signals = 0) {
    struct stat wanted {};
    stat(program.c_str(), &wanted);
    const std::string proc = "/proc/" + std::to_string(pid);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        struct stat running {};
        std::ifstream status(proc + "/status");
        std::string line;
        unsigned long long caught = 0;
        while (std::getline(status, line)) {
            if (line.rfind("SigCgt:", 0) == 0) {
                caught = std::stoull(line.substr(7), nullptr, 16);
            }
        }
        if (stat((proc + "/exe").c_str(), &running) == 0 && running.st_ino == wanted.st_ino &&
            running.st_dev == wanted.st_dev && (caught & signals) == signals) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// The signals the idle stand-in notes, as a SigCgt mask (bit N-1 for signal N).
inline constexpr unsigned long long kIdleClientSignals =
    1ull << (SIGUSR1 - 1) | 1ull << (SIGUSR2 - 1) | 1ull << (SIGTERM - 1) | 1ull << (SIGALRM - 1);

// The pid of the idle stand-in started so, once it notes signals; -1 when it could not be started.
inline pid_t StartProcess(const ProcessStart& start) {
    std::vector<char*> args;
    for (const std::string& arg : start.argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (!start.signalLog.empty()) {
            setenv("KESTRANO_SIGNAL_LOG", start.signalLog.c_str(), 1);
        }
        const int ns = start.netns.empty() ? -1 : open(start.netns.c_str(), O_RDONLY | O_CLOEXEC);
        const bool placed = start.netns.empty() ? !start.ownNamespace || unshare(CLONE_NEWNET) == 0
                                                : ns >= 0 && setns(ns, CLONE_NEWNET) == 0;
        const bool become = start.uid == 0 ||
                            (setgroups(0, nullptr) == 0 && setgid(start.gid) == 0 && setuid(start.uid) == 0);
        if (placed && become) {
            execv(start.program.c_str(), args.data());
        }
        _exit(127);
    }
    if (pid > 0 && !AwaitProgram(pid, start.program.string(), kIdleClientSignals)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}
