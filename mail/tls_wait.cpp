/*
 * Turns a timeout into a fixed deadline and polls a socket, with an optional cancelling
 * descriptor, until one is ready or that deadline passes.
 */
#include "mail/tls_wait.h"

#include <poll.h>
#include <cerrno>

#include "platform/socket.h"

namespace {

using Clock = std::chrono::steady_clock;

int PollTimeout(Clock::time_point deadline) {
    return deadline == Clock::time_point::max() ? -1 : MillisecondsLeft(deadline);
}

}  // namespace

Clock::time_point DeadlineAfter(int timeoutMs) {
    return timeoutMs < 0 ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(timeoutMs);
}

SocketWait WaitForSocket(int fd, short events, int cancelFd, Clock::time_point deadline) {
    pollfd watched[2] = {{fd, events, 0}, {cancelFd, POLLIN, 0}};
    const nfds_t count = cancelFd >= 0 ? 2 : 1;
    for (;;) {
        const int ready = ::poll(watched, count, PollTimeout(deadline));
        // A signal restarts the poll with the time left recomputed from the deadline, so
        // interruptions do not lengthen the wait.
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            return SocketWait::kFailed;
        }
        // Tested first, so cancellation wins when both descriptors are ready.
        if (count == 2 && watched[1].revents != 0) {
            return SocketWait::kCancelled;
        }
        return ready == 0 ? SocketWait::kTimedOut : SocketWait::kReady;
    }
}
