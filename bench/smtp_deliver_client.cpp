// One delivery as a whole process, for the end-to-end benchmarks (bench/smtp_delivery_bench.py):
//   smtp_deliver_client PORT BODY-FILE [ATTACHMENT...]
// reads the body from BODY-FILE and hands it, with the attachments, to one CSmtpSession for 127.0.0.1.
// Exit status 0 when the server accepted the message; the session's error text otherwise.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "mail/smtpsession.h"
#include "platform/socket.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PORT BODY-FILE [ATTACHMENT...]\n", argv[0]);
        return 2;
    }
    std::string body;
    {
        std::ifstream in(argv[2], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", argv[2]);
            return 2;
        }
        in.seekg(0, std::ios::end);
        body.resize(static_cast<size_t>(in.tellg()));
        in.seekg(0);
        in.read(body.data(), static_cast<std::streamsize>(body.size()));
    }
    CStringArray attachments;
    for (int i = 3; i < argc; ++i) {
        attachments.Add(argv[i]);
    }
    WSADATA data{};
    WSAStartup(0x0202, &data);
    CSmtpSession session;
    const int result = session.Send("127.0.0.1", "", "", 0, "sender@example.test", "rcpt@example.test",
                                    "\"pc\" <sender@example.test>", "\"Torvane\" <rcpt@example.test>",
                                    "[pc] - Test [bench]", body.c_str(), nullptr, &attachments, nullptr,
                                    std::atoi(argv[1]));
    if (result != 1) {
        std::fprintf(stderr, "%s\n", session.GetError().GetString());
        return 1;
    }
    return 0;
}
