#include "mail/tls_session.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <cerrno>
#include <cstring>

#include "mail/tls_certificate.h"
#include "mail/tls_context.h"
#include "mail/tls_openssl.h"
#include "mail/tls_socket_bio.h"
#include "mail/tls_wait.h"
#include "platform/connect_race.h"

namespace {

using Clock = std::chrono::steady_clock;

// How one call of the library ended, in the terms the session reports.
struct CallEnd {
    TlsFailure failure = TlsFailure::kNone;
    int error = 0;       // errno
    std::string detail;  // the library's or the system's words
};

bool MakeNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_NONBLOCK || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0);
}

// What comes while we wait is acknowledged at once: the server's session tickets (RFC 8446 section 4.6.1)
// follow our Finished while our next command is already out, and its reply would be held behind them by
// its Nagle rule for as long as our acknowledgement waits its delay (some 40 ms a session). Linux keeps
// this mode for a while only, so it is asked for before each wait.
void AcknowledgeAtOnce(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

bool IsVersionFault(int reason) {
    return reason == SSL_R_UNSUPPORTED_PROTOCOL || reason == SSL_R_TLSV1_ALERT_PROTOCOL_VERSION ||
           reason == SSL_R_NO_PROTOCOLS_AVAILABLE;
}

// What ended a call that neither succeeded nor asked to be retried; the error queue is emptied.
CallEnd FailedCall(int kind) {
    const int systemError = errno;
    const unsigned long code = ERR_peek_error();
    ERR_clear_error();
    CallEnd end;
    if (kind == SSL_ERROR_ZERO_RETURN || (kind == SSL_ERROR_SYSCALL && code == 0 && systemError == 0)) {
        end.failure = TlsFailure::kClosed;
        return end;
    }
    if (kind == SSL_ERROR_SYSCALL && code == 0) {
        end = {TlsFailure::kSocket, systemError, std::strerror(systemError)};
        return end;
    }
    const int reason = ERR_GET_REASON(code);
    const char* words = ERR_reason_error_string(code);
    end.error = EPROTO;
    end.detail = words ? words : "unknown fault";
    end.failure = reason == SSL_R_UNEXPECTED_EOF_WHILE_READING ? TlsFailure::kClosed
                  : reason == SSL_R_CERTIFICATE_VERIFY_FAILED  ? TlsFailure::kCertificate
                  : IsVersionFault(reason)                     ? TlsFailure::kVersion
                                                               : TlsFailure::kProtocol;
    return end;
}

CallEnd WaitFailure(SocketWait wait) {
    if (wait == SocketWait::kCancelled) {
        return {TlsFailure::kCancelled, ECANCELED, "cancelled"};
    }
    if (wait == SocketWait::kTimedOut) {
        return {TlsFailure::kTimedOut, ETIMEDOUT, "timed out"};
    }
    return {TlsFailure::kSocket, errno, std::strerror(errno)};
}

// The server's first line when it spoke something else than TLS, its bytes outside ASCII as dots.
std::string Printable(const std::string& bytes) {
    std::string text;
    for (const char c : bytes.substr(0, bytes.find_first_of("\r\n"))) {
        text += c >= 0x20 && c < 0x7f ? c : '.';
    }
    return text;
}

std::string HandshakeError(const CallEnd& end, const PeerBytes& peer, const TlsVerdict& verdict) {
    const bool began = peer.BeganTls();
    switch (end.failure) {
        case TlsFailure::kNone:
            return "";
        case TlsFailure::kClosed:
            return began ? "the server closed the connection during the TLS handshake"
                         : "the server closed the connection before the TLS handshake began";
        case TlsFailure::kNotTls:
            return "the server answered the TLS handshake with something else: \"" + Printable(peer.first) +
                   "\"";
        case TlsFailure::kTimedOut:
            return began ? "the TLS handshake did not finish in time"
                         : "the server did not answer the TLS handshake in time";
        case TlsFailure::kCancelled:
            return "the TLS handshake was cancelled";
        case TlsFailure::kSocket:
            return "the connection failed during the TLS handshake: " + end.detail;
        case TlsFailure::kVersion:
            return "the server offers no TLS version from 1.2 on (" + end.detail + ")";
        case TlsFailure::kCertificate:
            return "the server's certificate did not verify: " + verdict.reason;
        case TlsFailure::kProtocol:
            return "the TLS handshake failed: " + end.detail;
        case TlsFailure::kSetup:
            return "cannot set up TLS: " + end.detail;
    }
    return end.detail;
}

// The server's own certificate: the verified one, else the first of the chain it sent.
X509* ServerCertificate(SSL* ssl) {
    X509* certificate = SSL_get0_peer_certificate(ssl);
    STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl);
    if (!certificate && chain && sk_X509_num(chain) > 0) {
        certificate = sk_X509_value(chain, 0);
    }
    return certificate;
}

