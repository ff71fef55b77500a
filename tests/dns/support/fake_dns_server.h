// A scripted DNS server for one test: UDP and TCP on port 53 of a loopback address of its own.
// It records every query it receives and answers as the test's script says.
#pragma once

#include <netinet/in.h>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/dns/support/dns_message_builder.h"

// One datagram the server sends back, and where from.
struct FakeDatagram {
    enum Source { kServer, kOtherPort, kOtherAddress };
    DnsBytes bytes;
    Source source = kServer;
    int delayMs = 0;  // wait before sending
};

// What the server does with a query over TCP.
struct FakeTcpAnswer {
    enum Action { kReply, kClose, kHold };
    Action action = kClose;
    DnsBytes message;  // sent with its two-byte length in front when action is kReply
};

class CFakeDnsServer {
  public:
    using UdpScript = std::function<std::vector<FakeDatagram>(const DnsBytes& query)>;
    using TcpScript = std::function<FakeTcpAnswer(const DnsBytes& query)>;

    CFakeDnsServer() = default;
    CFakeDnsServer(const CFakeDnsServer&) = delete;
    CFakeDnsServer& operator=(const CFakeDnsServer&) = delete;
    ~CFakeDnsServer() { Stop(); }

    // Binds port 53 on address (of either family), or on a free 127.0.53.x when address is empty, and
    // starts serving; a datagram "from another address" comes from otherAddress, by default 127.0.52.x.
    // The empty text on success, else what failed.
    std::string Start(const std::string& address = "", const std::string& otherAddress = "");
    // Stops serving; datagrams still queued are counted as received.
    void Stop();

    const char* Address() const { return m_address.c_str(); }
    void OnDatagram(UdpScript script) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_udpScript = std::move(script);
    }
    void OnTcpQuery(TcpScript script) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_tcpScript = std::move(script);
    }
    // Answers every datagram with these bytes.
    void ReplyWith(const DnsBytes& reply) {
        OnDatagram([reply](const DnsBytes&) { return std::vector<FakeDatagram>{{reply}}; });
    }

    std::vector<DnsBytes> Datagrams() const;
    std::vector<DnsBytes> TcpQueries() const;

  private:
    void Serve();
    void Answer(const DnsBytes& query, const sockaddr_storage& client);
    void ServeTcp();
    int SocketFor(FakeDatagram::Source source);

    std::string m_address;
    std::string m_otherAddress;  // 127.0.52.x for a 127.0.53.x server, unless Start names another
    int m_udp = -1;
    int m_tcp = -1;
    int m_otherPort = -1;
    int m_otherSource = -1;
    std::vector<int> m_held;
    UdpScript m_udpScript;
    TcpScript m_tcpScript;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    mutable std::mutex m_lock;
    std::vector<DnsBytes> m_datagrams;
    std::vector<DnsBytes> m_tcpQueries;
};
