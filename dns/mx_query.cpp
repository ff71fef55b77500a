#include "dns/mx_query.h"

#include <poll.h>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "dns/dns_name.h"
#include "dns/mx_message.h"
#include "dns/query_id.h"
#include "platform/socket.h"
#include "platform/winsock.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr WORD kDnsPort = 53;
// One wait for the reply, shared by the datagram and a TCP retry.
constexpr auto kReplyWait = std::chrono::seconds(5);
// RFC 1035 section 4.2.2: a message over TCP has a two-byte length in front.
constexpr int kTcpLengthPrefix = 2;

// Closes the datagram socket on every way out.
class CDatagramSocket {
  public:
    CDatagramSocket() : m_socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~CDatagramSocket() {
        if (m_socket != INVALID_SOCKET) {
            closesocket(m_socket);
        }
    }
    CDatagramSocket(const CDatagramSocket&) = delete;
    CDatagramSocket& operator=(const CDatagramSocket&) = delete;

    SOCKET Get() const { return m_socket; }

  private:
    SOCKET m_socket;
};

int MillisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Step 1: the server's address, port 53; a host name is looked up and its first address taken.
bool GetServerAddress(const char* dnsServer, sockaddr_in* server) {
    if (!dnsServer) {
        return false;
    }
    *server = sockaddr_in{};
    server->sin_family = AF_INET;
    server->sin_port = htons(kDnsPort);
    server->sin_addr.s_addr = inet_addr(dnsServer);
    if (server->sin_addr.s_addr == INADDR_NONE) {
        return GetHostAddressIPv4(dnsServer, &server->sin_addr) != FALSE;
    }
    return true;
}

// Step 5. poll, not select: select cannot watch a descriptor numbered 1024 or above.
bool WaitForDatagram(SOCKET socket, Clock::time_point deadline) {
    for (;;) {
        pollfd waiting{socket, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, MillisecondsLeft(deadline));
        if (ready >= 0) {
            return ready > 0;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

// Steps 5 to 8 for the datagram: its length, or -1 when none came in time or it is not from the server.
int ReceiveDatagram(SOCKET socket, const sockaddr_in& server, Clock::time_point deadline, BYTE* reply) {
    if (!WaitForDatagram(socket, deadline)) {
        return -1;
    }
    ULONG waiting = 0;
    if (ioctlsocket(socket, FIONREAD, &waiting) == SOCKET_ERROR || waiting < 1) {
        return -1;
    }
    sockaddr_in source{};
    socklen_t sourceLength = sizeof source;
    // MSG_TRUNC gives the datagram's whole length, so one longer than the buffer fails, as on Winsock.
    const ssize_t received = ::recvfrom(socket, reply, kDnsMessageBufferSize, MSG_TRUNC,
                                        reinterpret_cast<sockaddr*>(&source), &sourceLength);
    if (received < 0 || received > kDnsMessageBufferSize) {
        return -1;
    }
    // Only the server's address and port 53 may answer: anyone else is forging.
    if (source.sin_family != AF_INET || source.sin_addr.s_addr != server.sin_addr.s_addr ||
        source.sin_port != server.sin_port) {
        return -1;
    }
    return static_cast<int>(received);
}

// Reads exactly count bytes before the deadline.
bool ReceiveAll(CSocket& stream, BYTE* into, int count, Clock::time_point deadline) {
    for (int got = 0; got < count;) {
        const int left = MillisecondsLeft(deadline);
        if (left == 0) {
            return false;
        }
        const int n = stream.Receive(into + got, count - got, 0, left);
        if (n <= 0) {
            return false;
        }
        got += n;
    }
    return true;
}

// RFC 7766 section 5: the truncated question asked again over TCP, in what is left of the wait. The
// reply's length, or -1.
int AskOverTcp(const sockaddr_in& server, const BYTE* query, int queryLength, Clock::time_point deadline,
               BYTE* reply) {
    char address[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, &server.sin_addr, address, sizeof address)) {
        return -1;
    }
    CSocket stream;
    if (!stream.Create() || !stream.Connect(address, kDnsPort, MillisecondsLeft(deadline))) {
        return -1;
    }
    BYTE framed[kTcpLengthPrefix + kDnsMessageBufferSize] = {};
    framed[0] = static_cast<BYTE>(queryLength >> 8);
    framed[1] = static_cast<BYTE>(queryLength);
    std::memcpy(framed + kTcpLengthPrefix, query, static_cast<size_t>(queryLength));
    const int framedLength = kTcpLengthPrefix + queryLength;
    if (stream.Send(framed, framedLength, 0, MillisecondsLeft(deadline)) != framedLength) {
        return -1;
    }
    BYTE prefix[kTcpLengthPrefix] = {};
    if (!ReceiveAll(stream, prefix, kTcpLengthPrefix, deadline)) {
        return -1;
    }
    const int replyLength = prefix[0] << 8 | prefix[1];
    if (replyLength > kDnsMessageBufferSize || !ReceiveAll(stream, reply, replyLength, deadline)) {
        return -1;
    }
    return replyLength;
}

}  // namespace

int QueryMxRecords(const char* domain, const char* dnsServer, MxRecordArray& records) {
    // A malformed domain text is refused before anything is sent.
    const int domainLength = CheckDomainText(domain);
    if (domainLength < 0) {
        return 0;
    }
    char name[256] = {};
    std::memcpy(name, domain, static_cast<size_t>(domainLength));
    // 1. Where to ask; a name that does not resolve ends the query before a socket is opened.
    sockaddr_in server{};
    if (!GetServerAddress(dnsServer, &server)) {
        return 0;
    }
    WORD id = 0;
    if (!NewDnsQueryId(&id)) {
        return 0;
    }
    // 2. Unbound: the system picks the local port at the send.
    const CDatagramSocket socket;
    if (socket.Get() == INVALID_SOCKET) {
        return 0;
    }
    // 3.
    BYTE query[kDnsMessageBufferSize] = {};
    const int queryLength = BuildMxQuery(name, id, query);
    // 4. The one wait starts with the one datagram.
    const Clock::time_point deadline = Clock::now() + kReplyWait;
    if (::sendto(socket.Get(), query, static_cast<size_t>(queryLength), 0,
                 reinterpret_cast<const sockaddr*>(&server), sizeof server) != queryLength) {
        return 0;
    }
    // 5. to 8. One datagram, from the server only.
    BYTE reply[kDnsMessageBufferSize] = {};
    int replyLength = ReceiveDatagram(socket.Get(), server, deadline, reply);
    if (replyLength < 0) {
        return 0;
    }
    // 8., 9. Our ID and question, then the parse; a truncated reply is asked again over TCP.
    MxReplyVerdict verdict = ReadMxReply(reply, replyLength, query, queryLength, records);
    if (verdict == MxReplyVerdict::kTruncated) {
        std::memset(reply, 0, sizeof reply);
        replyLength = AskOverTcp(server, query, queryLength, deadline, reply);
        if (replyLength < 0) {
            return 0;
        }
        verdict = ReadMxReply(reply, replyLength, query, queryLength, records);
    }
    // 10. The socket closes on the way out.
    return verdict == MxReplyVerdict::kAnswered || verdict == MxReplyVerdict::kNoSuchName ? 1 : 0;
}
