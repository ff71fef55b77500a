// Mail exchangers on loopback port 25 for the Send command's tests. Each one refuses every message with
// a 554 greeting, refuses the recipient for good (550) or for now (450), takes the message with a
// minimal SMTP dialogue, or says nothing at all; the order of connections is logged.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ExchangerPeers {
  public:
    enum Kind { kRefuse, kAccept, kRecipientUnknown, kRecipientLater, kSilent };

    ExchangerPeers() = default;
    ~ExchangerPeers() { Stop(); }
    ExchangerPeers(const ExchangerPeers&) = delete;
    ExchangerPeers& operator=(const ExchangerPeers&) = delete;

    // A new exchanger of kind on a loopback address of this process, port 25; its dotted address, or
    // the empty text when no address could be bound. Add them all before Start.
    std::string Add(Kind kind);
    void Start();
    void Stop();

    // Addresses in the order clients connected to them.
    std::vector<std::string> Connections() const;
    // The message data each accepting exchanger took, in order.
    std::vector<std::string> Messages() const;
    // The commands before the data of each of those messages, as received: HELO, MAIL, RCPT, DATA.
    std::vector<std::string> Envelopes() const;

  private:
    struct Listener {
        int fd;
        std::string address;
        Kind kind;
    };
    void Serve();
    void Converse(int connection, Kind kind);
    void StaySilent(int connection);

    std::vector<Listener> m_listeners;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_lock;
    std::vector<std::string> m_connections;
    std::vector<std::string> m_messages;
    std::vector<std::string> m_envelopes;
};
