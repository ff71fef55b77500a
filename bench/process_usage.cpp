// Runs a command and prints what it cost as a whole process: "CPU-SECONDS WALL-SECONDS PEAK-KIB" on
// standard error, the command's own standard error before it; exits with the command's status.
//   process_usage COMMAND [ARGUMENT...]
// The peak is the program's own high-water mark of resident memory (VmHWM), read as it exits (and
// before each further exec): the kernel's maximum resident size of a child also counts what its parent
// held when it was made. The command is traced for that, and for nothing else.
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// VmHWM of a process, in KiB; -1 when it cannot be read.
long HighWaterKib(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
    FILE* status = std::fopen(path, "r");
    long kib = -1;
    char line[256];
    while (status && std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, "VmHWM:", 6) == 0) {
            kib = std::strtol(line + 6, nullptr, 10);
        }
    }
    if (status) {
        std::fclose(status);
    }
    return kib;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s COMMAND [ARGUMENT...]\n", argv[0]);
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        return 127;
    }
    if (pid == 0) {
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        execvp(argv[1], argv + 1);
        std::perror(argv[1]);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    long peak = -1;
    bool optionsSet = false;
    while (wait4(pid, &status, 0, &usage) == pid && WIFSTOPPED(status)) {
        int signal = WSTOPSIG(status);
        const int event = status >> 16;
        if (!optionsSet) {  // the stop after the first exec
            const long options = PTRACE_O_TRACEEXIT | PTRACE_O_TRACEEXEC;
            ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(options));
            optionsSet = true;
            signal = 0;
        } else if (signal == SIGTRAP && event == PTRACE_EVENT_EXIT) {
            peak = std::max(peak, HighWaterKib(pid));
            signal = 0;
        } else if (signal == SIGTRAP && event == PTRACE_EVENT_EXEC) {
            peak = std::max(peak, HighWaterKib(pid));  // the image that is replaced
            signal = 0;
        }
        ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(signal)));
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::fprintf(stderr, "%.6f %.6f %ld\n", cpu, wall, peak);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}
