// What the system tells of a process that a pid file or the process table names as a link's DHCP
// client: whether it is that client (its real uid, its program, its network namespace, its command line),
// checked on a process held by a pidfd from the first check to the last signal, so that a pid reused in
// between is never examined for it nor signalled.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace linuxnet {

// A program file, by the identity that /proc/PID/exe shares with it.
struct ProgramFile {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const ProgramFile&) const = default;
};
// The regular file at path (symbolic links followed); false when there is none.
bool ProgramFileAt(const std::string& path, ProgramFile* file);

// What a process must be to count as a link's client.
struct ClientIdentity {
    std::string name;                   // "dhclient": for the texts
    std::vector<ProgramFile> programs;  // the installed client program
    std::vector<uid_t> uids;            // the real uids it may run as
    std::string linkName;
    std::function<bool(const std::vector<std::string>& argv)> servesLink;  // its command line names the link
};

// A process that passed InspectClientProcess, with the command line read then. Signals reach this very
// process and never a later one with its id. Without pidfds (an old kernel, a seccomp filter) it signals
// by pid.
class ClientProcess {
  public:
    ClientProcess(pid_t pid, int pidfd, std::vector<std::string> argv)
        : m_pid(pid), m_pidfd(pidfd), m_argv(std::move(argv)) {}
    ~ClientProcess();
    ClientProcess(const ClientProcess&) = delete;
    ClientProcess& operator=(const ClientProcess&) = delete;

    pid_t Pid() const { return m_pid; }
    const std::vector<std::string>& CommandLine() const { return m_argv; }
    // False once it has ended: its pid may then be another's.
    bool Running() const;
    bool Signal(int signal) const;

  private:
    pid_t m_pid;
    int m_pidfd;
    std::vector<std::string> m_argv;
};

enum class ProcessVerdict { Client, Ended, Refused, Elsewhere };

// Client: process holds it. Ended: there is no such process (a stale pid file). Refused: why, as words
// that follow the process's name: "runs as uid 1002", "runs /home/u/dhclient, not the installed
// dhclient", "has a command line that does not name eth0". Elsewhere: a client that passes the checks
// before, but runs in another network namespace (why says so).
ProcessVerdict InspectClientProcess(pid_t pid, const ClientIdentity& identity,
                                    std::shared_ptr<const ClientProcess>* process, std::string* why);

enum class PidFileVerdict { Absent, Refused, Named };

// The pid in a pid file that root or the effective user owns and no one else may write. Absent: no file,
// or no pid in it. Refused: why ("is owned by uid 1002", "is writable by others").
PidFileVerdict ReadTrustedPidFile(const std::string& path, pid_t* pid, std::string* why);

// The processes whose kernel name (/proc/PID/comm) is one of names, with that name, in pid order.
std::vector<std::pair<pid_t, std::string>> ProcessesNamed(const std::vector<std::string>& names);

// A pidfd of the process, or -1 with errno set.
int OpenPidfd(pid_t pid);

// The process's arguments as it was started (argv[0] first); empty when it is gone or unreadable.
std::vector<std::string> ProcessCommandLine(pid_t pid);

}  // namespace linuxnet
