/*
 * Builds blocking socket calls on non-blocking descriptors: an operation is tried first, and when
 * it would block, WaitFor waits for the descriptor and turns a time-out, a cancellation or a
 * failure into m_lastError. Connecting by host leaves the work to ConnectToHost and adopts the
 * descriptor it returns; connecting by address goes through ConnectOnce. Both need an open socket
 * from Create beforehand. A connection attempt that fails leaves the object closed, so Create must
 * run again before the next one.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>

#include "platform/cancel_token.h"

namespace {

using Clock = std::chrono::steady_clock;

// SOCK_NONBLOCK keeps connect, recv and send from blocking in the kernel, where neither the time
// limit nor the cancel token would reach them. SOCK_CLOEXEC keeps the descriptor from passing to a
// program started with exec.
int OpenStreamSocket(int family = AF_INET) {
    return ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

// Each command is written whole before its reply is awaited; Nagle would only delay the last one.
void NoDelay(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// The errno a failed connect by host leaves: the last attempt's, or what ended the race.
int ErrorOf(const ConnectReport& report) {
    switch (report.end) {
        case ConnectRaceEnd::kTimedOut:
            return ETIMEDOUT;
        case ConnectRaceEnd::kCancelled:
            return ECANCELED;
        case ConnectRaceEnd::kAllFailed:
            // A failed race must not report success, so ECONNREFUSED stands in when there is no
            // attempt or the last one carries error 0.
            return report.attempts.empty() || report.attempts.back().error == 0
                       ? ECONNREFUSED
                       : report.attempts.back().error;
        default:
            return EHOSTUNREACH;
    }
}

// Milliseconds left before deadline, for poll; -1 without a deadline.
int Remaining(bool limited, Clock::time_point deadline) {
    return limited ? MillisecondsLeft(deadline) : -1;
}

// The address as inet_ntop writes it, "" for a family other than IPv4 and IPv6.
CString AddressText(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* bytes = nullptr;
    if (address->sa_family == AF_INET) {
        bytes = &reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
    } else if (address->sa_family == AF_INET6) {
        bytes = &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    }
    return bytes && ::inet_ntop(address->sa_family, bytes, text, sizeof text) ? CString(text) : CString();
}

}  // namespace

int MillisecondsLeft(Clock::time_point deadline) {
    // Rounding up matters for the last fraction: 0.3 ms left gives 1, where truncation would give
    // 0 and end the wait early. A deadline already past gives 0, never a negative number that poll
    // would take as no limit.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

int WSAStartup(WORD versionRequested, WSADATA* data) {
    // This holds for the whole process, so it also covers writes made on the descriptor from
    // GetHandle without the MSG_NOSIGNAL that Send passes.
    std::signal(SIGPIPE, SIG_IGN);
    if (data) {
        data->wVersion = versionRequested;
        data->wHighVersion = 0x0202;
    }
    return 0;
}

int WSACleanup() {
    return 0;
}

CSocket::~CSocket() {
    Close();
}

BOOL CSocket::Create(UINT /*socketPort*/, int /*socketType*/, long /*eventMask*/,
                     const char* /*socketAddress*/) {
    // An earlier connection is closed first, so Create can be called again on the same object
    // without leaking its descriptor.
    Close();
    m_lookupError = 0;
    m_strAddress.Empty();
    m_fd = OpenStreamSocket();
    m_lastError = m_fd < 0 ? errno : 0;
    return m_fd >= 0 ? TRUE : FALSE;
}

// Returns true only when the descriptor is ready; otherwise m_lastError is already set, so callers
// just pass the failure on.
bool CSocket::WaitFor(short events, int timeoutMs) {
    switch (WaitForDescriptor(m_fd, events, timeoutMs)) {
        case WaitEnd::kReady:
            return true;
        case WaitEnd::kTimedOut:
            m_lastError = ETIMEDOUT;
            return false;
        case WaitEnd::kCancelled:
            m_lastError = ECANCELED;
            return false;
        case WaitEnd::kFailed:
            break;
    }
    m_lastError = errno;
    return false;
}

BOOL CSocket::Connect(const char* host, UINT port, int timeoutMs) {
    // Cleared before the arguments are checked, so a refused call does not leave the report of an
    // earlier connection.
    m_connectReport = ConnectReport();
    // The socket from Create is required here but is not the one that gets connected; it is closed
    // once the race is over.
    if (m_fd < 0 || !host || !*host || port > 65535) {
        m_lastError = EINVAL;
        return FALSE;
    }
    ConnectRaceLimits limits;
    limits.timeLimitMs = timeoutMs;
    // The race does not go through WaitFor, so the calling thread's cancel descriptor has to be
    // handed to it.
    limits.cancelFd = CurrentCancelFd();
    const int fd = ConnectToHost(host, port, limits, &m_connectReport);
    Close();  // the race made sockets of the addresses' own families
    m_lookupError = m_connectReport.lookupError;
    m_strAddress = LastAddressTried(m_connectReport).c_str();
    if (fd < 0) {
        m_lastError = ErrorOf(m_connectReport);
        return FALSE;
    }
    m_fd = fd;
    NoDelay(m_fd);
    m_lastError = 0;
    return TRUE;
}

