/*
 * Cancel sets an atomic flag, then writes to an eventfd that is not drained here, so a poll under
 * way wakes and later ones return at once. A thread-local pointer, swapped and restored by nested
 * scopes, tells WaitForDescriptor which token applies to its thread. The pointer is borrowed, so a
 * token must outlive its scopes.
 */
#include "platform/cancel_token.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstdint>

#include "platform/socket.h"  // MillisecondsLeft

namespace {

thread_local const CCancelToken* t_token = nullptr;

}  // namespace

CCancelToken::CCancelToken() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CCancelToken::~CCancelToken() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

void CCancelToken::Cancel() {
    if (m_cancelled.exchange(true) || m_fd < 0) {
        return;
    }
    const uint64_t one = 1;  // never read back: the descriptor stays readable
    [[maybe_unused]] const ssize_t written = ::write(m_fd, &one, sizeof one);
}

CCancelScope::CCancelScope(const CCancelToken* token) : m_previous(t_token) {
    t_token = token;
}

CCancelScope::~CCancelScope() {
    t_token = m_previous;
}

int CurrentCancelFd() {
    return t_token ? t_token->Fd() : -1;
}

bool IsCancelRequested() {
    return t_token && t_token->IsCancelled();
}

WaitEnd WaitForDescriptor(int fd, short events, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const bool limited = timeoutMs >= 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);
    for (;;) {
        // Checked before each poll, since a token without a descriptor cannot wake one.
        if (IsCancelRequested()) {
            return WaitEnd::kCancelled;
        }
        pollfd watched[2] = {{fd, events, 0}, {CurrentCancelFd(), POLLIN, 0}};
        const int ready =
            ::poll(watched, watched[1].fd >= 0 ? 2 : 1, limited ? MillisecondsLeft(deadline) : -1);
        if (ready > 0) {
            // Cancel wins when both are ready. kReady also covers an error or hang-up on fd, so
            // the caller's next socket call has to find out which.
            return watched[1].revents != 0 ? WaitEnd::kCancelled : WaitEnd::kReady;
        }
        if (ready == 0) {
            return WaitEnd::kTimedOut;
        }
        if (errno != EINTR) {
            return WaitEnd::kFailed;
        }
    }
}