TlsVerdict VerdictOf(SSL* ssl, bool established) {
    TlsVerdict verdict;
    if (established) {
        verdict.version = SSL_get_version(ssl);
        verdict.cipher = SSL_CIPHER_get_name(SSL_get_current_cipher(ssl));
    }
    X509* certificate = ServerCertificate(ssl);
    DescribeCertificate(certificate, &verdict);
    if (certificate) {
        const long result = SSL_get_verify_result(ssl);
        verdict.verified = result == X509_V_OK;
        verdict.reason = VerifyFailureWords(result);
    } else if (established) {
        verdict.reason = "no certificate";
    }
    return verdict;
}

}  // namespace

struct CTlsSession::Impl {
    ~Impl() { SSL_free(ssl); }

    CallEnd Prepare(int socket, const std::string& host, TlsPolicy policy);
    CallEnd Connect(Clock::time_point deadline);
    // Waits as the library asked after a call that could not finish yet; kNone when it may be retried.
    CallEnd AwaitRetry(int kind, Clock::time_point deadline);
    int Fail(const CallEnd& end, const char* what);

    SSL* ssl = nullptr;
    int fd = -1;
    int cancelFd = -1;
    PeerBytes peer;
    bool established = false;
    bool broken = false;  // after a fatal fault no close_notify may be sent
    int lastError = 0;
    std::string errorText;
};

