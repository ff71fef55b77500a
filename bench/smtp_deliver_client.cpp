// One delivery as a whole process, for the end-to-end benchmarks (bench/smtp_delivery_bench.py):
//   smtp_deliver_client PORT BODY-FILE [ATTACHMENT...]
// reads the body from BODY-FILE and hands it, with the attachments, to one CSmtpSession for 127.0.0.1.
// Exit status 0 when the server accepted the message; the session's error text otherwise.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>

#include "mail/smtpsession.h"
#include "platform/socket.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PORT BODY-FILE [ATTACHMENT...]\n", argv[0]);
        return 2;
    }
    // The body whole in memory, as a caller holds it, handed to the session shared rather than copied.
    CString body;
    {
        const int fd = ::open(argv[2], O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            std::fprintf(stderr, "cannot read %s\n", argv[2]);
            return 2;
        }
        const size_t size = static_cast<size_t>(st.st_size);
        char* buffer = body.GetBufferSetLength(static_cast<int>(size));
        size_t done = 0;
        for (ssize_t n = 1; done < size && n > 0; done += static_cast<size_t>(n > 0 ? n : 0)) {
            n = ::read(fd, buffer + done, size - done);
        }
        body.ReleaseBuffer(static_cast<int>(done));
        ::close(fd);
    }
    CStringArray attachments;
    for (int i = 3; i < argc; ++i) {
        attachments.Add(argv[i]);
    }
    WSADATA data{};
    WSAStartup(0x0202, &data);
    MailMessage message;
    message.host = "127.0.0.1";
    message.from = "sender@example.test";
    message.to = "rcpt@example.test";
    message.fromDisplay = "\"pc\" <sender@example.test>";
    message.toDisplay = "\"Torvane\" <rcpt@example.test>";
    message.subject = "[pc] - Test [bench]";
    message.body = ShareText(std::move(body));
    message.attachments.Append(attachments);
    message.port = std::atoi(argv[1]);
    CSmtpSession session;
    const int result = session.Send(message);
    if (result != 1) {
        std::fprintf(stderr, "%s\n", session.GetError().GetString());
        return 1;
    }
    return 0;
}
