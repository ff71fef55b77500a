#include "dns/mx_query.h"

#include <poll.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <vector>

#include "dns/dns_name.h"
#include "dns/dns_server_address.h"
#include "dns/dns_tcp.h"
#include "dns/mx_message.h"
#include "dns/query_id.h"
#include "platform/cancel_token.h"
#include "platform/socket.h"  // MillisecondsLeft
#include "platform/winsock.h"

namespace {

using Clock = std::chrono::steady_clock;

// Closes the datagram socket on every way out.
class CDatagramSocket {
  public:
    explicit CDatagramSocket(int family) : m_socket(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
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

// poll, not select: select cannot watch a descriptor numbered 1024 or above.
WaitEnd WaitForDatagram(SOCKET socket, Clock::time_point deadline) {
    return WaitForDescriptor(socket, POLLIN, MillisecondsLeft(deadline));
}

constexpr int kNoDatagram = -1;
constexpr int kForeignDatagram = -2;
constexpr int kCancelledWait = -3;

// The datagram's length; kNoDatagram when none came in time, kForeignDatagram when it is not from the
// server, kCancelledWait when the user ended the wait.
int ReceiveDatagram(SOCKET socket, const CDnsServerAddress& server, Clock::time_point deadline, BYTE* reply) {
    const WaitEnd waited = WaitForDatagram(socket, deadline);
    if (waited != WaitEnd::kReady) {
        return waited == WaitEnd::kCancelled ? kCancelledWait : kNoDatagram;
    }
    ULONG waiting = 0;  // 0 for an empty datagram, which is read so that it can be dropped
    if (ioctlsocket(socket, FIONREAD, &waiting) == SOCKET_ERROR) {
        return kNoDatagram;
    }
    sockaddr_storage source{};
    socklen_t sourceLength = sizeof source;
    // MSG_TRUNC gives the datagram's whole length, so one longer than the buffer fails, as on Winsock.
    const ssize_t received = ::recvfrom(socket, reply, kDnsMessageBufferSize, MSG_TRUNC,
                                        reinterpret_cast<sockaddr*>(&source), &sourceLength);
    if (received < 0) {
        return kNoDatagram;
    }
    // Only the server's address and port 53 may answer: anyone else is forging.
    if (!server.IsSourceOf(source)) {
        return kForeignDatagram;
    }
    return received > kDnsMessageBufferSize ? kNoDatagram : static_cast<int>(received);
}

MxQueryEnd EndOf(MxReplyVerdict verdict) {
    switch (verdict) {
        case MxReplyVerdict::kAnswered:
            return MxQueryEnd::kAnswered;
        case MxReplyVerdict::kNoSuchName:
            return MxQueryEnd::kNoSuchName;
        case MxReplyVerdict::kServerError:
            return MxQueryEnd::kServerError;
        case MxReplyVerdict::kMalformed:
            return MxQueryEnd::kMalformed;
        case MxReplyVerdict::kTruncated:  // only when TCP gave another truncated reply
            return MxQueryEnd::kTcpFailed;
        default:
            return MxQueryEnd::kNotOurReply;
    }
}

// One datagram out, then the reply to it: false when none came in the wait, else how the reply reads.
// RFC 5452 section 9.1: a datagram from anyone else, or not answering our ID and question, is dropped
// and the wait goes on, so that one forged datagram cannot make the lookup fail.
bool AskOverUdp(const CDnsServerAddress& server, const BYTE* query, int queryLength,
                Clock::time_point deadline, MxRecordArray& records, MxReplyVerdict* verdict,
                MxQueryOutcome* outcome) {
    // Unbound: the system picks the local port at the send.
    const CDatagramSocket socket(server.Family());
    if (socket.Get() == INVALID_SOCKET || ::sendto(socket.Get(), query, static_cast<size_t>(queryLength), 0,
                                                   server.Get(), server.Length()) != queryLength) {
        outcome->end = MxQueryEnd::kNotSent;
        return false;
    }
    outcome->end = MxQueryEnd::kSilent;  // or the kind of the last datagram dropped
    BYTE reply[kDnsMessageBufferSize] = {};
    for (;;) {
        const int replyLength = ReceiveDatagram(socket.Get(), server, deadline, reply);
        if (replyLength == kNoDatagram) {
            return false;
        }
        if (replyLength == kCancelledWait) {
            outcome->end = MxQueryEnd::kCancelled;
            return false;
        }
        if (replyLength == kForeignDatagram) {
            outcome->end = MxQueryEnd::kForeignSource;
            continue;
        }
        *verdict = ReadMxReply(reply, replyLength, query, queryLength, records, &outcome->rcode);
        if (*verdict != MxReplyVerdict::kNotOurReply) {
            return true;
        }
        outcome->end = MxQueryEnd::kNotOurReply;
    }
}

// RFC 7766 section 5: the truncated question asked again over TCP, in what is left of the wait; the
// reply may be as long as a two-byte length can say, and is read whole.
bool AskAgainOverTcp(const CDnsServerAddress& server, const BYTE* query, int queryLength,
                     Clock::time_point deadline, MxRecordArray& records, MxReplyVerdict* verdict,
                     MxQueryOutcome* outcome) {
    std::vector<BYTE> reply(kDnsTcpMessageMaxLength);
    outcome->overTcp = true;
    outcome->rcode = -1;
    const int replyLength =
        AskDnsOverTcp(server, query, queryLength, deadline, reply.data(), static_cast<int>(reply.size()));
    if (replyLength < 0) {
        outcome->end = IsCancelRequested() ? MxQueryEnd::kCancelled : MxQueryEnd::kTcpFailed;
        return false;
    }
    *verdict = ReadMxReply(reply.data(), replyLength, query, queryLength, records, &outcome->rcode);
    return true;
}

}  // namespace

int QueryMxRecords(const char* domain, const char* dnsServer, MxRecordArray& records) {
    return QueryMxRecords(domain, dnsServer, records, nullptr);
}

int QueryMxRecords(const char* domain, const char* dnsServer, MxRecordArray& records, MxQueryOutcome* outcome,
                   const DnsTimeLimits& limits) {
    MxQueryOutcome ignored;  // for a caller that needs only 1 or 0
    outcome = outcome ? outcome : &ignored;
    *outcome = MxQueryOutcome{};
    if (IsCancelRequested()) {  // the command was cancelled: no more queries go out
        outcome->end = MxQueryEnd::kCancelled;
        return 0;
    }
    // A malformed domain text is refused before anything is sent.
    const int domainLength = CheckDomainText(domain);
    if (domainLength < 0) {
        outcome->end = MxQueryEnd::kBadDomain;
        return 0;
    }
    char name[kMaxDnsNameLength + 1] = {};
    std::memcpy(name, domain, static_cast<size_t>(domainLength));
    // A server name that does not resolve ends the query before a socket is opened.
    CDnsServerAddress server;
    if (!server.Resolve(dnsServer)) {
        outcome->end = MxQueryEnd::kUnknownServer;
        return 0;
    }
    WORD id = 0;
    if (!NewDnsQueryId(&id)) {
        return 0;
    }
    BYTE query[kDnsMessageBufferSize] = {};
    const int queryLength = BuildMxQuery(name, id, query);
    // One wait for the reply, shared by the datagram and a TCP retry.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limits.reply);
    MxReplyVerdict verdict = MxReplyVerdict::kNotOurReply;
    if (!AskOverUdp(server, query, queryLength, deadline, records, &verdict, outcome)) {
        return 0;
    }
    if (verdict == MxReplyVerdict::kTruncated &&
        !AskAgainOverTcp(server, query, queryLength, deadline, records, &verdict, outcome)) {
        return 0;
    }
    outcome->end = EndOf(verdict);
    return verdict == MxReplyVerdict::kAnswered || verdict == MxReplyVerdict::kNoSuchName ? 1 : 0;
}

const char* DescribeMxQueryEnd(MxQueryEnd end) {
    switch (end) {
        case MxQueryEnd::kAnswered:
            return "answered";
        case MxQueryEnd::kNoSuchName:
            return "the domain does not exist (NXDOMAIN)";
        case MxQueryEnd::kBadDomain:
            return "not a well-formed domain name: nothing was sent";
        case MxQueryEnd::kUnknownServer:
            return "the server is not an address, nor a name that resolves";
        case MxQueryEnd::kNotSent:
            return "the query could not be sent";
        case MxQueryEnd::kSilent:
            return "silent: no reply within 5 seconds";
        case MxQueryEnd::kForeignSource:
            return "no reply within 5 seconds: only datagrams from another address or port";
        case MxQueryEnd::kNotOurReply:
            return "no reply within 5 seconds: only replies of another query ID or question";
        case MxQueryEnd::kServerError:
            return "the server answered with an error:";
        case MxQueryEnd::kMalformed:
            return "malformed reply: it does not parse to its end";
        case MxQueryEnd::kTcpFailed:
            return "truncated reply, and no whole reply over TCP";
        case MxQueryEnd::kCancelled:
            return "cancelled";
    }
    return "";
}

const char* RcodeName(int rcode) {
    static const char* const kNames[] = {"NOERROR",  "FORMERR", "SERVFAIL", "NXDOMAIN", "NOTIMP", "REFUSED",
                                         "YXDOMAIN", "YXRRSET", "NXRRSET",  "NOTAUTH",  "NOTZONE"};
    return rcode >= 0 && rcode < static_cast<int>(std::size(kNames)) ? kNames[rcode] : "";
}
