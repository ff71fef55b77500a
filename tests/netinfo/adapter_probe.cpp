// Runs the adapter code inside a test network namespace (started there with `ip netns exec`) and
// prints what it sees, one "key=value" line each, for the test that built the namespace to check.
//   adapter_probe [--folder KEY=PATH]... [--timeout-ms N] COMMAND...
// with the commands show, release IFINDEX and renew IFINDEX run in order in one process, as the
// adapter panel runs them (a released dhcpcd is known again only by the process that released it).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "netinfo/netinfo.h"
#include "platform/linux/linux_ip_helper.h"

namespace {

// Turns the leading options into a LinuxSystemPaths, registers a CLinuxIpHelper built from it as
// the IP Helper provider, and then works through the commands against one CNetAdapterList. Options
// have to precede the first command, because the provider is constructed from the paths once
// option parsing has ended. Provider and list both outlive the command loop, so a renew runs
// against the same objects as the release before it. A failed release or renewal is printed as a
// result and leaves the exit status 0; usage errors go to stderr and give 2.
bool SetFolder(LinuxSystemPaths& paths, const std::string& assignment) {
    // Splitting at the first equals sign lets the path contain more of them: "run=/tmp/a=b" gives
    // the key "run" and the value "/tmp/a=b".
    const size_t equals = assignment.find('=');
    if (equals == std::string::npos) {
        return false;
    }
    const std::string key = assignment.substr(0, equals);
    const std::string value = assignment.substr(equals + 1);
    if (key == "programs") {
        // Replaces the whole list, so when the key is repeated the last folder alone remains.
        paths.programFolders = {value};
    } else if (key == "resolv") {
        paths.resolvConf = value;
    } else if (key == "run") {
        paths.runFolder = value;
    } else if (key == "dhclient") {
        paths.dhclientLeaseFolder = value;
    } else if (key == "networkd") {
        paths.networkdFolder = value;
    } else if (key == "nm-leases") {
        paths.networkManagerLeaseFolder = value;
    } else if (key == "nm-run") {
        paths.networkManagerRunFolder = value;
    } else if (key == "state") {
        paths.stateFolder = value;
    } else {
        return false;
    }
    return true;
}

void Show(CNetAdapterList& list) {
    // Refresh must come before GetCount, which would otherwise report the adapters of an earlier
    // command.
    std::printf("refresh=%d\n", list.Refresh());
    std::printf("count=%d\n", list.GetCount());
    for (int i = 0; i < list.GetCount(); ++i) {
        const CNetAdapterInfo& r = *list.GetAt(i);
        std::printf("adapter=%u\n", r.GetIndex());
        std::printf("name=%s\n", r.GetAdapterName().GetString());
        std::printf("description=%s\n", r.GetDescription().GetString());
        std::printf("type=%s\n", r.GetTypeName().GetString());
        std::printf("dhcp=%d\n", r.IsDhcpEnabled());
        // Address and mask are paired by position. Two addresses give two "ip=" lines and none
        // gives no line, so a reader must accept repeated and absent keys.
        for (int a = 0; a < r.GetIpAddressCount(); ++a) {
            std::printf("ip=%s/%s\n", r.GetIpAddress(a).GetString(), r.GetSubnetMask(a).GetString());
        }
        for (int d = 0; d < r.GetDnsServerCount(); ++d) {
            std::printf("dns=%s\n", r.GetDnsServer(d).GetString());
        }
        for (int g = 0; g < r.GetGatewayCount(); ++g) {
            std::printf("gateway=%s\n", r.GetGateway(g).GetString());
        }
        std::printf("dhcp_server=%s\n", r.GetDhcpServer().GetString());
        std::printf("lease_obtained=%ld\n", static_cast<long>(r.GetLeaseObtained()));
        std::printf("lease_expires=%ld\n", static_cast<long>(r.GetLeaseExpires()));
        std::printf("wins=%d\n", r.IsWinsEnabled());
        std::printf("wins_primary=%s\n", r.GetPrimaryWinsServer().GetString());
        std::printf("wins_secondary=%s\n", r.GetSecondaryWinsServer().GetString());
        std::printf("current=%s\n", r.GetCurrentIpAddress().GetString());
        std::printf("mac=%s\n", r.GetMacAddress().GetString());
    }
    std::printf("now=%ld\n", static_cast<long>(std::time(nullptr)));
}

}  // namespace

int main(int argc, char** argv) {
    LinuxSystemPaths paths;
    int at = 1;
    // Each option takes a value, hence the step of two. A lone "--folder" at the end stops this
    // loop and is then rejected below as an unknown command.
    for (; at + 1 < argc && argv[at][0] == '-'; at += 2) {
        if (std::strcmp(argv[at], "--timeout-ms") == 0) {
            paths.commandTimeoutMs = std::atoi(argv[at + 1]);
        } else if (std::strcmp(argv[at], "--folder") != 0 || !SetFolder(paths, argv[at + 1])) {
            std::fprintf(stderr, "adapter_probe: unknown option %s %s\n", argv[at], argv[at + 1]);
            return 2;
        }
    }
    if (at >= argc) {
        std::fprintf(stderr, "adapter_probe: say show, release IFINDEX or renew IFINDEX\n");
        return 2;
    }
    CLinuxIpHelper provider(paths);
    SetIpHelperProvider(&provider);
    CNetAdapterList list;
    int status = 0;
    for (; at < argc && status == 0; ++at) {
        const std::string command = argv[at];
        std::printf("command=%s\n", command.c_str());
        if (command == "show") {
            Show(list);
        } else if ((command == "release" || command == "renew") && at + 1 < argc) {
            // The index is looked up in a fresh list, so no "show" is needed first.
            list.Refresh();
            // The increment consumes the operand: in "release 7 show" it moves from "release" to
            // "7", and the loop's own increment then reaches "show".
            const auto index = static_cast<DWORD>(std::strtoul(argv[++at], nullptr, 10));
            CNetAdapterInfo* record = list.FindByIndex(index);
            const auto started = std::chrono::steady_clock::now();
            // A missing adapter gives -1, which keeps it apart from the 0 of an operation that
            // failed.
            const int result = !record                ? -1
                               : command == "release" ? record->ReleaseAddress()
                                                      : record->RenewAddress();
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - started);
            std::printf("result=%d\n", result);
            std::printf("error=%s\n",
                        record ? record->GetOperationErrorText().GetString() : "no such adapter");
            std::printf("elapsed_ms=%lld\n", static_cast<long long>(took.count()));
        } else {
            std::fprintf(stderr, "adapter_probe: unknown command %s\n", command.c_str());
            status = 2;
        }
        // Stdout is fully buffered on a pipe; flushing after each command delivers its lines even
        // if a later command hangs or crashes.
        std::fflush(stdout);
    }
    // The provider is a local of main, so it is unregistered before it is destroyed.
    SetIpHelperProvider(nullptr);
    return status;
}
