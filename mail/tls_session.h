// CTlsSession: the client side of TLS over a TCP connection that is already open, as after STARTTLS
// (RFC 3207), with the verdict on the server's certificate for the exchanger's name (RFC 6125). TLS 1.2
// at least; certificates are checked against the system's store, or the one that SSL_CERT_FILE and
// SSL_CERT_DIR name. The library behind it stays behind this face.
#pragma once

#include <memory>
#include <string>

// With what the session is encrypted and what the server's certificate proved.
struct TlsVerdict {
    std::string version;    // "TLSv1.3"; empty until the handshake has finished
    std::string cipher;     // "TLS_AES_256_GCM_SHA384"
    bool verified = false;  // the chain ends at a trusted root and the certificate names the host
    std::string reason;     // why not, in words: "expired", "name mismatch", "self-signed", "unknown issuer"
    std::string subject;    // the server certificate's subject (RFC 2253); empty when none came
    std::string issuer;
    std::string notAfter;  // the end of its validity, "2030-01-31T12:00:00Z"
};

// How the verdict weighs. Opportunistic (RFC 7435): an unverified certificate is reported and the
// session goes on encrypted. Required: it fails the handshake, with its reason.
enum class TlsPolicy { kOpportunistic, kRequired };

// How far a handshake got. kNotStarted: no TLS record came from the server (it closed, said something
// else, or said nothing in time), the one case in which RFC 3207 section 4.1 lets a client go on in the
// clear. kFailedMidway: the server had begun to answer in TLS.
enum class TlsHandshakeState { kEstablished, kNotStarted, kFailedMidway };

// Why a handshake did not end established.
enum class TlsFailure {
    kNone,
    kSetup,        // nothing was sent: no TLS context, or the socket or the session could not be set up
    kClosed,       // the server closed the connection
    kNotTls,       // the server's first bytes were no TLS record
    kTimedOut,     // the time limit passed
    kCancelled,    // the cancelling descriptor became readable
    kSocket,       // the connection failed (reset, ...)
    kVersion,      // no TLS version from 1.2 on in common
    kCertificate,  // required policy: the certificate did not verify (the verdict says why)
    kProtocol,     // any other fault of the TLS dialogue
};

struct TlsHandshakeResult {
    TlsHandshakeState state = TlsHandshakeState::kNotStarted;
    TlsFailure failure = TlsFailure::kSetup;
    std::string error;   // the failure in words; empty when established
    TlsVerdict verdict;  // as far as the handshake got: a certificate refused still shows its names

    bool Established() const { return state == TlsHandshakeState::kEstablished; }
    bool NeverStarted() const { return state == TlsHandshakeState::kNotStarted; }
};

class CTlsSession {
  public:
    CTlsSession();
    ~CTlsSession();
    CTlsSession(const CTlsSession&) = delete;
    CTlsSession& operator=(const CTlsSession&) = delete;

    // The client handshake over fd, a connected TCP socket that stays its owner's (it is made
    // non-blocking and never closed here), for host (a name, or a dotted address without SNI), within
    // timeoutMs in all (-1: no limit). From now on, a readable cancelFd (-1: none) ends any wait of the
    // session. One handshake per session.
    TlsHandshakeResult Handshake(int fd, const std::string& host, TlsPolicy policy, int timeoutMs,
                                 int cancelFd = -1);

    // As CSocket's: a count above 0, 0 when the server closed (with close_notify or without), or -1 on an
    // error, a cancel or when timeoutMs passed first (-1 waits without a limit).
    int Receive(void* buffer, int length, int timeoutMs = -1);
    // Sends all bytes: their count, or -1 when an error comes first or a write makes no progress for
    // timeoutMs.
    int Send(const void* buffer, int length, int timeoutMs = -1);
    // Says close_notify (RFC 8446 section 6.1) within timeoutMs, without waiting for the server's; false
    // when it could not be said. The socket stays open for its owner to close.
    bool Close(int timeoutMs);

    bool IsEstablished() const;
    // errno of the last failure (ETIMEDOUT, ECANCELED, EPROTO for a fault of the TLS dialogue), 0 when none.
    int GetLastError() const;
    // The last failure of Receive, Send or Close in words.
    const std::string& GetErrorText() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
