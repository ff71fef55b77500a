// A bare DNS client for benchmarks and the corpus capture: sends a message as it is and returns the
// reply as it came, over a connected UDP socket or over TCP, with no checks of its own.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <string>

#include "tests/dns/support/dns_message_builder.h"
#include "tests/dns/support/read_exactly.h"

class CRawDnsClient {
  public:
    explicit CRawDnsClient(const std::string& address) {
        m_server.sin_family = AF_INET;
        m_server.sin_port = htons(53);
        ::inet_pton(AF_INET, address.c_str(), &m_server.sin_addr);
        m_udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (m_udp >= 0 &&
            ::connect(m_udp, reinterpret_cast<const sockaddr*>(&m_server), sizeof m_server) != 0) {
            ::close(m_udp);
            m_udp = -1;
        }
    }
    CRawDnsClient(const CRawDnsClient&) = delete;
    CRawDnsClient& operator=(const CRawDnsClient&) = delete;
    ~CRawDnsClient() {
        if (m_udp >= 0) {
            ::close(m_udp);
        }
    }

    // One datagram out, one in (waiting at most a second); empty when none came.
    DnsBytes OverUdp(const DnsBytes& message) {
        if (m_udp < 0 ||
            ::send(m_udp, message.data(), message.size(), 0) != static_cast<ssize_t>(message.size())) {
            return {};
        }
        pollfd waiting{m_udp, POLLIN, 0};
        if (::poll(&waiting, 1, 1000) != 1) {
            return {};
        }
        const ssize_t n = ::recv(m_udp, m_buffer, sizeof m_buffer, 0);
        return n > 0 ? DnsBytes(m_buffer, m_buffer + n) : DnsBytes();
    }

    // The message framed by its length over a fresh TCP connection; the reply without its frame.
    DnsBytes OverTcp(const DnsBytes& message) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        DnsBytes reply;
        if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&m_server), sizeof m_server) == 0) {
            DnsBytes framed = {static_cast<uint8_t>(message.size() >> 8),
                               static_cast<uint8_t>(message.size())};
            framed.insert(framed.end(), message.begin(), message.end());
            uint8_t prefix[2];
            if (::send(fd, framed.data(), framed.size(), MSG_NOSIGNAL) ==
                    static_cast<ssize_t>(framed.size()) &&
                ReadExactly(fd, prefix, 2, 1000)) {
                reply.resize(static_cast<size_t>(prefix[0] << 8 | prefix[1]));
                if (!ReadExactly(fd, reply.data(), reply.size(), 1000)) {
                    reply.clear();
                }
            }
        }
        if (fd >= 0) {
            ::close(fd);
        }
        return reply;
    }

  private:
    sockaddr_in m_server{};
    int m_udp = -1;
    uint8_t m_buffer[65536];
};
