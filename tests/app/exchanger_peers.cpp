/*
 * Plays scripted SMTP servers on loopback port 25 from one background thread. The listeners are
 * bound first, then Start launches Serve, which polls them, accepts a connection, logs its address
 * and plays the listener's kind to the end before it takes the next. The logs are shared with the
 * test's thread under m_lock and handed out as copies, while the listener list has no lock and so
 * must be complete before Start. Stop raises the flag, joins the thread and only then closes the
 * sockets it polled.
 */
#include "tests/app/exchanger_peers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kReadWaitMs = 5000;

// Listens on address, port 25; -1 when the address cannot be bound.
int ListenOn25(const std::string& address) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(25);
    if (::inet_pton(AF_INET, address.c_str(), &at.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void Write(int fd, const std::string& text) {
    (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
}

// Reads until the bytes received end with marker; false when the peer closed or went silent.
bool ReadUntil(int fd, const std::string& marker, std::string* received) {
    // Compares the tail of all bytes so far, so a marker split over two reads is still found. The
    // size test comes first because the subtraction would wrap on shorter input.
    while (received->size() < marker.size() ||
           received->compare(received->size() - marker.size(), marker.size(), marker) != 0) {
        pollfd p{fd, POLLIN, 0};
        char buffer[4096];
        // The wait starts afresh for each chunk: it limits a silence, not the whole read.
        if (::poll(&p, 1, kReadWaitMs) <= 0) {
            return false;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return false;
        }
        received->append(buffer, static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

std::string ExchangerPeers::Add(Kind kind) {
    // 127.25.P.N: P from the process id, so that test programs running side by side do not meet.
    for (int attempt = 0; attempt < 254; ++attempt) {
        // Process id 1000, first attempt: 1000 % 254 = 238, so the first peer gets 127.25.239.1. A
        // failed bind moves P on by one within 1 to 254.
        const std::string address = "127.25." + std::to_string(1 + (::getpid() + attempt) % 254) + "." +
                                    std::to_string(m_listeners.size() + 1);
        const int fd = ListenOn25(address);
        if (fd >= 0) {
            m_listeners.push_back({fd, address, kind});
            return address;
        }
    }
    return "";
}

void ExchangerPeers::Start() {
    m_thread = std::thread([this] { Serve(); });
}

void ExchangerPeers::Stop() {
    m_stop = true;
    // Not joinable when Start never ran or Stop already did, so the destructor can call Stop again
    // after a test has.
    if (m_thread.joinable()) {
        m_thread.join();
    }
    for (const Listener& listener : m_listeners) {
        ::close(listener.fd);
    }
    m_listeners.clear();
}

std::vector<std::string> ExchangerPeers::Connections() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_connections;
}

std::vector<std::string> ExchangerPeers::Messages() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_messages;
}

std::vector<std::string> ExchangerPeers::Envelopes() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_envelopes;
}

// One connection at a time: the Send command tries its exchangers one after the other.
void ExchangerPeers::Serve() {
    std::vector<pollfd> waits;
    for (const Listener& listener : m_listeners) {
        waits.push_back({listener.fd, POLLIN, 0});
    }
    while (!m_stop) {
        // The 20 ms limit bounds how long a raised m_stop goes unnoticed.
        if (::poll(waits.data(), waits.size(), 20) <= 0) {
            continue;
        }
        for (size_t i = 0; i < waits.size(); ++i) {
            if (!(waits[i].revents & POLLIN)) {
                continue;
            }
            const int connection = ::accept4(m_listeners[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                continue;
            }
            {
                // Logged before any reply, and the lock is released before the dialogue, so a test
                // can see the connection while a silent peer still holds it.
                std::lock_guard<std::mutex> hold(m_lock);
                m_connections.push_back(m_listeners[i].address);
            }
            if (m_listeners[i].kind == kRefuse) {
                Write(connection, "554 no mail taken here\r\n");
            } else if (m_listeners[i].kind == kSilent) {
                StaySilent(connection);
            } else {
                Converse(connection, m_listeners[i].kind);
            }
            ::close(connection);
        }
    }
}

// Says nothing until the client closes or the peers stop.
void ExchangerPeers::StaySilent(int connection) {
    char byte = 0;
    while (!m_stop) {
        pollfd wait{connection, POLLIN, 0};
        if (::poll(&wait, 1, 20) > 0 && ::recv(connection, &byte, 1, 0) <= 0) {
            return;
        }
    }
}

void ExchangerPeers::Converse(int connection, Kind kind) {
    const char* const recipient = kind == kRecipientUnknown ? "550 5.1.1 unknown user\r\n"
                                  : kind == kRecipientLater ? "450 4.7.1 try again later\r\n"
                                                            : "250 recipient ok\r\n";
    Write(connection, "220 exchanger.test ready\r\n");
    std::string envelope;
    // Replies go by position, not by what the command says; QUIT alone is recognised, as after a
    // refused recipient.
    for (const char* reply : {"250 hello\r\n", "250 sender ok\r\n", recipient, "354 go ahead\r\n"}) {
        std::string command;
        if (!ReadUntil(connection, "\r\n", &command)) {
            return;
        }
        envelope += command;
        if (command == "QUIT\r\n") {
            Write(connection, "221 bye\r\n");
            return;
        }
        Write(connection, reply);
    }
    std::string data;
    if (!ReadUntil(connection, "\r\n.\r\n", &data)) {
        return;
    }
    // The client hears this before the message is logged, so tests read the logs after Stop, whose
    // join waits for both entries.
    Write(connection, "250 queued\r\n");
    std::lock_guard<std::mutex> hold(m_lock);
    m_messages.push_back(data);
    m_envelopes.push_back(envelope);
}
