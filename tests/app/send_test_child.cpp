// A fresh process for the Send command's test that needs a host name of its own: with a UTS namespace
// whose host name is empty, runs the Send command once against the given DNS server and prints each
// message box on a line of its own (or "no-uts" when it cannot make the namespace).
//   send_test_child nameless DNS-SERVER-ADDRESS
#include <sched.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>

#include "app/kestrano_dlg.h"
#include "platform/platform.h"
#include "res/resource.h"
#include "tests/netinfo/scripted_ip_helper.h"
#include "tests/support/recording_dialog.h"
#include "tests/support/recording_ui.h"

int main(int argc, char** argv) {
    if (argc != 3 || std::strcmp(argv[1], "nameless") != 0) {
        std::fprintf(stderr, "usage: %s nameless DNS-SERVER-ADDRESS\n", argv[0]);
        return 2;
    }
    if (::unshare(CLONE_NEWUTS) != 0 || ::sethostname("", 0) != 0) {
        std::printf("no-uts\n");
        return 0;
    }
    CWinApp app("kestrano");
    WSADATA data{};
    WSAStartup(0x0202, &data);
    ScriptedIpHelper adapters;
    ScriptedAdapter adapter;
    adapter.index = 3;
    adapter.name = "eth-n";
    adapters.adapters = {adapter};
    adapters.dnsServers[3] = {argv[2]};

    RecordingUi ui;
    RecordingDialogWindow window({IDC_TO, IDC_FROM, IDC_BODY});
    window.Type(IDC_TO, "someone@example.test");
    window.Type(IDC_FROM, "sender@example.test");
    window.Type(IDC_BODY, "body");
    CKestranoDlg dialog;
    dialog.Attach(&window);
    dialog.OnOK();
    for (const RecordedBox& box : ui.Boxes()) {
        std::printf("%s\n", box.text.GetString());
    }
    WSACleanup();
    return 0;
}