CallEnd CTlsSession::Impl::Prepare(int socket, const std::string& host, TlsPolicy policy) {
    std::string failure;
    SSL_CTX* context = ClientTlsContext(&failure);
    // A name with its root's dot is the same name; certificates carry it without.
    const std::string name = !host.empty() && host.back() == '.' ? host.substr(0, host.size() - 1) : host;
    if (!context || name.empty() || !MakeNonBlocking(socket)) {
        return {TlsFailure::kSetup, EINVAL,
                !context       ? failure
                : name.empty() ? "no server name to check"
                               : std::strerror(errno)};
    }
    ssl = SSL_new(context);
    BIO* bio = ssl ? NewSocketBio(socket, &peer) : nullptr;
    if (!bio) {
        ERR_clear_error();
        return {TlsFailure::kSetup, ENOMEM, "cannot make a TLS session"};
    }
    fd = socket;
    SSL_set_bio(ssl, bio, bio);
    X509_VERIFY_PARAM* check = SSL_get0_param(ssl);
    // RFC 6125 section 6.4.3: a wildcard stands for a whole left-most label, never part of one.
    X509_VERIFY_PARAM_set_hostflags(check, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // RFC 6066 section 3: an address is never sent as the server's name. A literal in brackets or with a
    // %zone is checked as the address it names.
    const std::string address = AddressOfLiteral(name);
    const bool named = !address.empty() ? X509_VERIFY_PARAM_set1_ip_asc(check, address.c_str()) == 1
                                        : X509_VERIFY_PARAM_set1_host(check, name.c_str(), 0) == 1 &&
                                              SSL_set_tlsext_host_name(ssl, name.c_str()) == 1;
    SSL_set_verify(ssl, policy == TlsPolicy::kRequired ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
    if (!named) {
        ERR_clear_error();
        return {TlsFailure::kSetup, EINVAL, "the server name \"" + name + "\" cannot be checked"};
    }
    return {};
}

CallEnd CTlsSession::Impl::AwaitRetry(int kind, Clock::time_point deadline) {
    if (kind != SSL_ERROR_WANT_READ && kind != SSL_ERROR_WANT_WRITE) {
        return FailedCall(kind);
    }
    const SocketWait wait =
        WaitForSocket(fd, kind == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, cancelFd, deadline);
    return wait == SocketWait::kReady ? CallEnd{} : WaitFailure(wait);
}

CallEnd CTlsSession::Impl::Connect(Clock::time_point deadline) {
    for (;;) {
        ERR_clear_error();
        const int result = SSL_connect(ssl);
        if (result == 1) {
            return {};
        }
        const CallEnd end = AwaitRetry(SSL_get_error(ssl, result), deadline);
        if (end.failure != TlsFailure::kNone) {
            return end;
        }
    }
}

int CTlsSession::Impl::Fail(const CallEnd& end, const char* what) {
    lastError = end.error;
    errorText = std::string(what) + ": " + end.detail;
    // After a fault of the library's, its state allows no further call but freeing.
    broken = broken || end.failure == TlsFailure::kProtocol || end.failure == TlsFailure::kSocket ||
             end.failure == TlsFailure::kVersion || end.failure == TlsFailure::kCertificate;
    return -1;
}

CTlsSession::CTlsSession() : m_impl(std::make_unique<Impl>()) {}

CTlsSession::~CTlsSession() = default;

TlsHandshakeResult CTlsSession::Handshake(int fd, const std::string& host, TlsPolicy policy, int timeoutMs,
                                          int cancelFd) {
    TlsHandshakeResult result;
    Impl& s = *m_impl;
    if (s.ssl) {
        result.error = "cannot set up TLS: a session serves one handshake";
        return result;
    }
    const Clock::time_point deadline = DeadlineAfter(timeoutMs);
    s.cancelFd = cancelFd;
    CallEnd end = s.Prepare(fd, host, policy);
    if (end.failure == TlsFailure::kNone) {
        end = s.Connect(deadline);
    }
    s.peer.watching = false;
    // A reset is the server's close arriving while our hello was under way.
    if (end.failure == TlsFailure::kSocket && (end.error == ECONNRESET || end.error == EPIPE)) {
        end.failure = TlsFailure::kClosed;
    }
    s.established = end.failure == TlsFailure::kNone;
    s.broken = !s.established;
    if (!s.established && end.failure != TlsFailure::kSetup && !s.peer.BeganTls() && s.peer.count > 0 &&
        end.failure != TlsFailure::kTimedOut && end.failure != TlsFailure::kCancelled) {
        end.failure = TlsFailure::kNotTls;
        KeepWaitingBytes(fd, &s.peer);
    }
    if (s.ssl) {
        result.verdict = VerdictOf(s.ssl, s.established);
    }
    result.failure = end.failure;
    result.state = s.established       ? TlsHandshakeState::kEstablished
                   : s.peer.BeganTls() ? TlsHandshakeState::kFailedMidway
                                       : TlsHandshakeState::kNotStarted;
    result.error = HandshakeError(end, s.peer, result.verdict);
    s.lastError = end.error;
    return result;
}

int CTlsSession::Receive(void* buffer, int length, int timeoutMs) {
    Impl& s = *m_impl;
    if (!s.established || s.broken || !buffer || length < 0) {
        return s.Fail({TlsFailure::kSetup, EBADF, "no TLS session"}, "TLS receive failed");
    }
    const Clock::time_point deadline = DeadlineAfter(timeoutMs);
    AcknowledgeAtOnce(s.fd);
    for (;;) {
        ERR_clear_error();
        const int n = SSL_read(s.ssl, buffer, length);
        if (n > 0) {
            return n;
        }
        const CallEnd end = s.AwaitRetry(SSL_get_error(s.ssl, n), deadline);
        if (end.failure == TlsFailure::kClosed) {
            return 0;
        }
        if (end.failure != TlsFailure::kNone) {
            return s.Fail(end, "TLS receive failed");
        }
    }
}

int CTlsSession::Send(const void* buffer, int length, int timeoutMs) {
    Impl& s = *m_impl;
    if (!s.established || s.broken || (!buffer && length > 0) || length < 0) {
        return s.Fail({TlsFailure::kSetup, EBADF, "no TLS session"}, "TLS send failed");
    }
    const auto* bytes = static_cast<const char*>(buffer);
    int sent = 0;
    Clock::time_point deadline = DeadlineAfter(timeoutMs);
    while (sent < length) {
        ERR_clear_error();
        const int n = SSL_write(s.ssl, bytes + sent, length - sent);
        if (n > 0) {
            sent += n;
            deadline = DeadlineAfter(timeoutMs);
            continue;
        }
        const CallEnd end = s.AwaitRetry(SSL_get_error(s.ssl, n), deadline);
        if (end.failure != TlsFailure::kNone) {
            return s.Fail(end.failure == TlsFailure::kClosed
                              ? CallEnd{TlsFailure::kSocket, EPIPE, "the server closed"}
                              : end,
                          "TLS send failed");
        }
    }
    return sent;
}

bool CTlsSession::Close(int timeoutMs) {
    Impl& s = *m_impl;
    if (!s.established || s.broken) {
        s.Fail({TlsFailure::kSetup, EBADF, "no TLS session"}, "TLS close failed");
        return false;
    }
    const Clock::time_point deadline = DeadlineAfter(timeoutMs);
    for (;;) {
        ERR_clear_error();
        const int result = SSL_shutdown(s.ssl);
        if (result >= 0) {
            // Our close_notify is out (0) or both are (1); the server's is not awaited.
            s.established = false;
            return true;
        }
        const CallEnd end = s.AwaitRetry(SSL_get_error(s.ssl, result), deadline);
        if (end.failure != TlsFailure::kNone) {
            s.Fail(end, "TLS close failed");
            s.broken = true;
            return false;
        }
    }
}

bool CTlsSession::IsEstablished() const {
    return m_impl->established && !m_impl->broken;
}

int CTlsSession::GetLastError() const {
    return m_impl->lastError;
}

const std::string& CTlsSession::GetErrorText() const {
    return m_impl->errorText;
}