BOOL CSocket::Connect(const sockaddr* address, socklen_t length, int timeoutMs) {
    if (m_fd < 0 || !address) {
        m_lastError = EINVAL;
        return FALSE;
    }
    const bool limited = timeoutMs >= 0;
    // One deadline is fixed at the start. Without a limit it is simply the present moment and is
    // not consulted, since Remaining then returns -1.
    const auto deadline = Clock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);
    return ConnectOnce(address, length, limited, deadline) ? TRUE : FALSE;
}

// One connect, on a socket of the address's family (the one Create made serves an IPv4 address).
bool CSocket::ConnectOnce(const sockaddr* address, socklen_t length, bool limited,
                          std::chrono::steady_clock::time_point deadline) {
    m_strAddress = AddressText(address);
    // Create makes an IPv4 socket, which cannot connect to an address of another family, so it is
    // closed and the next step opens one that fits.
    if (m_fd >= 0 && address->sa_family != AF_INET) {
        Close();
    }
    if (m_fd < 0 && (m_fd = OpenStreamSocket(address->sa_family)) < 0) {
        m_lastError = errno;
        return false;
    }
    bool connected = false;
    if (::connect(m_fd, address, length) == 0) {
        connected = true;
    } else if (errno == EINPROGRESS && WaitFor(POLLOUT, Remaining(limited, deadline))) {
        // Being writable only says that the connect has ended. SO_ERROR tells how: 0 for
        // connected, otherwise the errno, such as ECONNREFUSED.
        int error = 0;
        socklen_t size = sizeof error;
        ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &size);
        connected = error == 0;
        m_lastError = error;
    } else if (errno != EINPROGRESS) {
        m_lastError = errno;
    }
    if (!connected) {
        // A socket whose connect failed cannot be reused; the next address gets a new one.
        Close();
        return false;
    }
    NoDelay(m_fd);
    m_lastError = 0;
    return true;
}

// Reads before waiting, so data that has already arrived is returned at once. It returns after the
// first successful recv, which may give fewer bytes than length; a caller that needs a full amount
// must loop.
int CSocket::Receive(void* buffer, int length, int flags, int timeoutMs) {
    if (m_fd < 0 || !buffer || length < 0) {
        m_lastError = EBADF;
        return SOCKET_ERROR;
    }
    for (;;) {
        const ssize_t n = ::recv(m_fd, buffer, static_cast<size_t>(length), flags);
        if (n >= 0) {
            return static_cast<int>(n);
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            m_lastError = errno;
            return SOCKET_ERROR;
        }
        // After a successful wait recv is tried again, and each wait gets the full timeoutMs.
        if (!WaitFor(POLLIN, timeoutMs)) {
            return SOCKET_ERROR;
        }
    }
}

int CSocket::Send(const void* buffer, int length, int flags, int timeoutMs) {
    // A null buffer is accepted only with length 0, where the loop does not run and the result is
    // 0.
    if (m_fd < 0 || (!buffer && length > 0) || length < 0) {
        m_lastError = EBADF;
        return SOCKET_ERROR;
    }
    const auto* bytes = static_cast<const char*>(buffer);
    int sent = 0;
    // The kernel may take only part of the data: if 600 of 1000 bytes go out, the next send starts
    // at offset 600 with 400 left.
    while (sent < length) {
        const ssize_t n =
            ::send(m_fd, bytes + sent, static_cast<size_t>(length - sent), flags | MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            m_lastError = errno;
            return SOCKET_ERROR;
        }
        // The limit starts anew with each wait, so it bounds a stall and not the whole transfer.
        // On failure the count already sent is not returned, so the caller cannot resume the
        // stream from there.
        if (!WaitFor(POLLOUT, timeoutMs)) {
            return SOCKET_ERROR;
        }
    }
    return sent;
}

namespace {

// The local or the peer's address of fd, as getsockname or getpeername gives it, in numeric text.
bool NameOf(int fd, int (*ask)(int, sockaddr*, socklen_t*), CString& address, UINT& port) {
    sockaddr_storage at{};
    socklen_t size = sizeof at;
    char text[NI_MAXHOST] = {};
    // The tests run in order and stop at the first failure, before address and port are written,
    // so the caller's values stay as they were.
    if (fd < 0 || ask(fd, reinterpret_cast<sockaddr*>(&at), &size) != 0 ||
        (at.ss_family != AF_INET && at.ss_family != AF_INET6) ||
        ::getnameinfo(reinterpret_cast<sockaddr*>(&at), size, text, sizeof text, nullptr, 0,
                      NI_NUMERICHOST) != 0) {
        return false;
    }
    address = text;
    // Both families keep the port in network byte order, hence ntohs.
    port = ntohs(at.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in&>(at).sin_port
                                         : reinterpret_cast<const sockaddr_in6&>(at).sin6_port);
    return true;
}

}  // namespace

BOOL CSocket::GetSockName(CString& socketAddress, UINT& socketPort) {
    if (!NameOf(m_fd, ::getsockname, socketAddress, socketPort)) {
        m_lastError = m_fd < 0 ? EBADF : errno;
        return FALSE;
    }
    return TRUE;
}

BOOL CSocket::GetPeerName(CString& peerAddress, UINT& peerPort) {
    if (!NameOf(m_fd, ::getpeername, peerAddress, peerPort)) {
        m_lastError = m_fd < 0 ? EBADF : errno;
        return FALSE;
    }
    return TRUE;
}

void CSocket::Close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        // The -1 makes a repeated Close, including the destructor's, do nothing; closing the old
        // number again could hit a descriptor opened since.
        m_fd = -1;
    }
}
