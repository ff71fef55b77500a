#include <dirent.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/thread.h"

namespace {

// Polls done until it holds or 10 s pass; whether it held.
bool WaitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The threads of this process by their IDs.
std::set<pid_t> ThreadIds() {
    std::set<pid_t> ids;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(tasks)) {
            if (entry->d_name[0] != '.') {
                ids.insert(static_cast<pid_t>(std::atoi(entry->d_name)));
            }
        }
        ::closedir(tasks);
    }
    return ids;
}

// Whether the thread sleeps in the kernel (proc(5): state S), as a thread blocked on a lock or a
// condition does.
bool IsAsleep(pid_t thread) {
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t nameEnd = text.rfind(')');  // the state follows the name, which may hold any byte
    return nameEnd != std::string::npos && text.compare(nameEnd, 3, ") S") == 0;
}

// Whether a thread that is not among before has started and sleeps.
bool NewThreadAsleep(const std::set<pid_t>& before) {
    for (pid_t id : ThreadIds()) {
        if (!before.count(id) && IsAsleep(id)) {
            return true;
        }
    }
    return false;
}

std::atomic<int> g_started{0};

DWORD CountAndReturn(void* parameter) {
    ++g_started;
    return static_cast<DWORD>(reinterpret_cast<std::intptr_t>(parameter));
}

TEST(Threads, SuspendedThreadRunsOnlyAfterResumeAndLeavesItsExitCode) {
    g_started = 0;
    const std::set<pid_t> before = ThreadIds();
    HANDLE h =
        CreateThread(nullptr, 0, CountAndReturn, reinterpret_cast<void*>(42), CREATE_SUSPENDED, nullptr);
    ASSERT_NE(h, nullptr);
    // The new thread asleep until its resume, or (the fault) running the routine at once.
    EXPECT_TRUE(WaitUntil([&] { return g_started.load() > 0 || NewThreadAsleep(before); }));
    EXPECT_EQ(g_started.load(), 0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(h, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(h, 10), WAIT_TIMEOUT);

    EXPECT_EQ(ResumeThread(h), 1u);
    EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(g_started.load(), 1);
    ASSERT_TRUE(GetExitCodeThread(h, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_EQ(ResumeThread(h), 0u);
    EXPECT_TRUE(CloseHandle(h));
}

TEST(Threads, UnsuspendedThreadStartsAtOnceAndHandleMayCloseFirst) {
    g_started = 0;
    HANDLE h = CreateThread(nullptr, 0, CountAndReturn, nullptr, 0, nullptr);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(WaitForSingleObject(h, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(g_started.load(), 1);
    EXPECT_TRUE(CloseHandle(h));

    HANDLE early = CreateThread(nullptr, 0, CountAndReturn, nullptr, 0, nullptr);
    EXPECT_TRUE(CloseHandle(early));  // the thread goes on without its handle
    WaitUntil([] { return g_started.load() >= 2; });
    EXPECT_EQ(g_started.load(), 2);
}

TEST(Threads, BadHandlesAndInjectedFailures) {
    DWORD code = 0;
    EXPECT_EQ(ResumeThread(nullptr), static_cast<DWORD>(-1));
    EXPECT_FALSE(GetExitCodeThread(INVALID_HANDLE_VALUE, &code));
    EXPECT_FALSE(CloseHandle(nullptr));
    SetCreateThreadFailuresForTesting(1);
    EXPECT_EQ(CreateThread(nullptr, 0, CountAndReturn, nullptr, 0, nullptr), nullptr);
    HANDLE h = CreateThread(nullptr, 0, CountAndReturn, nullptr, 0, nullptr);
    EXPECT_NE(h, nullptr);
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
}

TEST(CriticalSection, IsReentrantAndExcludesOtherThreads) {
    CCriticalSection lock;
    EnterCriticalSection(lock);
    EnterCriticalSection(lock);  // a critical section may be entered again by its owner
    std::atomic<bool> entered{false};
    std::atomic<pid_t> otherId{0};
    std::thread other([&] {
        otherId = ::gettid();
        lock.Lock();
        entered = true;
        lock.Unlock();
    });
    // The other thread asleep in Lock, or (the fault) through it.
    EXPECT_TRUE(
        WaitUntil([&] { return entered.load() || (otherId.load() != 0 && IsAsleep(otherId.load())); }));
    EXPECT_FALSE(entered.load());
    LeaveCriticalSection(lock);
    LeaveCriticalSection(lock);
    other.join();
    EXPECT_TRUE(entered.load());
}

}  // namespace
