/*
 * Goes from a pid file to a process that can be signalled, through /proc and pidfds. LiveProcess
 * yields a pid only once the process is found to exist, under an expected name and in this network
 * namespace. ProcessHandle checks neither; made before ProcessCommandLine is read, it ties that
 * check and the signal to one process.
 */
#include "platform/linux/process_probe.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/linux/decimal.h"
#include "platform/linux/text_file.h"

namespace linuxnet {
namespace {

constexpr std::uint64_t kMaxPid = 4194304;  // PID_MAX_LIMIT of 64-bit kernels

std::string ProcPath(pid_t pid, const char* entry) {
    return "/proc/" + std::to_string(pid) + "/" + entry;
}

// Device and inode together identify a namespace. Ours are read once, on the first call; if that
// fails the inode stays 0 and no process matches.
bool SameNetworkNamespace(pid_t pid) {
    static const struct stat ours = [] {
        struct stat status {};
        stat("/proc/self/ns/net", &status);
        return status;
    }();
    struct stat theirs {};
    return ours.st_ino != 0 && stat(ProcPath(pid, "ns/net").c_str(), &theirs) == 0 &&
           ours.st_ino == theirs.st_ino && ours.st_dev == theirs.st_dev;
}

// The process id in a pid file: digits with blanks around, above 1; 0 for anything else.
pid_t ReadPidFile(const std::string& path) {
    std::string text;
    std::uint64_t pid = 0;
    if (!ReadTextFile(path, &text, 64) || !ReadDecimal(TrimBlanks(text), kMaxPid, &pid) || pid <= 1) {
        return 0;
    }
    return static_cast<pid_t>(pid);
}

}  // namespace

pid_t LiveProcess(const std::string& pidFile, std::initializer_list<const char*> names) {
    const pid_t pid = ReadPidFile(pidFile);
    // Signal 0 sends nothing and only tests for existence; EPERM means the process exists under
    // another user.
    if (pid == 0 || (kill(pid, 0) != 0 && errno != EPERM)) {
        return 0;
    }
    std::string comm;
    ReadTextFile(ProcPath(pid, "comm"), &comm, 64);
    // The kernel cuts this name to 15 characters: "systemd-networkd" reads "systemd-network".
    const std::string_view command = TrimBlanks(comm);
    const bool named =
        std::any_of(names.begin(), names.end(), [&](const char* name) { return command == name; });
    return named && SameNetworkNamespace(pid) ? pid : 0;
}

std::vector<std::string> ProcessCommandLine(pid_t pid) {
    std::string text;
    std::vector<std::string> argv;
    if (pid <= 0 || !ReadTextFile(ProcPath(pid, "cmdline"), &text, 256 * 1024)) {
        return argv;
    }
    size_t at = 0;
    while (at < text.size()) {
        // A last argument without its NUL ends at the end of the text; empty arguments are kept.
        const size_t end = std::min(text.find('\0', at), text.size());
        argv.emplace_back(text, at, end - at);
        at = end + 1;
    }
    return argv;
}

// The raw system call: <sys/pidfd.h> of some Debian 12 point releases declares pidfd_open without C
// linkage, so a call through it fails to link there.
int OpenPidfd(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

ProcessHandle::ProcessHandle(pid_t pid) : m_pid(pid) {
    if (pid <= 1) {
        return;
    }
    m_pidfd = OpenPidfd(pid);
    // Only ESRCH means the process is gone. After any other error the handle counts as held, and
    // Signal falls back to kill.
    m_held = m_pidfd >= 0 || errno != ESRCH;
}

ProcessHandle::~ProcessHandle() {
    if (m_pidfd >= 0) {
        close(m_pidfd);
    }
}

bool ProcessHandle::Signal(int signal) const {
    if (!m_held) {
        return false;
    }
    if (m_pidfd >= 0) {
        return ::syscall(SYS_pidfd_send_signal, m_pidfd, signal, nullptr, 0) == 0;
    }
    return kill(m_pid, signal) == 0;
}

}  // namespace linuxnet
