// kestrano-cli: the Send command and the adapter panel of Kestrano on a command line.
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/commands.h"
#include "platform/platform.h"

namespace {

constexpr const char* kUsage = "usage: kestrano-cli COMMAND [OPTIONS...]   (kestrano-cli --help)";
constexpr const char* kHelp =
    "usage: kestrano-cli COMMAND [OPTIONS...]\n"
    "\n"
    "Commands (each has --help):\n"
    "  send --to ADDRESS --from ADDRESS ...   deliver a message straight to the recipient's exchangers\n"
    "  mx DOMAIN                              the exchangers of DOMAIN, and how each DNS server answered\n"
    "  check ADDRESS                          would each exchanger take mail for ADDRESS? (sends none)\n"
    "  adapters                               the configuration of every network adapter\n"
    "  release INTERFACE                      give up the DHCP lease of an adapter\n"
    "  renew INTERFACE                        renew the DHCP lease of an adapter\n"
    "\n"
    "Exit status: 0 success; 1 not delivered, or refused for good (or no exchanger reached);\n"
    "2 bad arguments; 3 lookup failed (no DNS server answered, no exchanger, or the server named does not\n"
    "resolve); 4 adapter operation failed; 5 not delivered, or refused, for now (every exchanger that\n"
    "answered said 4xx; for check, the first that answered did).\n";

// A command's name is compared with argv[1]; run gets the arguments after it, and what it returns
// becomes the exit status of the program.
struct Command {
    const char* name;
    int (*run)(const Arguments&);
};

const Command kCommands[] = {{"send", RunSend},         {"mx", RunMx},           {"check", RunCheck},
                             {"adapters", RunAdapters}, {"release", RunRelease}, {"renew", RunRenew}};

}  // namespace

// Hands status back so that a command can report and leave in one statement. The reason goes to
// stderr, which keeps a JSON document on stdout free of other text.
int Fail(int status, const std::string& reason) {
    std::fprintf(stderr, "kestrano-cli: %s\n", reason.c_str());
    return status;
}

int UsageError(const std::string& reason, const char* usage) {
    std::fprintf(stderr, "kestrano-cli: %s\n%s\n", reason.c_str(), usage);
    return kExitUsage;
}

int main(int argc, char** argv) {
    // Texts are bytes in the locale's code page; dates and numbers stay in the C locale.
    std::setlocale(LC_CTYPE, "");
    // The comparisons below read argv[1], which names a command only when argc is at least 2.
    if (argc < 2) {
        return UsageError("no command given", kUsage);
    }
    // Help is answered before the socket library is started, as it needs no network.
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "help") == 0) {
        std::fputs(kHelp, stdout);
        return kExitSuccess;
    }
    for (const Command& command : kCommands) {
        if (std::strcmp(argv[1], command.name) == 0) {
            // The same application name as the dialog program, so that the message is the same.
            CWinApp app("kestrano");
            // WSAStartup has to come before the first socket call of a command, and WSACleanup
            // after its last; that is why the status is held in a variable instead of being
            // returned directly.
            WSADATA data{};
            WSAStartup(0x0202, &data);
            // The program name and the command are left out: for "kestrano-cli mx example.org
            // --json" argc is 4 and the command gets "example.org" and "--json".
            const int status = command.run(Arguments(argv + 2, argv + argc));
            WSACleanup();
            return status;
        }
    }
    // Reached when no entry of kCommands matched; the comparison is exact, so "MX" or "adapter"
    // ends here.
    return UsageError(std::string("unknown command ") + argv[1], kUsage);
}
