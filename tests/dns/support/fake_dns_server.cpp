/*
 * Serves scripted DNS replies from one background thread that polls a UDP and a TCP socket. A
 * datagram goes from Serve through Answer to the socket SocketFor picks, a connection goes to
 * ServeTcp; both are recorded before the script runs. Queries are handled one at a time, so a
 * delay in a script holds up those behind it. m_lock guards the scripts and the records, which the
 * test's thread shares; the descriptors are left to the serving thread until Stop has joined it.
 */
#include "tests/dns/support/fake_dns_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <chrono>

#include "tests/dns/support/loopback_port53.h"
#include "tests/dns/support/read_exactly.h"

std::string CFakeDnsServer::Start(const std::string& address, const std::string& otherAddress) {
    // A given address gets one try; otherwise 254 tries cover the last bytes 1 to 254 once each.
    for (int n = 0; n < (address.empty() ? 254 : 1) && m_tcp < 0; ++n) {
        const std::string candidate = address.empty() ? LoopbackCandidate("127.0.53.", n) : address;
        m_udp = BindPort53(candidate, SOCK_DGRAM);
        m_tcp = m_udp < 0 ? -1 : BindPort53(candidate, SOCK_STREAM);
        // Half a pair is released, so that after each try both sockets are open or both are -1.
        if (m_tcp < 0 && m_udp >= 0) {
            ::close(m_udp);
            m_udp = -1;
        }
        m_address = candidate;
    }
    if (m_tcp < 0) {
        return "port 53 is taken on " + (address.empty() ? std::string("every 127.0.53.x") : address);
    }
    m_otherAddress = !otherAddress.empty()                  ? otherAddress
                     : m_address.rfind("127.0.53.", 0) == 0 ? "127.0.52." + m_address.substr(9)
                                                            : "127.0.52.1";
    // Started last: the thread reads the sockets and addresses without a lock.
    m_thread = std::thread([this] { Serve(); });
    return "";
}

void CFakeDnsServer::Stop() {
    if (m_thread.joinable()) {
        m_stop = true;
        m_thread.join();
    }
    if (m_udp >= 0) {
        uint8_t buffer[65536];
        ssize_t n;
        // Zero is a valid length, an empty datagram; -1 ends the loop once the queue is empty.
        // These queries are recorded but not answered.
        while ((n = ::recv(m_udp, buffer, sizeof buffer, MSG_DONTWAIT)) >= 0) {
            std::lock_guard<std::mutex> hold(m_lock);
            m_datagrams.emplace_back(buffer, buffer + n);
        }
    }
    // Goes through pointers to reset the members to -1, so a second Stop, as from the destructor,
    // closes nothing twice.
    for (int* fd : {&m_udp, &m_tcp, &m_otherPort, &m_otherSource}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
    for (int fd : m_held) {
        ::close(fd);
    }
    m_held.clear();
}

std::vector<DnsBytes> CFakeDnsServer::Datagrams() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_datagrams;
}

std::vector<DnsBytes> CFakeDnsServer::TcpQueries() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_tcpQueries;
}

void CFakeDnsServer::Serve() {
    while (!m_stop) {
        pollfd waiting[2] = {{m_udp, POLLIN, 0}, {m_tcp, POLLIN, 0}};
        // The 20 ms timeout bounds how long an idle server takes to notice m_stop.
        if (::poll(waiting, 2, 20) <= 0) {
            continue;
        }
        if (waiting[0].revents & POLLIN) {
            uint8_t buffer[65536];
            sockaddr_storage client{};
            socklen_t size = sizeof client;
            const ssize_t n =
                ::recvfrom(m_udp, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&client), &size);
            if (n >= 0) {
                const DnsBytes query(buffer, buffer + n);
                {
                    // The lock ends before Answer, which takes the same non-recursive mutex.
                    // Recording first means a client holding its reply finds its query in
                    // Datagrams.
                    std::lock_guard<std::mutex> hold(m_lock);
                    m_datagrams.push_back(query);
                }
                Answer(query, client);
            }
        }
        if (waiting[1].revents & POLLIN) {
            ServeTcp();
        }
    }
}

void CFakeDnsServer::Answer(const DnsBytes& query, const sockaddr_storage& client) {
    UdpScript script;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // A copy, so that the script and its delays run unlocked and may themselves call Datagrams
        // or OnDatagram.
        script = m_udpScript;
    }
    if (!script) {
        return;
    }
    for (const FakeDatagram& datagram : script(query)) {
        // Delays add up: 100 ms and then 50 ms send at about 100 and 150 ms.
        if (datagram.delayMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(datagram.delayMs));
        }
        const int from = SocketFor(datagram.source);
        ::sendto(from, datagram.bytes.data(), datagram.bytes.size(), 0,
                 reinterpret_cast<const sockaddr*>(&client),
                 client.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));
    }
}

// The extra sockets are opened on first use and kept until Stop. Port 0 lets the kernel choose a
// free port on the server's own address, while the other address keeps port 53, so just one of the
// two differs.
int CFakeDnsServer::SocketFor(FakeDatagram::Source source) {
    if (source == FakeDatagram::kOtherPort && m_otherPort < 0) {
        sockaddr_storage at{};
        const socklen_t length = SocketAddressOf(m_address, 0, &at);
        m_otherPort = ::socket(at.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ::bind(m_otherPort, reinterpret_cast<const sockaddr*>(&at), length);
    }
    if (source == FakeDatagram::kOtherAddress && m_otherSource < 0) {
        m_otherSource = BindPort53(m_otherAddress, SOCK_DGRAM);
    }
    switch (source) {
        case FakeDatagram::kOtherPort:
            return m_otherPort;
        case FakeDatagram::kOtherAddress:
            return m_otherSource;
        default:
            return m_udp;
    }
}

void CFakeDnsServer::ServeTcp() {
    const int connection = ::accept4(m_tcp, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
        return;
    }
    uint8_t prefix[2];
    DnsBytes query;
    if (ReadExactly(connection, prefix, 2, 2000)) {
        // The length comes high byte first: 0x01 0x2C is 300 bytes.
        query.resize(static_cast<size_t>(prefix[0] << 8 | prefix[1]));
        if (!ReadExactly(connection, query.data(), query.size(), 2000)) {
            query.clear();
        }
    }
    TcpScript script;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // A query cut short is recorded as an empty one, so the test still sees that a connection
        // came.
        m_tcpQueries.push_back(query);
        script = m_tcpScript;
    }
    // Without a script the default answer applies, which closes the connection with no reply.
    const FakeTcpAnswer answer = script ? script(query) : FakeTcpAnswer{};
    if (answer.action == FakeTcpAnswer::kHold) {
        // Stays open and silent until Stop closes it.
        m_held.push_back(connection);
        return;
    }
    if (answer.action == FakeTcpAnswer::kReply) {
        // Length and message share one buffer and go out in one send; MSG_NOSIGNAL turns a client
        // that has gone into an error instead of SIGPIPE.
        DnsBytes framed = {static_cast<uint8_t>(answer.message.size() >> 8),
                           static_cast<uint8_t>(answer.message.size() & 0xFF)};
        framed.insert(framed.end(), answer.message.begin(), answer.message.end());
        (void)::send(connection, framed.data(), framed.size(), MSG_NOSIGNAL);
    }
    ::close(connection);
}
