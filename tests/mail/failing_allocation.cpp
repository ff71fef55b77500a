/*
 * Routes the plain forms of global operator new through malloc, after asking three atomics whether
 * this request must fail. The throwing forms report failure as std::bad_alloc and the nothrow
 * forms as null; each delete form hands its pointer to free. Arming sets the countdown, the thread
 * filter and the size threshold, while stopping clears only the threshold, which alone lets every
 * request through.
 */
#include "tests/mail/failing_allocation.h"

#include <pthread.h>
#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> g_failFrom{0};  // 0: nothing fails
std::atomic<int> g_passing{0};
std::atomic<pthread_t> g_onlyOn{0};  // 0: every thread

bool ShouldFail(std::size_t size) {
    const std::size_t from = g_failFrom.load();
    const pthread_t only = g_onlyOn.load();
    // The order of the && terms matters: only a request that matches by size and thread uses up
    // the countdown. fetch_sub returns the old value, so with passing = 2 the matches see 2, 1, 0
    // and the third is the first to fail.
    return from != 0 && size >= from && (only == 0 || pthread_equal(only, pthread_self())) &&
           g_passing.fetch_sub(1) <= 0;
}

void* Allocate(std::size_t size) {
    if (ShouldFail(size)) {
        throw std::bad_alloc();
    }
    // malloc(0) may return null, which the next check would take for exhausted memory.
    void* p = std::malloc(size ? size : 1);
    if (!p) {
        throw std::bad_alloc();
    }
    return p;
}

void* AllocateNoThrow(std::size_t size) noexcept {
    return ShouldFail(size) ? nullptr : std::malloc(size ? size : 1);
}

}  // namespace

void FailLargeAllocations(std::size_t bytes, int passing, bool thisThreadOnly) {
    g_passing.store(passing);
    g_onlyOn.store(thisThreadOnly ? pthread_self() : pthread_t{});
    // Stored last, so that a thread that sees the new threshold also sees the countdown and thread
    // filter that go with it.
    g_failFrom.store(bytes);
}

void StopFailingAllocations() {
    g_failFrom.store(0);
}

// Every plain form is replaced, so that what one form allocates another may free.
void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return AllocateNoThrow(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return AllocateNoThrow(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
