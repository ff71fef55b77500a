// One delivery over STARTTLS as a whole process, through the mail library's TLS room, for
// bench/tls_delivery.sh until the command line speaks TLS itself:
//   tls_deliver_client HOST MESSAGE-FILE
// EHLO and STARTTLS in the clear, the handshake (the certificate must verify for HOST), EHLO again, MAIL,
// RCPT, DATA with the message file as it stands (CR LF lines, none beginning with a period), QUIT.
// Exit status 0 when the server took the message; what failed otherwise.
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "mail/smtpreply.h"
#include "mail/tls_session.h"

namespace {

constexpr int kLimitMs = 30000;
using Receive = std::function<int(char*, int)>;
using Send = std::function<bool(const std::string&)>;

int Connect(const char* host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host, "25", &hints, &found) != 0) {
        return -1;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool connected = fd >= 0 && ::connect(fd, found->ai_addr, found->ai_addrlen) == 0;
    ::freeaddrinfo(found);
    if (!connected && fd >= 0) {
        ::close(fd);
    }
    return connected ? fd : -1;
}

// Sends command (none for the greeting) and reads its reply; whether the reply has the code expected.
bool Step(const Send& send, const Receive& receive, const std::string& command, const char* expected) {
    if (!command.empty() && !send(command)) {
        std::fprintf(stderr, "cannot send %s\n", command.substr(0, command.find('\r')).c_str());
        return false;
    }
    CSmtpReplyBuffer replies;
    char buffer[1024];
    int length = 0;
    for (int n = 1; n > 0 && (length = replies.CompleteReplyLength()) == 0;) {
        if ((n = receive(buffer, sizeof buffer)) > 0) {
            replies.Append(buffer, n);
        }
    }
    const std::string reply = length > 0 ? replies.Take(length).GetString() : "(no whole reply)";
    if (reply.rfind(expected, 0) != 0) {
        const std::string what = command.empty() ? "the greeting" : command.substr(0, command.find('\r'));
        std::fprintf(stderr, "%s got: %s\n", what.c_str(), reply.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s HOST MESSAGE-FILE\n", argv[0]);
        return 2;
    }
    std::ifstream file(argv[2], std::ios::binary);
    const std::string message((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const int fd = Connect(argv[1]);
    if (fd < 0 || message.empty()) {
        std::fprintf(stderr, "cannot connect to %s or read %s\n", argv[1], argv[2]);
        return 1;
    }
    const Receive clearReceive = [fd](char* buffer, int size) {
        return static_cast<int>(::recv(fd, buffer, static_cast<size_t>(size), 0));
    };
    const Send clearSend = [fd](const std::string& bytes) {
        return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    };
    if (!Step(clearSend, clearReceive, "", "220") || !Step(clearSend, clearReceive, "EHLO vm\r\n", "250") ||
        !Step(clearSend, clearReceive, "STARTTLS\r\n", "220")) {
        return 1;
    }
    CTlsSession session;
    const TlsHandshakeResult handshake = session.Handshake(fd, argv[1], TlsPolicy::kRequired, kLimitMs);
    if (!handshake.Established()) {
        std::fprintf(stderr, "%s\n", handshake.error.c_str());
        return 1;
    }
    const Receive receive = [&session](char* buffer, int size) {
        return session.Receive(buffer, size, kLimitMs);
    };
    const Send send = [&session](const std::string& bytes) {
        return session.Send(bytes.data(), static_cast<int>(bytes.size()), kLimitMs) ==
               static_cast<int>(bytes.size());
    };
    const bool taken = Step(send, receive, "EHLO vm\r\n", "250") &&
                       Step(send, receive, "MAIL FROM:<bench@sender.test>\r\n", "250") &&
                       Step(send, receive, "RCPT TO:<someone@example.test>\r\n", "250") &&
                       Step(send, receive, "DATA\r\n", "354") &&
                       Step(send, receive, message + ".\r\n", "250") &&
                       Step(send, receive, "QUIT\r\n", "221");
    session.Close(kLimitMs);
    ::close(fd);
    return taken ? 0 : 1;
}
