#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/thread.h"

namespace {

std::atomic<int> g_started{0};

DWORD CountAndReturn(void* parameter) {
    ++g_started;
    return static_cast<DWORD>(reinterpret_cast<std::intptr_t>(parameter));
}

TEST(Threads, SuspendedThreadRunsOnlyAfterResumeAndLeavesItsExitCode) {
    g_started = 0;
    HANDLE h =
        CreateThread(nullptr, 0, CountAndReturn, reinterpret_cast<void*>(42), CREATE_SUSPENDED, nullptr);
    ASSERT_NE(h, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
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
    for (int i = 0; i < 500 && g_started.load() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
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
    std::thread other([&] {
        lock.Lock();
        entered = true;
        lock.Unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(entered.load());
    LeaveCriticalSection(lock);
    LeaveCriticalSection(lock);
    other.join();
    EXPECT_TRUE(entered.load());
}

}  // namespace
