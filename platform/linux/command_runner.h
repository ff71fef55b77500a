// Runs a system program by its full path with an argument vector (never a shell), with a time limit.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/wintypes.h"

namespace linuxnet {

using Deadline = std::chrono::steady_clock::time_point;

// NO_ERROR when the program ran and exited with status 0; ERROR_TIMEOUT when the deadline passed first
// (the program's process group is then killed); ERROR_GEN_FAILURE otherwise. argv[0] is the full path.
// With output non-null, the program's standard output is collected (at most 1 MiB).
DWORD RunCommand(const std::vector<std::string>& argv, Deadline deadline, std::string* output = nullptr);

// The first of folders holding an executable file called name; "" when none does.
std::string FindProgram(const std::vector<std::string>& folders, const std::string& name);

}  // namespace linuxnet
