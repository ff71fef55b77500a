// What the system tells of a process named in a pid file: whether it runs in this network namespace,
// its command line, and a handle (a pidfd) that signals that very process and no later one with its id.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace linuxnet {

// The pid of the pid file when that process runs in this network namespace and its kernel name
// (/proc/PID/comm) is one of names; 0 otherwise.
pid_t LiveProcess(const std::string& pidFile, std::initializer_list<const char*> names);

// A pidfd of the process, or -1 with errno set.
int OpenPidfd(pid_t pid);

// The process's arguments as it was started (argv[0] first); empty when it is gone or unreadable.
std::vector<std::string> ProcessCommandLine(pid_t pid);

// A process held by a pidfd from the check of its command line to the signal, so that a pid reused in
// between is never signalled. Without pidfds (an old kernel, a seccomp filter) it signals by pid.
class ProcessHandle {
  public:
    explicit ProcessHandle(pid_t pid);
    ~ProcessHandle();
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;

    // False when the process had ended before the handle was made.
    bool Held() const { return m_held; }
    bool Signal(int signal) const;

  private:
    pid_t m_pid;
    int m_pidfd = -1;
    bool m_held = false;
};

}  // namespace linuxnet
