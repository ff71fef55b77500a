// A fresh process for the mail tests that must end a program or change its host name. Forking the
// threaded test binary instead can leave the child on a lock that another thread held at the fork.
// Prints one word (and exits 0) so that the test can tell the outcomes apart:
//   deliver-async PORT        SendMail on a thread, then return from main: "started" once main returns
//                             (the static destructors, the wait for deliveries among them, then run)
//   helo-as NAME PORT HOSTS   with a UTS namespace whose host name is NAME and, when HOSTS is not empty,
//                             a mount namespace whose /etc/hosts holds HOSTS, one session to PORT:
//                             "delivered", "refused" (Parameter Error!), "failed: <error>", or "no-uts"
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mail/maildispatch.h"
#include "mail/smtpsession.h"
#include "tests/mail/smtp_test_support.h"

namespace {

int DeliverAsync(UINT port) {
    const TestMessage m;
    const int started =
        SendMail(1, m.host.c_str(), m.user.c_str(), m.password.c_str(), m.auth, m.from.c_str(), m.to.c_str(),
                 m.fromDisplay.c_str(), m.toDisplay.c_str(), m.subject.c_str(), m.body.c_str(), m.charset,
                 &m.attachments, &m.extraRecipients, static_cast<int>(port));
    std::printf("%s\n", started == 1 ? "started" : "not-started");
    std::fflush(stdout);
    return 0;
}

// /etc/hosts, for this process alone, made of hosts.
bool HostsFileOfOwn(const std::string& hosts) {
    char path[] = "/tmp/kestrano-hosts.XXXXXX";
    const int fd = ::mkstemp(path);
    const bool written =
        fd >= 0 && ::write(fd, hosts.data(), hosts.size()) == static_cast<ssize_t>(hosts.size());
    if (fd >= 0) {
        ::close(fd);
    }
    const bool bound = written && ::unshare(CLONE_NEWNS) == 0 &&
                       ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                       ::mount(path, "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
    ::unlink(path);  // the bind mount keeps the file
    return bound;
}

int HeloAs(const std::string& name, UINT port, const std::string& hosts) {
    if (::unshare(CLONE_NEWUTS) != 0 || ::sethostname(name.data(), name.size()) != 0 ||
        (!hosts.empty() && !HostsFileOfOwn(hosts))) {
        std::printf("no-uts\n");
        return 0;
    }
    TestSession session(5000);  // a session that should have been refused fails soon, not in minutes
    const int result = SendMessage(session, TestMessage(), port);
    if (result == 1) {
        std::printf("delivered\n");
    } else if (session.GetError() == "Parameter Error!") {
        std::printf("refused\n");
    } else {
        std::printf("failed: %s\n", session.GetError().GetString());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    WSADATA data{};
    WSAStartup(0x0202, &data);
    if (argc == 3 && std::strcmp(argv[1], "deliver-async") == 0) {
        return DeliverAsync(static_cast<UINT>(std::atoi(argv[2])));
    }
    if (argc == 5 && std::strcmp(argv[1], "helo-as") == 0) {
        return HeloAs(argv[2], static_cast<UINT>(std::atoi(argv[3])), argv[4]);
    }
    std::fprintf(stderr, "usage: %s deliver-async PORT | helo-as NAME PORT HOSTS\n", argv[0]);
    return 2;
}
