// The one bounds-checked reader of the kernel's rtnetlink answers: the messages of a received datagram,
// and the attributes of a message or of a nested attribute by type. Every fetch is checked against the
// end of the bytes it reads from and fails, reading nothing, when it would pass it.
#pragma once

#include <linux/netlink.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

namespace linuxnet {

// A run of received bytes; empty when absent.
class NetlinkBytes {
  public:
    NetlinkBytes() = default;
    NetlinkBytes(const std::uint8_t* start, size_t length) : m_start(start), m_length(start ? length : 0) {}

    bool Present() const { return m_start != nullptr; }  // an attribute of no bytes is present too
    size_t Length() const { return m_length; }
    const std::uint8_t* Data() const { return m_start; }

    // The length bytes from offset; empty when they do not all lie inside.
    NetlinkBytes Slice(size_t offset, size_t length) const {
        return Contains(offset, length) ? NetlinkBytes(m_start + offset, length) : NetlinkBytes();
    }
    // The bytes from offset to the end; empty when offset lies past it.
    NetlinkBytes From(size_t offset) const {
        return offset <= m_length ? Slice(offset, m_length - offset) : NetlinkBytes();
    }

    // A fixed-size header or value at offset, copied out (the kernel aligns to 4 bytes only).
    template <typename T>
    bool Read(size_t offset, T* value) const {
        if (!Contains(offset, sizeof(T))) {
            return false;
        }
        std::memcpy(value, m_start + offset, sizeof(T));
        return true;
    }

    // A value of exactly the size of T (a u32, an address); false when absent or of another size.
    template <typename T>
    bool ReadExactly(T* value) const {
        return m_length == sizeof(T) && Read(0, value);
    }

    // The bytes up to the first NUL, or all of them when there is none.
    std::string Text() const {
        const auto* text = reinterpret_cast<const char*>(m_start);
        return m_start ? std::string(text, strnlen(text, m_length)) : std::string();
    }

  private:
    bool Contains(size_t offset, size_t count) const {
        return offset <= m_length && count <= m_length - offset;
    }

    const std::uint8_t* m_start = nullptr;
    size_t m_length = 0;
};

// One message of a datagram: its header's fields and the bytes after the header.
struct NetlinkMessage {
    std::uint16_t type = 0;
    std::uint16_t flags = 0;
    std::uint32_t sequence = 0;
    NetlinkBytes payload;
};

// Walks the messages of one datagram, each at the aligned end of the last (netlink(7)); stops at the
// first whose length does not fit in what is left.
class NetlinkMessages {
  public:
    explicit NetlinkMessages(NetlinkBytes datagram) : m_rest(datagram) {}

    bool Next(NetlinkMessage* message) {
        nlmsghdr header{};
        if (!m_rest.Read(0, &header) || header.nlmsg_len < NLMSG_HDRLEN ||
            header.nlmsg_len > m_rest.Length()) {
            return false;
        }
        message->type = header.nlmsg_type;
        message->flags = header.nlmsg_flags;
        message->sequence = header.nlmsg_seq;
        message->payload = m_rest.Slice(NLMSG_HDRLEN, header.nlmsg_len - NLMSG_HDRLEN);
        m_rest = m_rest.From(NLMSG_ALIGN(header.nlmsg_len));
        return true;
    }

  private:
    NetlinkBytes m_rest;
};

// The bytes after a message's family header of type Header, where its attributes begin.
template <typename Header>
NetlinkBytes AttributesAfter(const NetlinkMessage& message) {
    return message.payload.From(NLMSG_ALIGN(sizeof(Header)));
}

// The attributes of a message after its family header, or of a nested attribute, by type. Of several of
// one type the last counts, as the kernel's own parser keeps them; types above MaxType are passed over.
template <unsigned MaxType>
class NetlinkAttributes {
  public:
    explicit NetlinkAttributes(NetlinkBytes bytes) {
        nlattr header{};
        while (bytes.Read(0, &header) && header.nla_len >= NLA_HDRLEN && header.nla_len <= bytes.Length()) {
            const unsigned type = header.nla_type & NLA_TYPE_MASK;
            if (type <= MaxType) {
                m_byType[type] = bytes.Slice(NLA_HDRLEN, header.nla_len - NLA_HDRLEN);
            }
            bytes = bytes.From(NLA_ALIGN(header.nla_len));
        }
    }

    // The attribute's value; empty, and not present, when the message has none of that type.
    NetlinkBytes operator[](unsigned type) const { return type <= MaxType ? m_byType[type] : NetlinkBytes(); }

  private:
    std::array<NetlinkBytes, MaxType + 1> m_byType{};
};

}  // namespace linuxnet
