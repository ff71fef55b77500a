/*
 * Plays the server's half of an SMTP dialogue on a loopback socket, for one connection per object,
 * on a thread the constructor starts. ScriptedPeer steps through a list of sends, reads, pauses
 * and callbacks and, if the connection still holds, reads on until the client closes;
 * BareLfSmtpPeer answers lines as they come. The accessors for recorded data join the thread
 * first, so the test reads it without a lock, and the client has to be finished before the test
 * asks.
 */
#include "tests/mail/smtp_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

constexpr int kPeerWaitMs = 20000;  // the longest a peer waits for a client before giving up

}  // namespace

PeerStep Say(std::string bytes) {
    return {PeerStep::kSay, std::move(bytes), 0, {}};
}
PeerStep Hear() {
    return {PeerStep::kHear, "", 0, {}};
}
PeerStep HearData() {
    return {PeerStep::kHearData, "", 0, {}};
}
PeerStep Pause(int ms) {
    return {PeerStep::kPause, "", ms, {}};
}
PeerStep Close() {
    return {PeerStep::kClose, "", 0, {}};
}
PeerStep Do(std::function<void()> action) {
    return {PeerStep::kDo, "", 0, std::move(action)};
}

// Tests cut and splice this list by index, so its order is a contract. Replies stand at even
// positions: reply k is step 2k, counting the greeting as 0. Cutting to 6 steps ends with RCPT
// heard and unanswered; starting at step 3 resumes with the read of MAIL.
std::vector<PeerStep> HappyServer() {
    return {Say("220 peer.test ESMTP ready\r\n"),
            Hear(),
            Say("250 peer.test\r\n"),
            Hear(),
            Say("250 sender ok\r\n"),
            Hear(),
            Say("250 recipient ok\r\n"),
            Hear(),
            Say("354 go ahead\r\n"),
            HearData(),
            Say("250 queued as 42\r\n")};
}

ScriptedPeer::ScriptedPeer(std::vector<PeerStep> script, int receiveBufferBytes)
    : m_listener(receiveBufferBytes), m_script(std::move(script)) {
    // Started in the body, not the initializer list, because m_thread is declared before m_fd and
    // m_received, which Play uses and which must be initialised first.
    m_thread = std::thread([this] { Play(); });
}

ScriptedPeer::~ScriptedPeer() {
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

std::string ScriptedPeer::Received() {
    if (m_thread.joinable()) {
        m_thread.join();
    }
    return m_received;
}

bool ScriptedPeer::Connected() {
    Received();
    return m_connected;
}

bool ScriptedPeer::ClientClosedEarly() {
    Received();
    return m_closedEarly;
}

// Searches the whole tail again after each read, so a marker split between two segments is still
// found. Bytes past the marker stay in m_received, and m_consumed tells the next step where to
// begin. A poll that times out fails without marking an early close.
bool ScriptedPeer::ReadUntil(const std::string& marker, size_t from) {
    for (;;) {
        const size_t at = m_received.find(marker, from);
        if (at != std::string::npos) {
            m_consumed = at + marker.size();
            return true;
        }
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, kPeerWaitMs) <= 0) {
            return false;
        }
        char buffer[65536];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            m_closedEarly = true;
            return false;
        }
        m_received.append(buffer, static_cast<size_t>(n));
    }
}

