// posix_spawn with its own process group, standard input from /dev/null, no inherited descriptors and a
// fixed environment; waited for through a pidfd so that the time limit holds.
#include "platform/linux/command_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace linuxnet {
namespace {

// 1 MiB. The size is checked before a chunk of up to 4096 bytes is added, so the text can end up
// to 4095 bytes over it.
constexpr size_t kMaxOutput = 1 << 20;

int MillisecondsUntil(Deadline deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Not negative, because poll takes a negative time as no limit. The cap, about 12 days, keeps
    // the value within int; less than 1 ms left counts as 0.
    return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 1 << 30));
}

// The raw system call: <sys/pidfd.h> of some Debian 12 point releases declares pidfd_open without C
// linkage, so a call through it fails to link there.
int OpenPidfd(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// Reaps pid, killing its group when the deadline passes; the exit status, or -1 on time-out.
int WaitUntil(pid_t pid, int outputFd, Deadline deadline, std::string* output) {
    const int pidfd = OpenPidfd(pid);
    bool timedOut = false;
    int status = 0;
    if (pidfd < 0) {  // no pidfd: poll for the exit instead
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (MillisecondsUntil(deadline) == 0) {
                kill(-pid, SIGKILL);
                waitpid(pid, &status, 0);
                return -1;
            }
            usleep(10000);
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    }
    while (true) {
        pollfd waits[2] = {{pidfd, POLLIN, 0}, {outputFd, POLLIN, 0}};
        const int count = poll(waits, outputFd >= 0 ? 2 : 1, MillisecondsUntil(deadline));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count == 0) {
            timedOut = true;
            break;
        }
        if (outputFd >= 0 && (waits[1].revents & (POLLIN | POLLHUP))) {
            char chunk[4096];
            const ssize_t got = read(outputFd, chunk, sizeof chunk);
            // Output past the cap is still read but dropped, so that the program does not block on
            // a full pipe until the deadline.
            if (got > 0 && output->size() < kMaxOutput) {
                output->append(chunk, static_cast<size_t>(got));
            } else if (got <= 0) {
                outputFd = -1;  // closed; a daemon the program left behind may hold it no longer
            }
        }
        if (waits[0].revents & POLLIN) {
            break;
        }
    }
    if (timedOut) {
        // The child leads its own process group, so -pid reaches the programs it started too. This
        // must come before the waitpid below, which would otherwise wait for as long as the
        // program runs.
        kill(-pid, SIGKILL);
    } else if (outputFd >= 0) {
        // The exit can be seen while the pipe still holds text: of 10000 bytes the loop may have
        // read 4096, leaving 5904 for here. Non-blocking mode makes read fail at once on an empty
        // pipe that a surviving descendant still holds open.
        fcntl(outputFd, F_SETFL, O_NONBLOCK);
        char chunk[4096];
        ssize_t got = 0;
        while ((got = read(outputFd, chunk, sizeof chunk)) > 0 && output->size() < kMaxOutput) {
            output->append(chunk, static_cast<size_t>(got));
        }
    }
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    close(pidfd);
    if (timedOut) {
        return -1;
    }
    // An exit status is 0 to 255, so it cannot be mistaken for the -1 of a time-out. Death by a
    // signal gives 128, which RunCommand reports as a failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

}  // namespace

// The program needs an absolute path, as posix_spawn does not search PATH. Text is added to what
// output already holds, and stays there when the program fails or times out.
DWORD RunCommand(const std::vector<std::string>& argv, Deadline deadline, std::string* output) {
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/') {
        return ERROR_INVALID_PARAMETER;
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char locale[] = "LC_ALL=C";
    char* environment[] = {path, locale, nullptr};

    int pipeFds[2] = {-1, -1};
    if (output && pipe2(pipeFds, O_CLOEXEC) != 0) {
        return ERROR_GEN_FAILURE;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (output) {
        // File actions run in the order they are added: the pipe has to become standard output
        // before the descriptors above 2 are closed.
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t defaults;
    // Ignored and blocked signals would otherwise carry over into the new program.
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
        // While this process held the write end, read would not report the end of the output.
        close(pipeFds[1]);
    }
    if (spawned != 0) {
        if (output) {
            close(pipeFds[0]);
        }
        return ERROR_GEN_FAILURE;
    }
    const int status = WaitUntil(pid, output ? pipeFds[0] : -1, deadline, output);
    if (output) {
        close(pipeFds[0]);
    }
    if (status < 0) {
        return ERROR_TIMEOUT;
    }
    return status == 0 ? NO_ERROR : ERROR_GEN_FAILURE;
}

// The first folder with a match wins, and "" means none had one. Directories can pass the X_OK
// test too, hence the check for a regular file.
std::string FindProgram(const std::vector<std::string>& folders, const std::string& name) {
    for (const std::string& folder : folders) {
        const std::string path = folder + "/" + name;
        struct stat status {};
        if (stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    return "";
}

}  // namespace linuxnet
