// Stands in for a running DHCP client in the trust tests: copied under a client's name and started with a
// client's arguments, it does nothing until killed, and notes each signal it gets in the file that
// KESTRANO_SIGNAL_LOG names, so a test sees that no signal reached it.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

int g_log = -1;

void Note(int signal) {
    const char* name = signal == SIGUSR1   ? "USR1\n"
                       : signal == SIGUSR2 ? "USR2\n"
                       : signal == SIGALRM ? "ALRM\n"
                       : signal == SIGTERM ? "TERM\n"
                       : signal == SIGHUP  ? "HUP\n"
                                           : "INT\n";
    if (g_log >= 0) {
        const ssize_t ignored = write(g_log, name, strlen(name));
        (void)ignored;
    }
}

}  // namespace

int main() {
    if (const char* log = std::getenv("KESTRANO_SIGNAL_LOG")) {
        g_log = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    }
    struct sigaction action {};
    action.sa_handler = Note;
    for (const int signal : {SIGHUP, SIGINT, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM}) {
        sigaction(signal, &action, nullptr);
    }
    while (true) {
        pause();
    }
}
