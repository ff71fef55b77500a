// rtnetlink requests over a socket of our own: each datagram of the answer is received into one buffer
// and its messages are handed on where they lie, with no copy and no allocation per message.
#include "platform/linux/kernel/rtnetlink_socket.h"

#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#ifndef NETLINK_GET_STRICT_CHK
#define NETLINK_GET_STRICT_CHK 12
#endif

namespace linuxnet {
namespace {

// The kernel fills the datagrams of a dump up to 32 KiB; only per-VF details, which no request here
// asks for, make a single message larger.
constexpr size_t kReceiveBuffer = 64 * 1024;

std::string ErrnoText(int error) {
    return std::strerror(error);
}

}  // namespace

RtnetlinkRequest& RtnetlinkRequest::Attribute(std::uint16_t type, const void* data, size_t length) {
    nlattr header{};
    header.nla_len = static_cast<std::uint16_t>(NLA_HDRLEN + length);
    header.nla_type = type;
    Append(&header, sizeof header);
    Append(data, length);
    return *this;
}

void RtnetlinkRequest::Append(const void* data, size_t length) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    m_body.insert(m_body.end(), bytes, bytes + length);
    m_body.resize(NLMSG_ALIGN(m_body.size()));
}

RtnetlinkSocket::~RtnetlinkSocket() {
    if (m_fd >= 0) {
        close(m_fd);
    }
}

bool RtnetlinkSocket::Open(std::string* error) {
    m_fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (m_fd < 0) {
        *error = "rtnetlink: cannot open a socket: " + ErrnoText(errno);
        return false;
    }
    // Lets the kernel filter a dump by the request's header (the route table), where it can (4.20 on).
    const int on = 1;
    setsockopt(m_fd, SOL_NETLINK, NETLINK_GET_STRICT_CHK, &on, sizeof on);
    // Not cleared: only what the kernel writes is read, and pages it never writes are never touched.
    m_buffer.reset(new std::uint8_t[kReceiveBuffer]);
    m_sequence = static_cast<std::uint32_t>(std::time(nullptr));
    return true;
}

bool RtnetlinkSocket::Send(const RtnetlinkRequest& request, std::string* reason) {
    nlmsghdr header{};
    header.nlmsg_len = static_cast<std::uint32_t>(NLMSG_HDRLEN + request.Body().size());
    header.nlmsg_type = request.Type();
    header.nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | request.Flags());
    header.nlmsg_seq = ++m_sequence;
    iovec parts[] = {{&header, NLMSG_HDRLEN},
                     {const_cast<std::uint8_t*>(request.Body().data()), request.Body().size()}};
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    msghdr message{};
    message.msg_name = &kernel;
    message.msg_namelen = sizeof kernel;
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    ssize_t sent;
    do {
        sent = sendmsg(m_fd, &message, 0);
    } while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(header.nlmsg_len)) {
        *reason = sent < 0 ? ErrnoText(errno) : "the request was cut short";
        return false;
    }
    return true;
}

bool RtnetlinkSocket::Transact(const RtnetlinkRequest& request, const Reader& read, std::string* reason,
                               int* refusal) {
    int noRefusal = 0;
    refusal = refusal ? refusal : &noRefusal;
    *refusal = 0;
    if (m_fd < 0) {
        *reason = "the socket is not open";
        return false;
    }
    if (!Send(request, reason)) {
        return false;
    }
    Answer answer;
    while (!answer.done) {
        if (!ReadDatagram(read, &answer)) {
            *reason = answer.failure;
            return false;
        }
    }
    if (answer.interrupted && answer.failure.empty()) {
        answer.failure = "the kernel's tables changed during the dump";
    }
    *reason = answer.failure;
    *refusal = answer.refusal;
    return answer.failure.empty();
}

// False when the answer can no longer be read whole; answer->failure says why.
bool RtnetlinkSocket::ReadDatagram(const Reader& read, Answer* answer) {
    sockaddr_nl sender{};
    iovec part{m_buffer.get(), kReceiveBuffer};
    msghdr header{};
    header.msg_name = &sender;
    header.msg_namelen = sizeof sender;
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    ssize_t length;
    do {
        length = recvmsg(m_fd, &header, 0);
    } while (length < 0 && errno == EINTR);
    if (length <= 0 || (header.msg_flags & MSG_TRUNC) != 0) {
        answer->failure = length < 0    ? ErrnoText(errno)
                          : length == 0 ? "an empty answer"
                                        : "an answer too long to read";
        return false;
    }
    if (sender.nl_pid != 0) {
        return true;  // only the kernel answers our requests
    }
    NetlinkMessages messages(NetlinkBytes(m_buffer.get(), static_cast<size_t>(length)));
    NetlinkMessage message;
    while (!answer->done && messages.Next(&message)) {
        if (message.sequence == m_sequence) {
            Take(message, read, answer);
        }
    }
    return true;
}

// NLMSG_ERROR ends an answer (an error of 0 is an acknowledgement), NLMSG_DONE ends a dump and may carry
// the error that cut it short, and any message without NLM_F_MULTI is an answer in itself.
void RtnetlinkSocket::Take(const NetlinkMessage& message, const Reader& read, Answer* answer) {
    int error = 0;
    if (message.type == NLMSG_ERROR || message.type == NLMSG_DONE) {
        answer->done = true;
        if (message.payload.Read(0, &error) && error < 0) {
            answer->refusal = -error;
            answer->failure = ErrnoText(-error);
        } else if (message.type == NLMSG_ERROR && message.payload.Length() < sizeof error) {
            answer->failure = "a short error message";
        }
        return;
    }
    if (message.type == NLMSG_NOOP || message.type == NLMSG_OVERRUN) {
        return;
    }
    answer->interrupted = answer->interrupted || (message.flags & NLM_F_DUMP_INTR) != 0;
    read(message);
    answer->done = (message.flags & NLM_F_MULTI) == 0;
}

}  // namespace linuxnet
