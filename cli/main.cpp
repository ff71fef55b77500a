// kestrano-cli: the main dialog's Send command from a command line.
//   kestrano-cli send --to ADDRESS --from ADDRESS [--body TEXT]
// Exit status: 0 when an exchanger accepted the message, 1 when the send failed, 2 for bad arguments.
#include <clocale>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "app/kestrano_dlg.h"
#include "cli/console_dialog.h"
#include "platform/platform.h"
#include "res/resource.h"

namespace {

constexpr int kExitSent = 0;
constexpr int kExitNotSent = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage = "usage: kestrano-cli send --to ADDRESS --from ADDRESS [--body TEXT]\n";
constexpr const char* kDefaultBody = "This message was delivered directly by Kestrano.";

// The control texts of the Send command from "--to", "--from" and "--body"; false on a bad argument.
bool ReadSendArguments(int argc, char** argv, std::map<int, CString>* texts) {
    const std::map<std::string, int> options = {{"--to", IDC_TO}, {"--from", IDC_FROM}, {"--body", IDC_BODY}};
    (*texts)[IDC_BODY] = kDefaultBody;
    for (int i = 0; i < argc; i += 2) {
        const auto option = options.find(argv[i]);
        if (option == options.end() || i + 1 >= argc) {
            std::fprintf(stderr, "kestrano-cli: %s: %s\n", argv[i],
                         option == options.end() ? "unknown option" : "needs a value");
            return false;
        }
        (*texts)[option->second] = argv[i + 1];
    }
    if (texts->count(IDC_TO) == 0 || texts->count(IDC_FROM) == 0) {
        std::fprintf(stderr, "kestrano-cli: send needs --to and --from\n");
        return false;
    }
    return true;
}

int RunSend(int argc, char** argv) {
    std::map<int, CString> texts;
    if (!ReadSendArguments(argc, argv, &texts)) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    ConsoleUi ui;
    ConsoleDialogWindow window(std::move(texts));
    CKestranoDlg dialog;
    dialog.Attach(&window);
    dialog.OnOK();
    dialog.Detach();
    const bool sent = !ui.Boxes().empty() && ui.Boxes().back().text == "Send E-Mail successfully.";
    return sent ? kExitSent : kExitNotSent;
}

}  // namespace

int main(int argc, char** argv) {
    // Texts are bytes in the locale's code page; dates and numbers stay in the C locale.
    std::setlocale(LC_CTYPE, "");
    if (argc < 2 || std::strcmp(argv[1], "send") != 0) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    // The same application name as the dialog program, so that the message is the same.
    CWinApp app("kestrano");
    WSADATA data{};
    if (WSAStartup(0x0202, &data) != 0) {
        WSACleanup();
        return kExitNotSent;
    }
    const int status = RunSend(argc - 2, argv + 2);
    WSACleanup();
    return status;
}
