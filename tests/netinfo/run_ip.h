// Runs the system's ip with arguments, for tests that set up the links of a namespace of their own.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/linux/dhcp/command_runner.h"

inline bool RunIp(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {linuxnet::FindProgram({"/usr/sbin", "/usr/bin", "/sbin", "/bin"}, "ip")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return linuxnet::RunCommand(argv, std::chrono::steady_clock::now() + std::chrono::seconds(10)) ==
           NO_ERROR;
}
