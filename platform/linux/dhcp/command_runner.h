// Runs a system program by its full path with an argument vector (never a shell), with a time limit.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/wintypes.h"

namespace linuxnet {

using Deadline = std::chrono::steady_clock::time_point;

enum class OutputStreams { StandardOutput, StandardOutputAndErrors };

// How the runner learns that the program ended: a pidfd where the kernel gives one, else polling with
// waitpid. Tests force the fallback through RunCommandWaitingBy.
enum class ExitWatch { Pidfd, Polling };

inline constexpr size_t kMaxCommandOutput = 1 << 20;

// NO_ERROR when the program ran and exited with status 0; ERROR_TIMEOUT when the deadline passed first
// (the program's whole process group is then killed); ERROR_GEN_FAILURE otherwise. argv[0] is the full
// path. The program gets standard input from /dev/null, only PATH and LC_ALL=C in its environment, and
// no descriptor of ours. With output non-null, what it writes (with streams, its errors too) is
// collected, at most kMaxCommandOutput bytes; the rest is read and dropped so that it never blocks.
DWORD RunCommand(const std::vector<std::string>& argv, Deadline deadline, std::string* output = nullptr,
                 OutputStreams streams = OutputStreams::StandardOutput);
DWORD RunCommandWaitingBy(ExitWatch watch, const std::vector<std::string>& argv, Deadline deadline,
                          std::string* output, OutputStreams streams);

// The first of folders holding an executable file called name; "" when none does.
std::string FindProgram(const std::vector<std::string>& folders, const std::string& name);

}  // namespace linuxnet
