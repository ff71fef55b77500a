// Ending a blocking wait early: the user's Cancel, given on the UI thread, reaches the waits of the
// command that runs on a thread of its own. Each wait polls the token's descriptor beside its socket.
#pragma once

#include <atomic>

class CCancelToken {
  public:
    CCancelToken();
    ~CCancelToken();
    CCancelToken(const CCancelToken&) = delete;
    CCancelToken& operator=(const CCancelToken&) = delete;

    // From any thread; once cancelled a token stays so.
    void Cancel();
    bool IsCancelled() const { return m_cancelled.load(); }
    // Readable from the moment of Cancel on, for a poll beside other descriptors; -1 when the system
    // gave none (then only the checks between waits see the cancel).
    int Fd() const { return m_fd; }

  private:
    int m_fd;
    std::atomic<bool> m_cancelled{false};
};

// Puts token (null: none) in force for the blocking waits of the calling thread while it lives; the
// token in force before comes back at its end.
class CCancelScope {
  public:
    explicit CCancelScope(const CCancelToken* token);
    ~CCancelScope();
    CCancelScope(const CCancelScope&) = delete;
    CCancelScope& operator=(const CCancelScope&) = delete;

  private:
    const CCancelToken* m_previous;
};

// The descriptor of the calling thread's token, -1 when none is in force (or it has none).
int CurrentCancelFd();
// Whether the calling thread's token has been cancelled.
bool IsCancelRequested();

enum class WaitEnd { kReady, kTimedOut, kCancelled, kFailed };

// Waits until fd shows one of events (POLLIN, POLLOUT), timeoutMs passes (-1: no limit) or the calling
// thread's token is cancelled; a signal does not end the wait. kFailed leaves errno set.
WaitEnd WaitForDescriptor(int fd, short events, int timeoutMs);
