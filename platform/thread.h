// Threads that can start suspended, with readable exit codes; the critical section.
#pragma once

#include <mutex>

#include "platform/wintypes.h"

using LPTHREAD_START_ROUTINE = DWORD (*)(void* parameter);

inline constexpr DWORD CREATE_SUSPENDED = 0x4;
inline constexpr DWORD STILL_ACTIVE = 259;
inline constexpr DWORD INFINITE = 0xFFFFFFFF;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

// A new thread running start(parameter); with CREATE_SUSPENDED it waits at a gate until ResumeThread.
// Null when no thread could be made. The handle stays valid, and identifies the thread, until CloseHandle.
HANDLE CreateThread(void* security, size_t stackSize, LPTHREAD_START_ROUTINE start, void* parameter,
                    DWORD creationFlags, DWORD* threadId);
// The previous suspend count (1 for a suspended thread, 0 for a running one), or (DWORD)-1 on a bad handle.
DWORD ResumeThread(HANDLE thread);
// STILL_ACTIVE until the start routine has returned, then its result.
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);
DWORD WaitForSingleObject(HANDLE thread, DWORD milliseconds);
// Releases the handle; a thread still running goes on and cleans up after itself.
BOOL CloseHandle(HANDLE thread);
// A hook that tests use to make the next CreateThread calls fail.
void SetCreateThreadFailuresForTesting(int count);

struct CRITICAL_SECTION {
    std::recursive_mutex mutex;
};

inline void InitializeCriticalSection(CRITICAL_SECTION*) {}
inline void DeleteCriticalSection(CRITICAL_SECTION*) {}
inline void EnterCriticalSection(CRITICAL_SECTION* section) {
    section->mutex.lock();
}
inline void LeaveCriticalSection(CRITICAL_SECTION* section) {
    section->mutex.unlock();
}

class CCriticalSection {
  public:
    CCriticalSection() { InitializeCriticalSection(&m_sect); }
    ~CCriticalSection() { DeleteCriticalSection(&m_sect); }
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;

    BOOL Lock() {
        EnterCriticalSection(&m_sect);
        return TRUE;
    }
    BOOL Unlock() {
        LeaveCriticalSection(&m_sect);
        return TRUE;
    }
    operator CRITICAL_SECTION*() { return &m_sect; }

    CRITICAL_SECTION m_sect;
};
