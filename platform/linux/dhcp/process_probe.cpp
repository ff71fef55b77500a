// Each fact of a process is read from /proc while a pidfd holds it; once all are read, the pidfd tells
// whether the process was still running, and so whether the facts were its own and not a successor's.
#include "platform/linux/dhcp/process_probe.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/linux/dhcp/decimal.h"
#include "platform/linux/dhcp/trusted_path.h"
#include "platform/linux/kernel/text_file.h"

namespace linuxnet {
namespace {

constexpr std::uint64_t kMaxPid = 4194304;  // PID_MAX_LIMIT of 64-bit kernels

std::string ProcPath(pid_t pid, const char* entry) {
    return "/proc/" + std::to_string(pid) + "/" + entry;
}

// The calling thread's namespace: a thread may have entered one of its own.
bool SameNetworkNamespace(pid_t pid) {
    struct stat ours {};
    stat("/proc/thread-self/ns/net", &ours);
    struct stat theirs {};
    return ours.st_ino != 0 && stat(ProcPath(pid, "ns/net").c_str(), &theirs) == 0 &&
           ours.st_ino == theirs.st_ino && ours.st_dev == theirs.st_dev;
}

// The real uid of /proc/PID/status's "Uid:" line; false when it cannot be read.
bool RealUid(pid_t pid, uid_t* uid) {
    std::string status;
    if (!ReadTextFile(ProcPath(pid, "status"), &status, 64 * 1024)) {
        return false;
    }
    for (const std::string_view line : SplitLines(status)) {
        const std::vector<std::string_view> words = SplitWords(line);
        std::uint64_t value = 0;
        if (words.size() >= 2 && words[0] == "Uid:") {
            if (!ReadDecimal(words[1], UINT32_MAX, &value)) {
                return false;
            }
            *uid = static_cast<uid_t>(value);
            return true;
        }
    }
    return false;
}

std::string ProgramPathOf(pid_t pid) {
    std::string target(PATH_MAX, '\0');
    const ssize_t length = readlink(ProcPath(pid, "exe").c_str(), target.data(), target.size());
    target.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return target.empty() ? "an unknown program" : target;
}

// True while the process the pidfd refers to has not exited; without a pidfd, while the pid exists.
bool StillRunning(int pidfd, pid_t pid) {
    if (pidfd < 0) {
        return kill(pid, 0) == 0 || errno == EPERM;
    }
    pollfd wait{pidfd, POLLIN, 0};
    return poll(&wait, 1, 0) == 0;
}

// The checks in the order they are named: who runs it, which program, where, for which link.
ProcessVerdict Check(pid_t pid, const ClientIdentity& identity, const std::vector<std::string>& argv,
                     std::string* why) {
    uid_t uid = 0;
    ProgramFile program;
    if (!RealUid(pid, &uid)) {
        *why = "cannot be examined";
    } else if (std::find(identity.uids.begin(), identity.uids.end(), uid) == identity.uids.end()) {
        *why = "runs as uid " + std::to_string(uid);
    } else if (!ProgramFileAt(ProcPath(pid, "exe"), &program) ||
               std::find(identity.programs.begin(), identity.programs.end(), program) ==
                   identity.programs.end()) {
        *why = "runs " + ProgramPathOf(pid) + ", not the installed " + identity.name;
    } else if (!SameNetworkNamespace(pid)) {
        *why = "runs in another network namespace";
        return ProcessVerdict::Elsewhere;
    } else if (!identity.servesLink(argv)) {
        *why = "has a command line that does not name " + identity.linkName;
    } else {
        return ProcessVerdict::Client;
    }
    return ProcessVerdict::Refused;
}

}  // namespace

bool ProgramFileAt(const std::string& path, ProgramFile* file) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return false;
    }
    *file = {status.st_dev, status.st_ino};
    return true;
}

ClientProcess::~ClientProcess() {
    if (m_pidfd >= 0) {
        close(m_pidfd);
    }
}

bool ClientProcess::Running() const {
    return StillRunning(m_pidfd, m_pid);
}

bool ClientProcess::Signal(int signal) const {
    if (m_pidfd >= 0) {
        return ::syscall(SYS_pidfd_send_signal, m_pidfd, signal, nullptr, 0) == 0;
    }
    return kill(m_pid, signal) == 0;
}

ProcessVerdict InspectClientProcess(pid_t pid, const ClientIdentity& identity,
                                    std::shared_ptr<const ClientProcess>* process, std::string* why) {
    process->reset();
    if (pid <= 1) {
        return ProcessVerdict::Ended;
    }
    const int pidfd = OpenPidfd(pid);
    if (pidfd < 0 && errno == ESRCH) {
        return ProcessVerdict::Ended;
    }
    const bool running = StillRunning(pidfd, pid);
    const std::vector<std::string> argv = running ? ProcessCommandLine(pid) : std::vector<std::string>{};
    ProcessVerdict verdict = running ? Check(pid, identity, argv, why) : ProcessVerdict::Ended;
    // Facts read after the process ended may be another's that took its pid: they count for nothing.
    if (!StillRunning(pidfd, pid)) {
        verdict = ProcessVerdict::Ended;
    }
    if (verdict == ProcessVerdict::Client) {
        *process = std::make_shared<const ClientProcess>(pid, pidfd, argv);
    } else if (pidfd >= 0) {
        close(pidfd);
    }
    return verdict;
}

PidFileVerdict ReadTrustedPidFile(const std::string& path, pid_t* pid, std::string* why) {
    *pid = 0;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return PidFileVerdict::Absent;
    }
    struct stat status {};
    char text[64];
    ssize_t length = -1;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        *why = UntrustedOwnerOrMode(status);
        length = why->empty() ? read(fd, text, sizeof text) : 0;
    }
    close(fd);
    if (!why->empty()) {
        return PidFileVerdict::Refused;
    }
    std::uint64_t value = 0;
    if (length <= 0 || static_cast<size_t>(length) >= sizeof text ||
        !ReadDecimal(TrimBlanks(std::string_view(text, static_cast<size_t>(length))), kMaxPid, &value) ||
        value <= 1) {
        return PidFileVerdict::Absent;
    }
    *pid = static_cast<pid_t>(value);
    return PidFileVerdict::Named;
}

std::vector<std::pair<pid_t, std::string>> ProcessesNamed(const std::vector<std::string>& names) {
    std::vector<std::pair<pid_t, std::string>> found;
    DIR* proc = opendir("/proc");
    if (!proc) {
        return found;
    }
    while (const dirent* entry = readdir(proc)) {
        std::uint64_t pid = 0;
        if (!ReadDecimal(entry->d_name, kMaxPid, &pid) || pid <= 1) {
            continue;
        }
        std::string comm;
        ReadTextFile(ProcPath(static_cast<pid_t>(pid), "comm"), &comm, 64);
        const std::string name(TrimBlanks(comm));
        if (std::find(names.begin(), names.end(), name) != names.end()) {
            found.emplace_back(static_cast<pid_t>(pid), name);
        }
    }
    closedir(proc);
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<std::string> ProcessCommandLine(pid_t pid) {
    std::string text;
    std::vector<std::string> argv;
    if (pid <= 0 || !ReadTextFile(ProcPath(pid, "cmdline"), &text, 256 * 1024)) {
        return argv;
    }
    size_t at = 0;
    while (at < text.size()) {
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

}  // namespace linuxnet
