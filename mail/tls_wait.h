// The waits of a TLS session: its socket, beside a descriptor whose readiness cancels, until a deadline.
#pragma once

#include <chrono>

// A deadline timeoutMs from now; the farthest time point for -1 (no limit).
std::chrono::steady_clock::time_point DeadlineAfter(int timeoutMs);

enum class SocketWait { kReady, kTimedOut, kCancelled, kFailed };

// Waits until fd shows events (or an error or hang-up, which the next call on it reports), cancelFd
// (-1: none) is readable or closed, or deadline passes.
SocketWait WaitForSocket(int fd, short events, int cancelFd, std::chrono::steady_clock::time_point deadline);
