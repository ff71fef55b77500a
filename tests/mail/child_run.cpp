/*
 * Starts the program named by KESTRANO_MAIL_TEST_CHILD through RunCommand with a deadline on the
 * steady clock, and turns the result code and the collected output into one string.
 */
#include "tests/mail/child_run.h"

#include "platform/linux/dhcp/command_runner.h"

std::string RunMailTestChild(const std::vector<std::string>& arguments, int timeoutMs) {
    std::vector<std::string> argv = {KESTRANO_MAIL_TEST_CHILD};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::string output;
    const DWORD result = linuxnet::RunCommand(
        argv, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs), &output);
    if (result == ERROR_TIMEOUT) {
        return "timeout";
    }
    if (result != NO_ERROR) {
        return "error";
    }
    // Trailing line breaks go, so callers can compare the answer with a plain literal.
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) {
        output.pop_back();
    }
    return output;
}
