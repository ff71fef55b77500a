// kestrano-cli send: the dialog's Send command, with the To, From and body boxes given as options.
#include <cstdio>
#include <map>

#include "app/kestrano_dlg.h"
#include "cli/commands.h"
#include "cli/console_dialog.h"
#include "cli/options.h"
#include "res/resource.h"

namespace {

constexpr const char* kUsage = "usage: kestrano-cli send --to ADDRESS --from ADDRESS [--body TEXT]";
constexpr const char* kDefaultBody = "This message was delivered directly by Kestrano.";

}  // namespace

int RunSend(const Arguments& arguments) {
    if (WantsHelp(arguments)) {
        std::printf("%s\n", kUsage);
        return kExitSuccess;
    }
    ParsedOptions options;
    if (!options.Parse({{"--to", true}, {"--from", true}, {"--body", true}}, arguments, 0)) {
        return UsageError(options.Error(), kUsage);
    }
    if (!options.Has("--to") || !options.Has("--from")) {
        return UsageError("send needs --to and --from", kUsage);
    }
    ConsoleUi ui;
    ConsoleDialogWindow window({{IDC_TO, options.Value("--to")},
                                {IDC_FROM, options.Value("--from")},
                                {IDC_BODY, options.Has("--body") ? options.Value("--body") : kDefaultBody}});
    CKestranoDlg dialog;
    dialog.Attach(&window);
    dialog.OnOK();
    dialog.Detach();
    const bool sent = !ui.Boxes().empty() && ui.Boxes().back().text == "Send E-Mail successfully.";
    return sent ? kExitSuccess : kExitNotDelivered;
}
