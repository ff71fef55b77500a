/*
 * Runs each start routine on a detached std::thread and hands out a handle to the state it shares
 * with that thread. The state's mutex guards the flags and the exit code, and its one condition
 * variable serves both the gate before the routine and the waits for its end.
 */
#include "platform/thread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <system_error>
#include <thread>

namespace {

// Shared by the handle and the running thread, so either may go first.
struct ThreadState {
    std::mutex mutex;
    std::condition_variable changed;
    bool resumed = false;
    bool finished = false;
    // A routine that itself returns 259 looks as if it were still running; waits go by finished
    // instead.
    DWORD exitCode = STILL_ACTIVE;
};

struct ThreadHandle {
    std::shared_ptr<ThreadState> state;
};

std::atomic<int> g_failuresToInject{0};

// Only null and INVALID_HANDLE_VALUE are refused. Any other value is cast unchecked, so it must
// come from CreateThread and not yet be closed.
ThreadHandle* FromHandle(HANDLE thread) {
    if (!thread || thread == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    return static_cast<ThreadHandle*>(thread);
}

}  // namespace

void SetCreateThreadFailuresForTesting(int count) {
    g_failuresToInject.store(count);
}

HANDLE CreateThread(void* /*security*/, size_t /*stackSize*/, LPTHREAD_START_ROUTINE start, void* parameter,
                    DWORD creationFlags, DWORD* threadId) {
    if (!start) {
        return nullptr;
    }
    for (int left = g_failuresToInject.load(); left > 0;) {
        // A failed exchange reloads left, so the loop goes on with the current count, and
        // concurrent calls cannot use up the same injected failure.
        if (g_failuresToInject.compare_exchange_weak(left, left - 1)) {
            return nullptr;
        }
    }
    auto state = std::make_shared<ThreadState>();
    state->resumed = (creationFlags & CREATE_SUSPENDED) == 0;
    try {
        std::thread([state, start, parameter] {
            {
                std::unique_lock lock(state->mutex);
                // The flag is tested under the lock, so a ResumeThread that comes before this wait
                // is not missed.
                state->changed.wait(lock, [&] { return state->resumed; });
            }
            // The routine runs without the lock; otherwise ResumeThread, GetExitCodeThread and
            // even timed waits would block until it returned.
            const DWORD result = start(parameter);
            {
                std::lock_guard lock(state->mutex);
                // Code and flag change under one lock, so whoever sees finished also gets the
                // result.
                state->exitCode = result;
                state->finished = true;
            }
            state->changed.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return nullptr;
    }
    if (threadId) {
        static std::atomic<DWORD> nextId{1};
        *threadId = nextId++;
    }
    return new ThreadHandle{std::move(state)};
}

DWORD ResumeThread(HANDLE thread) {
    ThreadHandle* handle = FromHandle(thread);
    if (!handle) {
        return static_cast<DWORD>(-1);
    }
    DWORD previous = 0;
    {
        std::lock_guard lock(handle->state->mutex);
        // There is no nested suspend count: the first call on a suspended thread gives 1, later
        // ones 0.
        previous = handle->state->resumed ? 0 : 1;
        handle->state->resumed = true;
    }
    handle->state->changed.notify_all();
    return previous;
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode) {
    ThreadHandle* handle = FromHandle(thread);
    if (!handle || !exitCode) {
        return FALSE;
    }
    std::lock_guard lock(handle->state->mutex);
    *exitCode = handle->state->exitCode;
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE thread, DWORD milliseconds) {
    ThreadHandle* handle = FromHandle(thread);
    if (!handle) {
        return WAIT_FAILED;
    }
    std::unique_lock lock(handle->state->mutex);
    const auto done = [&] { return handle->state->finished; };
    if (milliseconds == INFINITE) {
        handle->state->changed.wait(lock, done);
        return WAIT_OBJECT_0;
    }
    // With 0 milliseconds this just checks whether the thread has finished.
    return handle->state->changed.wait_for(lock, std::chrono::milliseconds(milliseconds), done)
               ? WAIT_OBJECT_0
               : WAIT_TIMEOUT;
}

BOOL CloseHandle(HANDLE thread) {
    ThreadHandle* handle = FromHandle(thread);
    if (!handle) {
        return FALSE;
    }
    // No other call may still be using the handle, and a suspended thread must be resumed first,
    // since its gate opens only through a handle.
    delete handle;
    return TRUE;
}
