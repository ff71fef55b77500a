// Peers for the TLS tests on 127.0.0.1: openssl s_server with a certificate of the test's making, and
// one-connection peers scripted by the test (the SMTP side of STARTTLS, then whatever the case needs);
// and the client's own plain-text SMTP up to the handshake.
#pragma once

#include <sys/types.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/wintypes.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/tls_certificates.h"

// openssl s_server for one connection, with extra options ("-tls1_1", "-rev", ...).
class OpensslServer {
  public:
    OpensslServer() = default;
    ~OpensslServer();
    OpensslServer(const OpensslServer&) = delete;
    OpensslServer& operator=(const OpensslServer&) = delete;

    // "" once it listens, else what failed.
    std::string Start(const CertificateFiles& files, const std::vector<std::string>& options = {});
    UINT Port() const { return m_port; }
    // What it printed: waits until it has ended (it ends after its one connection) or waitMs passed.
    std::string Output(int waitMs = 10000);

  private:
    void Drain();

    pid_t m_pid = -1;
    int m_output = -1;  // its standard output and errors
    int m_input = -1;   // its standard input, held open: at its end s_server would close the connection
    UINT m_port = 0;
    std::thread m_drain;
    std::mutex m_lock;
    std::string m_printed;
    bool m_ended = false;
};

// A peer that runs serve on its one connection, on a thread of its own, and closes it afterwards.
class OneConnectionPeer {
  public:
    explicit OneConnectionPeer(std::function<void(int fd)> serve);
    ~OneConnectionPeer();
    OneConnectionPeer(const OneConnectionPeer&) = delete;
    OneConnectionPeer& operator=(const OneConnectionPeer&) = delete;

    UINT Port() const { return m_listener.Port(); }
    // Waits until serve has returned.
    void Finish();

  private:
    LoopbackListener m_listener;
    std::thread m_thread;
};

// A TCP connection to 127.0.0.1:port (blocking, with 10-second send and receive limits); -1 on failure.
int ConnectLoopback(UINT port);

// One whole SMTP reply read from fd in the clear (lines through the one whose code has a blank after it).
std::string ReadReplyInClear(int fd);
bool WriteAll(int fd, const std::string& bytes);

// The client's side up to the handshake: greeting, EHLO, STARTTLS; the reply to STARTTLS.
std::string StartTlsInClear(int fd);
// The server's side up to the handshake: greeting, the EHLO reply offering STARTTLS, and 220 to it.
bool AnswerStartTls(int fd);

// One TLS record (RFC 8446 section 5.1: five bytes of header, then as many as it says), or "".
std::string ReadTlsRecord(int fd);
