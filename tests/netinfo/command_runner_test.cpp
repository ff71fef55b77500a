// The command runner against real programs (/bin/sh and its tools), once with each way of learning that
// the program ended: what it is given (environment, descriptors) and what the deadline does to it and to
// the children it leaves behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/linux/dhcp/command_runner.h"
#include "platform/linux/kernel/text_file.h"

using namespace linuxnet;
namespace fs = std::filesystem;

namespace {

// A process that is gone, or a zombie waiting for its reaper.
bool Ended(pid_t pid) {
    std::string stat;
    if (kill(pid, 0) != 0 || !ReadTextFile("/proc/" + std::to_string(pid) + "/stat", &stat)) {
        return true;
    }
    const size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'Z';
}

bool EndsWithin(pid_t pid, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!Ended(pid)) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

struct RunnerCase {
    const char* name;
    const char* script;  // for /bin/sh -c; @DIR is a scratch folder
    int timeoutMs;
    OutputStreams streams;
    DWORD result;
    const char* output;     // expected exactly, unless null
    size_t outputSize;      // expected size when output is null
    int maxElapsedMs;       // the run must end by then
    bool grandchildKilled;  // the script wrote @DIR/grandchild.pid: that process must be gone
};

struct WatchedCase {
    RunnerCase row;
    ExitWatch watch;
};

class CommandRunnerTest : public ::testing::TestWithParam<WatchedCase> {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/kestrano-runner.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_P(CommandRunnerTest, Runs) {
    const RunnerCase& c = GetParam().row;
    std::string script = c.script;
    for (size_t at; (at = script.find("@DIR")) != std::string::npos;) {
        script.replace(at, 4, dir.string());
    }
    // A descriptor of ours that the program must not see.
    const int ours = dup(STDIN_FILENO);
    std::string output = "left over";
    const auto started = std::chrono::steady_clock::now();
    const DWORD result =
        RunCommandWaitingBy(GetParam().watch, {"/bin/sh", "-c", script},
                            started + std::chrono::milliseconds(c.timeoutMs), &output, c.streams);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    close(ours);
    EXPECT_EQ(result, c.result);
    if (c.output) {
        EXPECT_EQ(output, c.output);
    } else {
        EXPECT_EQ(output.size(), c.outputSize);
    }
    EXPECT_LT(elapsed.count(), c.maxElapsedMs);
    if (c.grandchildKilled) {
        std::string text;
        ASSERT_TRUE(ReadTextFile((dir / "grandchild.pid").string(), &text));
        const pid_t grandchild = static_cast<pid_t>(std::atol(text.c_str()));
        ASSERT_GT(grandchild, 1);
        EXPECT_TRUE(EndsWithin(grandchild, std::chrono::milliseconds(2000))) << grandchild;
    }
}

constexpr RunnerCase kRows[] = {
    {"ExitStatusZero", "printf hello", 5000, OutputStreams::StandardOutput, NO_ERROR, "hello", 0, 3000,
     false},
    {"ExitStatusNonZero", "printf no; exit 3", 5000, OutputStreams::StandardOutput, ERROR_GEN_FAILURE, "no",
     0, 3000, false},
    // Exactly the fixed environment, whatever the caller's holds.
    {"FixedEnvironment", "tr '\\000' '\\n' < /proc/$$/environ", 5000, OutputStreams::StandardOutput, NO_ERROR,
     "PATH=/usr/sbin:/usr/bin:/sbin:/bin\nLC_ALL=C\n", 0, 3000, false},
    // Standard input is /dev/null and no descriptor beyond the three is inherited.
    {"NoInheritedDescriptors", "read line; echo \"read=$?\"; ls /proc/self/fd | wc -l", 5000,
     OutputStreams::StandardOutput, NO_ERROR, "read=1\n4\n", 0, 3000, false},
    {"ErrorsOnlyWhenAsked", "echo out; echo err >&2", 5000, OutputStreams::StandardOutput, NO_ERROR, "out\n",
     0, 3000, false},
    {"ErrorsWithOutput", "echo out; echo err >&2", 5000, OutputStreams::StandardOutputAndErrors, NO_ERROR,
     "out\nerr\n", 0, 3000, false},
    // More than a pipe holds: read as it comes (the program never blocks) and capped at 1 MiB.
    {"TwoMebibytesAreReadAndCapped", "head -c 2097152 /dev/zero", 20000, OutputStreams::StandardOutput,
     NO_ERROR, nullptr, kMaxCommandOutput, 5000, false},
    {"Deadline", "sleep 30", 300, OutputStreams::StandardOutput, ERROR_TIMEOUT, "", 0, 3000, false},
    // A child that ignores SIGTERM ends at the deadline all the same.
    {"IgnoresSigterm", "trap '' TERM; sleep 30 & wait", 300, OutputStreams::StandardOutput, ERROR_TIMEOUT, "",
     0, 3000, false},
    // The whole process group dies at the deadline, a grandchild that would outlive the child included.
    {"GrandchildKilledAtTheDeadline", "sleep 30 & echo $! > @DIR/grandchild.pid; sleep 30", 300,
     OutputStreams::StandardOutput, ERROR_TIMEOUT, "", 0, 3000, true},
    // A daemon left behind holding the pipe does not keep the runner waiting once the program has ended.
    {"DaemonLeftHoldingTheOutput", "(sleep 3 &) ; echo done", 10000, OutputStreams::StandardOutput, NO_ERROR,
     "done\n", 0, 2000, false},
};

std::vector<WatchedCase> Rows() {
    std::vector<WatchedCase> rows;
    for (const ExitWatch watch : {ExitWatch::Pidfd, ExitWatch::Polling}) {
        for (const RunnerCase& row : kRows) {
            rows.push_back({row, watch});
        }
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Table, CommandRunnerTest, ::testing::ValuesIn(Rows()), [](const auto& row) {
    return std::string(row.param.row.name) + (row.param.watch == ExitWatch::Pidfd ? "_Pidfd" : "_Polling");
});

TEST(CommandRunnerArgumentsTest, OnlyAbsolutePathsAndNoShell) {
    const Deadline soon = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    EXPECT_EQ(RunCommand({}, soon), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RunCommand({"sh", "-c", "true"}, soon), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RunCommand({"/nonexistent/program"}, soon), ERROR_GEN_FAILURE);
    std::string output;
    EXPECT_EQ(RunCommand({"/bin/echo", "$(id)", "a b", "*"}, soon, &output), NO_ERROR);
    EXPECT_EQ(output, "$(id) a b *\n");
}

}  // namespace
