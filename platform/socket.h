// CSocket: a blocking TCP client of either family, by host name, address literal or socket address. Every
// wait can carry a time limit; -1 waits without one, and every wait ends early when the calling
// thread's cancel token is cancelled (cancel_token.h).
#pragma once

#include <sys/socket.h>

#include <chrono>

#include "platform/connect_race.h"
#include "platform/cstring.h"
#include "platform/wintypes.h"

inline constexpr int SOCKET_ERROR = -1;

// Winsock start and end: both succeed. Start-up makes a write to a closed peer an error, never a signal.
struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
};
int WSAStartup(WORD versionRequested, WSADATA* data);
int WSACleanup();

// Milliseconds left until deadline, rounded up so that a wait never ends before it, never negative.
int MillisecondsLeft(std::chrono::steady_clock::time_point deadline);

class CSocket {
  public:
    CSocket() = default;
    CSocket(const CSocket&) = delete;
    CSocket& operator=(const CSocket&) = delete;
    virtual ~CSocket();

    // Makes the TCP socket; the port, type and event mask the session passes are accepted, and only
    // a stream socket on an ephemeral port is made.
    BOOL Create(UINT socketPort = 0, int socketType = 1, long eventMask = 63,
                const char* socketAddress = nullptr);
    // Connects to host (a name, an IPv4 address, or an IPv6 address bare or in brackets), its IPv6 and
    // IPv4 addresses raced (ConnectToHost), all within timeoutMs; GetConnectReport tells how each fared.
    BOOL Connect(const char* host, UINT port, int timeoutMs = -1);
    // Connects to one address of either family (with its port), within timeoutMs.
    BOOL Connect(const sockaddr* address, socklen_t length, int timeoutMs = -1);
    // A count above 0, 0 when the peer closed, SOCKET_ERROR on an error or when timeoutMs passed first.
    int Receive(void* buffer, int length, int flags = 0, int timeoutMs = -1);
    // Sends all bytes: the count sent, or SOCKET_ERROR when an error comes first or a blocked write
    // makes no progress for timeoutMs.
    int Send(const void* buffer, int length, int flags = 0, int timeoutMs = -1);
    void Close();
    // The local address and port of the connection, the address dotted for IPv4 and in RFC 5952 text
    // for IPv6 (with the %zone of a scoped one); FALSE when it has none.
    BOOL GetSockName(CString& socketAddress, UINT& socketPort);
    // The connected peer's address, written the same way, and port.
    BOOL GetPeerName(CString& peerAddress, UINT& peerPort);
    // How the last Connect by host went: the address that connected and why each other did not.
    const ConnectReport& GetConnectReport() const { return m_connectReport; }

    bool IsOpen() const { return m_fd >= 0; }
    // The connection's descriptor, for a layer that speaks over it (TLS after STARTTLS); -1 when closed.
    int GetHandle() const { return m_fd; }
    // errno of the last failure (ETIMEDOUT for an expired wait, ECANCELED for one the calling thread's
    // cancel token ended, see cancel_token.h), 0 when none.
    int GetLastError() const { return m_lastError; }
    // getaddrinfo's code for the host name of the last Connect, 0 when it resolved.
    int GetLookupError() const { return m_lookupError; }
    // The address the last Connect tried last (the one connected to, when it succeeded).
    const CString& GetConnectAddress() const { return m_strAddress; }

  private:
    bool WaitFor(short events, int timeoutMs);
    bool ConnectOnce(const sockaddr* address, socklen_t length, bool limited,
                     std::chrono::steady_clock::time_point deadline);

    int m_fd = -1;
    int m_lastError = 0;
    ConnectReport m_connectReport;
    int m_lookupError = 0;
    CString m_strAddress;
};
