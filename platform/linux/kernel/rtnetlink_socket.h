// A socket to the kernel's routing tables (rtnetlink): one request at a time, its answer read message by
// message through the bounds-checked reader of netlink_message.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/kernel/netlink_message.h"

namespace linuxnet {

// A request: the netlink header, the message type's own header, then attributes.
class RtnetlinkRequest {
  public:
    template <typename Header>
    RtnetlinkRequest(std::uint16_t type, std::uint16_t flags, const Header& header)
        : m_type(type), m_flags(flags) {
        Append(&header, sizeof header);
    }

    // An attribute of exactly the bytes of value (a u32, an address).
    template <typename T>
    RtnetlinkRequest& Attribute(std::uint16_t type, const T& value) {
        return Attribute(type, &value, sizeof value);
    }
    RtnetlinkRequest& Attribute(std::uint16_t type, const void* data, size_t length);

    std::uint16_t Type() const { return m_type; }
    std::uint16_t Flags() const { return m_flags; }
    // The body after the netlink header, each part padded to the netlink alignment.
    const std::vector<std::uint8_t>& Body() const { return m_body; }

  private:
    void Append(const void* data, size_t length);

    std::uint16_t m_type;
    std::uint16_t m_flags;
    std::vector<std::uint8_t> m_body;
};

class RtnetlinkSocket {
  public:
    RtnetlinkSocket() = default;
    ~RtnetlinkSocket();
    RtnetlinkSocket(const RtnetlinkSocket&) = delete;
    RtnetlinkSocket& operator=(const RtnetlinkSocket&) = delete;

    // False, with the reason in error, when the socket cannot be made.
    bool Open(std::string* error);

    using Reader = std::function<void(const NetlinkMessage&)>;
    // Sends request and hands each message of its answer to read: every message up to NLMSG_DONE for a
    // dump, else the one message that answers. Messages of other requests, and datagrams that are not
    // the kernel's, are passed over. False, with the reason in reason, when the request cannot be sent,
    // the kernel answers with an error, or the answer cannot be read whole; the kernel's error number then
    // goes to refusal, when given (0 for any other failure).
    bool Transact(const RtnetlinkRequest& request, const Reader& read, std::string* reason,
                  int* refusal = nullptr);

  private:
    struct Answer {
        bool done = false;
        bool interrupted = false;  // NLM_F_DUMP_INTR: the tables changed while the dump ran
        int refusal = 0;           // the kernel's error number, when it answered with one
        std::string failure;
    };
    bool Send(const RtnetlinkRequest& request, std::string* reason);
    bool ReadDatagram(const Reader& read, Answer* answer);
    void Take(const NetlinkMessage& message, const Reader& read, Answer* answer);

    int m_fd = -1;
    std::uint32_t m_sequence = 0;
    std::unique_ptr<std::uint8_t[]> m_buffer;  // one datagram of an answer
};

}  // namespace linuxnet
