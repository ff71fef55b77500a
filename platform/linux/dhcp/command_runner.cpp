// posix_spawn with its own process group, standard input from /dev/null, no inherited descriptors and a
// fixed environment; waited for through a pidfd so that the time limit holds.
#include "platform/linux/dhcp/command_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "platform/linux/dhcp/process_probe.h"

namespace linuxnet {
namespace {

// Without a pidfd this is the longest single wait before the child is checked again, so it bounds
// how late its end is noticed.
constexpr auto kPollingStep = std::chrono::milliseconds(10);

// A wait in the form poll takes. A passed deadline gives 0, since a negative number would make
// poll wait for ever, and the cap of 1 << 30 (about 12 days) keeps the cast to int in range. Less
// than one millisecond left also counts as 0.
int MillisecondsUntil(Deadline deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 1 << 30));
}

// The program's output, kept up to the cap; what comes beyond is read and dropped.
class OutputReader {
  public:
    // The descriptor is borrowed: RunCommandWaitingBy closes it. With fd -1 output may be null,
    // because reading is then guarded by Open().
    OutputReader(int fd, std::string* output) : m_fd(fd), m_output(output) {}
    bool Open() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    // One read; false once the pipe is closed.
    bool ReadSome() {
        char chunk[16384];
        const ssize_t got = read(m_fd, chunk, sizeof chunk);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            return true;
        }
        if (got <= 0) {
            // Only forgets the number, so that WaitUntil stops polling it.
            m_fd = -1;  // closed; a daemon the program left behind may hold it no longer
            return false;
        }
        // The size does not pass the cap, so the subtraction cannot wrap. With 1048000 bytes held,
        // a full read of 16384 adds 576, and later reads add 0.
        m_output->append(chunk, std::min(static_cast<size_t>(got), kMaxCommandOutput - m_output->size()));
        return true;
    }
    // What is left once the program has ended, without waiting for a daemon it left holding the pipe.
    void Drain() {
        if (!Open()) {
            return;
        }
        // A daemon may still hold the write end, and a blocking read of the empty pipe would then
        // wait for it.
        fcntl(m_fd, F_SETFL, O_NONBLOCK);
        // At most 128 reads (2 * 1048576 / 16384), so a daemon that keeps writing cannot hold the
        // caller here.
        for (size_t reads = 0; reads < 2 * kMaxCommandOutput / 16384 && Open(); ++reads) {
            const size_t before = m_output->size();
            // ReadSome returns true both for data and for an empty pipe, and a successful read
            // leaves errno alone. The size by itself would not tell them apart either, since it
            // stops growing at the cap.
            errno = 0;
            if (!ReadSome() || (errno == EAGAIN && m_output->size() == before)) {
                break;
            }
        }
    }

  private:
    int m_fd;
    std::string* m_output;
};