void ScriptedPeer::Play() {
    m_fd = m_listener.Accept(kPeerWaitMs);
    if (m_fd < 0) {
        return;
    }
    m_connected = true;
    // Without this a small write could be held back until the previous one is acknowledged, and
    // replies split on purpose might arrive joined.
    const int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    bool open = true;
    for (const PeerStep& step : m_script) {
        if (!open) {
            break;
        }
        switch (step.kind) {
            case PeerStep::kSay:
                // MSG_NOSIGNAL turns a write to a closed connection into an error return; SIGPIPE
                // would end the test program.
                open = ::send(m_fd, step.bytes.data(), step.bytes.size(), MSG_NOSIGNAL) ==
                       static_cast<ssize_t>(step.bytes.size());
                break;
            case PeerStep::kHear:
                open = ReadUntil("\r\n", m_consumed);
                break;
            case PeerStep::kHearData:
                // The data ends with CR LF "." CR LF; the CR LF may be the one that ended DATA.
                open = ReadUntil("\r\n.\r\n", m_consumed >= 2 ? m_consumed - 2 : 0);
                break;
            case PeerStep::kPause:
                std::this_thread::sleep_for(std::chrono::milliseconds(step.ms));
                break;
            case PeerStep::kClose:
                ::close(m_fd);
                m_fd = -1;
                // Returns past the final read loop, so a close made by the script never counts as
                // the client closing early.
                return;
            case PeerStep::kDo:
                step.action();
                break;
        }
    }
    // Whatever else the client sends, until it closes; a QUIT is answered, as a server does.
    for (bool answered = false; open;) {
        pollfd p{m_fd, POLLIN, 0};
        char buffer[65536];
        const ssize_t n = ::poll(&p, 1, kPeerWaitMs) > 0 ? ::recv(m_fd, buffer, sizeof buffer, 0) : -1;
        if (n <= 0) {
            break;
        }
        m_received.append(buffer, static_cast<size_t>(n));
        // The search starts at m_consumed, so a QUIT that a Hear step already took is not answered
        // here.
        if (!answered && m_received.find("QUIT\r\n", m_consumed) != std::string::npos) {
            answered = true;
            const std::string bye = "221 peer.test closing\r\n";
            ::send(m_fd, bye.data(), bye.size(), MSG_NOSIGNAL);
        }
    }
    ::close(m_fd);
    m_fd = -1;
}

BareLfSmtpPeer::BareLfSmtpPeer() {
    m_thread = std::thread([this] { Serve(); });
}

BareLfSmtpPeer::~BareLfSmtpPeer() {
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

std::vector<std::string> BareLfSmtpPeer::Commands() {
    if (m_thread.joinable()) {
        m_thread.join();
    }
    return m_commands;
}

std::vector<BareLfSmtpPeer::Message> BareLfSmtpPeer::Messages() {
    Commands();
    return m_messages;
}

// Cuts at LF and drops one CR before it, so "a\r\n" and "a\n" both give "a". What follows the LF
// waits in m_pending for the next call.
bool BareLfSmtpPeer::ReadLine(std::string* line) {
    for (;;) {
        const size_t lf = m_pending.find('\n');
        if (lf != std::string::npos) {
            *line = m_pending.substr(0, lf);
            m_pending.erase(0, lf + 1);
            if (!line->empty() && line->back() == '\r') {
                line->pop_back();
            }
            return true;
        }
        pollfd p{m_fd, POLLIN, 0};
        char buffer[65536];
        const ssize_t n = ::poll(&p, 1, kPeerWaitMs) > 0 ? ::recv(m_fd, buffer, sizeof buffer, 0) : -1;
        if (n <= 0) {
            return false;
        }
        m_pending.append(buffer, static_cast<size_t>(n));
    }
}

void BareLfSmtpPeer::Serve() {
    m_fd = m_listener.Accept(kPeerWaitMs);
    if (m_fd < 0) {
        return;
    }
    auto say = [this](const char* text) { ::send(m_fd, text, std::strlen(text), MSG_NOSIGNAL); };
    say("220 lax.test\r\n");
    std::string line;
    std::string mailFrom;
    while (ReadLine(&line)) {
        m_commands.push_back(line);
        if (line.rfind("MAIL", 0) == 0) {
            mailFrom = line;
        } else if (line == "DATA") {
            say("354 go ahead\r\n");
            Message message{mailFrom, ""};
            // These lines bypass m_commands, so text the server takes as message data never shows
            // up as a command. The 250 for the message is the one sent at the foot of the loop.
            while (ReadLine(&line) && line != ".") {
                message.data += line + "\n";
            }
            m_messages.push_back(message);
        } else if (line == "QUIT") {
            say("221 bye\r\n");
            break;
        }
        say("250 ok\r\n");
    }
    ::close(m_fd);
    m_fd = -1;
}
