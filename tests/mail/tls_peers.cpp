/*
 * Runs the far side of the TLS tests and the plain-text SMTP that comes before a handshake. One
 * peer is an openssl s_server child process whose output is collected by a thread; the other runs
 * a function of the test on a thread for a single accepted connection. The SMTP helpers read no
 * further than the line or record they need, so the bytes after it stay in the socket for whoever
 * reads next, such as a TLS session. Waits for the other side are bounded, so a silent peer ends
 * in a failed result.
 */
#include "tests/mail/tls_peers.h"

#include "tests/support/spawned_program.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

constexpr int kWaitMs = 10000;  // the longest a peer or the client here waits for the other side

// Reads once from fd, waiting up to waitMs; the count, 0 at its end, -1 on an error or time-out.
ssize_t ReadSome(int fd, char* buffer, size_t size, int waitMs) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, waitMs) <= 0) {
        return -1;
    }
    return ::read(fd, buffer, size);
}

// On false, into may already hold part of the bytes. Each read asks for no more than is still
// missing.
bool ReadExactly(int fd, size_t count, std::string* into) {
    char buffer[4096];
    while (count > 0) {
        const ssize_t n = ReadSome(fd, buffer, std::min(count, sizeof buffer), kWaitMs);
        if (n <= 0) {
            return false;
        }
        into->append(buffer, static_cast<size_t>(n));
        count -= static_cast<size_t>(n);
    }
    return true;
}

// One line through its LF, read a byte at a time so that nothing after it is taken.
std::string ReadLine(int fd) {
    std::string line;
    char c = 0;
    // back() on an empty string is undefined, so empty() is asked first. At the end of input or a
    // time-out the caller gets the part read so far, "" if there was none.
    while (line.empty() || line.back() != '\n') {
        if (ReadSome(fd, &c, 1, kWaitMs) != 1) {
            return line;
        }
        line += c;
    }
    return line;
}

}  // namespace

// The order matters: killing the child closes its end of the output pipe, which ends the read in
// Drain. The thread is then joined before m_output is closed, because it reads from that
// descriptor.
OpensslServer::~OpensslServer() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    if (m_input >= 0) {
        ::close(m_input);
    }
    if (m_drain.joinable()) {
        m_drain.join();
    }
    if (m_output >= 0) {
        ::close(m_output);
    }
}

std::string OpensslServer::Start(const CertificateFiles& files, const std::vector<std::string>& options) {
    // Port 0 lets the system pick a free port, so tests can run side by side. The number is then
    // read from what s_server prints.
    std::vector<std::string> args = {
        "/usr/bin/openssl",         "s_server", "-accept",         "127.0.0.1:0", "-naccept", "1", "-cert",
        files.certificate.string(), "-key",     files.key.string()};
    args.insert(args.end(), options.begin(), options.end());
    std::string failed;
    m_pid = SpawnPiped(args, &m_output, &m_input, /*errorsToo=*/true, &failed);
    if (m_pid < 0) {
        return failed;
    }
    // It says "ACCEPT 127.0.0.1:PORT" once it listens.
    for (std::string line = ReadLine(m_output); !line.empty(); line = ReadLine(m_output)) {
        m_printed += line;
        if (line.rfind("ACCEPT 127.0.0.1:", 0) == 0) {
            // The prefix is 17 characters long, so atoi starts at the port and stops at the line's
            // end.
            m_port = static_cast<UINT>(std::atoi(line.c_str() + 17));
            // Until here m_printed belongs to this thread alone and needs no lock. From now on the
            // pipe must be kept empty, or s_server would block once it is full.
            m_drain = std::thread([this] { Drain(); });
            return "";
        }
    }
    return "openssl s_server did not listen: " + m_printed;
}

void OpensslServer::Drain() {
    char buffer[4096];
    // Reads without holding the lock, so Output can look at the text while this waits for more.
    for (ssize_t n; (n = ::read(m_output, buffer, sizeof buffer)) > 0;) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_printed.append(buffer, static_cast<size_t>(n));
    }
    std::lock_guard<std::mutex> hold(m_lock);
    m_ended = true;
}

std::string OpensslServer::Output(int waitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        {
            // The lock ends with this block, before the sleep, so Drain can add text in between.
            std::lock_guard<std::mutex> hold(m_lock);
            if (m_ended || std::chrono::steady_clock::now() >= deadline) {
                return m_printed;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The listener is a member built before this body runs, so Port() is valid as soon as the
// constructor returns and a client may connect before the thread accepts.
OneConnectionPeer::OneConnectionPeer(std::function<void(int fd)> serve) {
    m_thread = std::thread([this, serve = std::move(serve)] {
        const int fd = m_listener.Accept(kWaitMs);
        if (fd >= 0) {
            serve(fd);
            ::close(fd);
        }
    });
}

OneConnectionPeer::~OneConnectionPeer() {
    Finish();
}

void OneConnectionPeer::Finish() {
    // A test may call Finish itself; the destructor's call then finds nothing to join.
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

int ConnectLoopback(UINT port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const timeval limit{kWaitMs / 1000, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    // If socket() failed, fd is -1, connect is skipped and -1 is returned below.
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string ReadReplyInClear(int fd) {
    std::string reply;
    for (std::string line = ReadLine(fd); !line.empty(); line = ReadLine(fd)) {
        reply += line;
        // "250-peer.test" has a hyphen in fourth place and goes on; "250 STARTTLS" has a blank and
        // ends the reply. A line too short to have a fourth character ends it too.
        if (line.size() < 4 || line[3] != '-') {
            break;
        }
    }
    return reply;
}

bool WriteAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would
        // end the test program. send may take part of the bytes, hence the loop.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

std::string StartTlsInClear(int fd) {
    // Each step runs only if the one before succeeded. The reply to STARTTLS is returned unjudged,
    // so the caller has to look for its 220.
    if (ReadReplyInClear(fd).rfind("220", 0) != 0 || !WriteAll(fd, "EHLO client.test\r\n") ||
        ReadReplyInClear(fd).find("STARTTLS") == std::string::npos || !WriteAll(fd, "STARTTLS\r\n")) {
        return "";
    }
    return ReadReplyInClear(fd);
}

bool AnswerStartTls(int fd) {
    return WriteAll(fd, "220 peer.test ESMTP\r\n") && ReadLine(fd).rfind("EHLO ", 0) == 0 &&
           WriteAll(fd, "250-peer.test\r\n250 STARTTLS\r\n") && ReadLine(fd) == "STARTTLS\r\n" &&
           WriteAll(fd, "220 2.0.0 Ready to start TLS\r\n");
}

std::string ReadTlsRecord(int fd) {
    std::string record;
    if (!ReadExactly(fd, 5, &record)) {
        return "";
    }
    // The length is big-endian: bytes 02 00 give 2 << 8 | 0 = 512. Without the casts a byte from
    // 0x80 up would be sign-extended and spoil the sum.
    const size_t length = static_cast<unsigned char>(record[3]) << 8 | static_cast<unsigned char>(record[4]);
    return ReadExactly(fd, length, &record) ? record : "";
}