// Waits for pid to end, reading its output meanwhile; kills its process group when the deadline passes.
// The exit status, or -1 on time-out.
int WaitUntil(pid_t pid, ExitWatch watch, OutputReader& output, Deadline deadline) {
    const int pidfd = watch == ExitWatch::Pidfd ? OpenPidfd(pid) : -1;
    int status = 0;
    bool exited = false;
    bool timedOut = false;
    while (!exited && !timedOut) {
        if (pidfd < 0) {
            // Success here also reaps the child and fills status, which is why the later waitpid
            // is left out on this path.
            exited = waitpid(pid, &status, WNOHANG) == pid;
            if (exited) {
                break;
            }
        }
        pollfd waits[2] = {};
        nfds_t count = 0;
        if (pidfd >= 0) {
            waits[count++] = {pidfd, POLLIN, 0};
        }
        if (output.Open()) {
            waits[count++] = {output.Fd(), POLLIN, 0};
        }
        // A pidfd wakes poll when the child ends, so the wait may last until the deadline; without
        // one it is cut into short steps.
        const int limit = pidfd >= 0 ? MillisecondsUntil(deadline)
                                     : std::min<int>(MillisecondsUntil(deadline), kPollingStep.count());
        const int ready = poll(waits, count, limit);
        if (ready < 0 && errno != EINTR) {
            std::this_thread::sleep_for(kPollingStep);  // an unexpected error: never spin, the deadline holds
        }
        for (nfds_t i = 0; ready > 0 && i < count; ++i) {
            // POLLHUP counts as well: the read that follows finds the end of the pipe and closes
            // the reader, where poll would otherwise return at once in every round.
            if (waits[i].fd == output.Fd() && (waits[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                output.ReadSome();
            } else if (waits[i].fd == pidfd && (waits[i].revents & POLLIN)) {
                exited = true;
            }
        }
        // An exit seen in the same round wins over the deadline, so the program's own status is
        // reported.
        timedOut = !exited && MillisecondsUntil(deadline) == 0;
    }
    if (timedOut) {
        // The group's number equals pid because the child was spawned with process group 0.
        kill(-pid, SIGKILL);  // the whole group: a child the program started dies with it
    } else {
        output.Drain();
    }
    // A pidfd only announces the end, and a killed child has not been waited for yet, so both
    // still need reaping.
    if (pidfd >= 0 || timedOut) {
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (pidfd >= 0) {
        close(pidfd);
    }
    if (timedOut) {
        return -1;
    }
    // Death by a signal becomes 128, which RunCommandWaitingBy reports as a failure like any other
    // status but 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

}  // namespace

DWORD RunCommand(const std::vector<std::string>& argv, Deadline deadline, std::string* output,
                 OutputStreams streams) {
    return RunCommandWaitingBy(ExitWatch::Pidfd, argv, deadline, output, streams);
}

DWORD RunCommandWaitingBy(ExitWatch watch, const std::vector<std::string>& argv, Deadline deadline,
                          std::string* output, OutputStreams streams) {
    // Fails before output is touched, so the caller's old text stays in it.
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/') {
        return ERROR_INVALID_PARAMETER;
    }
    // The pointers borrow argv's strings, which outlive the spawn; the list has to end with a null
    // pointer.
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char locale[] = "LC_ALL=C";
    char* environment[] = {path, locale, nullptr};

    int pipeFds[2] = {-1, -1};
    // Close-on-exec keeps both ends out of programs that other threads start meanwhile. The copies
    // that dup2 makes in the child do not carry the flag.
    if (output && pipe2(pipeFds, O_CLOEXEC) != 0) {
        return ERROR_GEN_FAILURE;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (output) {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    if (output && streams == OutputStreams::StandardOutputAndErrors) {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    // The actions run in the order they were added, so this has to follow the dup2 calls: it
    // closes the pipe's original descriptors in the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // 0 makes the child the leader of a new group, which the kill in WaitUntil relies on.
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t defaults;
    // Ignored signals and the signal mask survive an exec, so both are reset for the program.
    sigfillset(&defaults);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environment);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (output) {
        // While this process held the write end, the reader would not see the end of the output.
        close(pipeFds[1]);
        output->clear();
    }
    if (spawned != 0) {
        if (output) {
            close(pipeFds[0]);
        }
        return ERROR_GEN_FAILURE;
    }
    OutputReader reader(output ? pipeFds[0] : -1, output);
    const int status = WaitUntil(pid, watch, reader, deadline);
    if (output) {
        close(pipeFds[0]);
    }
    // What was read before the time-out remains in output.
    if (status < 0) {
        return ERROR_TIMEOUT;
    }
    return status == 0 ? NO_ERROR : ERROR_GEN_FAILURE;
}

std::string FindProgram(const std::vector<std::string>& folders, const std::string& name) {
    for (const std::string& folder : folders) {
        const std::string path = folder + "/" + name;
        struct stat status {};
        // The regular-file test is needed because a directory can pass X_OK too. stat follows
        // symbolic links, so a link to a program counts.
        if (stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    return "";
}

}  // namespace linuxnet
