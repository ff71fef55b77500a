// kestrano-cli adapters, release and renew: the adapter panel on a command line. The report of every
// adapter (or the same records as JSON), and the panel's Release and Renew for an interface by name.
#include <malloc.h>

#include <cstdio>
#include <string>

#include "app/adapter_report.h"
#include "cli/commands.h"
#include "cli/console_ui.h"
#include "cli/json_writer.h"
#include "cli/options.h"
#include "netinfo/netinfo.h"
#include "platform/ui.h"

namespace {

constexpr const char* kAdaptersUsage = "usage: kestrano-cli adapters [--json]";
constexpr const char* kAdaptersHelp =
    "\n"
    "Prints the adapter panel's report of every network adapter: index, description, name, type, DHCP or\n"
    "static, each address with its mask, DNS servers, gateways, DHCP server and lease times, WINS servers,\n"
    "the current address and the hardware address; then, beyond the panel's report, the adapter's IPv6\n"
    "addresses with prefix length and scope, IPv6 DNS servers and IPv6 default gateways.\n"
    "\n"
    "  --json   one JSON array, an object per adapter, its fields named after the report's values\n";
// The JSON goes out in pieces of about this size: few writes, and the memory it takes stays flat.
constexpr size_t kJsonPieceBytes = 64 * 1024;
constexpr const char* kReleaseUsage = "usage: kestrano-cli release INTERFACE";
constexpr const char* kRenewUsage = "usage: kestrano-cli renew INTERFACE";
constexpr const char* kOperationHelp =
    "\n"
    "Asks the DHCP client that manages INTERFACE (dhclient, dhcpcd, udhcpc, NetworkManager or\n"
    "systemd-networkd) to release, or to renew, its lease, within 30 seconds, and prints the adapter\n"
    "panel's message. A renewal succeeds only when the adapter then holds a lease from a DHCP server.\n"
    "\n"
    "Exit status: 0 done; 4 no such adapter, or the client failed (the reason on standard error).\n";

// The IPv6 lines of an adapter, which the panel's report does not have.
std::string Ipv6Lines(const CNetAdapterInfo& a) {
    std::string lines;
    char line[160];
    for (int i = 0; i < a.GetIpv6AddressCount(); ++i) {
        std::snprintf(line, sizeof line, "IPv6.%d : %s/%d\tScope : %s\n", i + 1,
                      a.GetIpv6Address(i).GetString(), a.GetIpv6PrefixLength(i),
                      a.GetIpv6Scope(i).GetString());
        lines += line;
    }
    for (int j = 0; j < a.GetIpv6DnsServerCount(); ++j) {
        std::snprintf(line, sizeof line, "IPv6 DNS.%d : %s\n", j + 1, a.GetIpv6DnsServer(j).GetString());
        lines += line;
    }
    for (int k = 0; k < a.GetIpv6GatewayCount(); ++k) {
        std::snprintf(line, sizeof line, "IPv6 Gateway.%d : %s\n", k + 1, a.GetIpv6Gateway(k).GetString());
        lines += line;
    }
    return lines;
}

// The report as a terminal shows it: LF line ends.
std::string ForTerminal(const CString& report) {
    std::string text;
    for (char c : report.view()) {
        if (c != '\r') {
            text += c;
        }
    }
    return text;
}

void WriteLeaseTime(JsonWriter& json, const char* key, LONG seconds) {
    json.Key(key);
    seconds < 0 ? json.Null() : json.Number(seconds);  // a negative time is an unknown one
}

void WriteIpv6Json(JsonWriter& json, const CNetAdapterInfo& a) {
    json.Key("Ipv6Addresses").BeginArray();
    for (int i = 0; i < a.GetIpv6AddressCount(); ++i) {
        json.BeginObject().Key("Address").String(a.GetIpv6Address(i).view());
        json.Key("PrefixLength")
            .Number(a.GetIpv6PrefixLength(i))
            .Key("Scope")
            .String(a.GetIpv6Scope(i).view());
        json.EndObject();
    }
    json.EndArray().Key("Ipv6DnsServers").BeginArray();
    for (int j = 0; j < a.GetIpv6DnsServerCount(); ++j) {
        json.String(a.GetIpv6DnsServer(j).view());
    }
    json.EndArray().Key("Ipv6Gateways").BeginArray();
    for (int k = 0; k < a.GetIpv6GatewayCount(); ++k) {
        json.String(a.GetIpv6Gateway(k).view());
    }
    json.EndArray();
}

void WriteAdapterJson(JsonWriter& json, const CNetAdapterInfo& a) {
    json.BeginObject().Key("Index").Number(a.GetIndex()).Key("AdapterName").String(a.GetAdapterName().view());
    json.Key("Description").String(a.GetDescription().view()).Key("TypeName").String(a.GetTypeName().view());
    json.Key("DhcpEnabled").Bool(a.IsDhcpEnabled() != 0).Key("IpAddresses").BeginArray();
    for (int i = 0; i < a.GetIpAddressCount(); ++i) {
        json.BeginObject().Key("IpAddress").String(a.GetIpAddress(i).view());
        json.Key("SubnetMask").String(a.GetSubnetMask(i).view()).EndObject();
    }
    json.EndArray().Key("DnsServers").BeginArray();
    for (int j = 0; j < a.GetDnsServerCount(); ++j) {
        json.String(a.GetDnsServer(j).view());
    }
    json.EndArray().Key("Gateways").BeginArray();
    for (int k = 0; k < a.GetGatewayCount(); ++k) {
        json.String(a.GetGateway(k).view());
    }
    json.EndArray().Key("DhcpServer").String(a.GetDhcpServer().view());
    WriteLeaseTime(json, "LeaseObtained", a.GetLeaseObtained());
    WriteLeaseTime(json, "LeaseExpires", a.GetLeaseExpires());
    json.Key("WinsEnabled").Bool(a.IsWinsEnabled() != 0);
    json.Key("PrimaryWinsServer").String(a.GetPrimaryWinsServer().view());
    json.Key("SecondaryWinsServer").String(a.GetSecondaryWinsServer().view());
    json.Key("CurrentIpAddress").String(a.GetCurrentIpAddress().view());
    json.Key("MacAddress").String(a.GetMacAddress().view());
    WriteIpv6Json(json, a);
    json.EndObject();
}

// The adapter whose name (the interface's) is name; null when none is.
CNetAdapterInfo* FindAdapter(const CNetAdapterList& adapters, const std::string& name) {
    for (int i = 0; i < adapters.GetCount(); ++i) {
        CNetAdapterInfo* adapter = adapters.GetAt(i);
        if (adapter && adapter->GetAdapterName() == name.c_str()) {
            return adapter;
        }
    }
    return nullptr;
}

std::string AdapterNames(const CNetAdapterList& adapters) {
    std::string names;
    for (int i = 0; i < adapters.GetCount(); ++i) {
        if (const CNetAdapterInfo* adapter = adapters.GetAt(i)) {
            names += (names.empty() ? "" : ", ") + adapter->GetAdapterName().str();
        }
    }
    return names.empty() ? "none" : names;
}

// Release or renew of the adapter named in arguments, with the panel's messages.
int RunOperation(const Arguments& arguments, const char* usage, int (CNetAdapterInfo::*operation)(),
                 CString (*done)(const CString&), const char* failed) {
    if (WantsHelp(arguments)) {
        std::printf("%s\n%s", usage, kOperationHelp);
        return kExitSuccess;
    }
    ParsedOptions options;
    if (!options.Parse({}, arguments, 1)) {
        return UsageError(options.Error(), usage);
    }
    const std::string& name = options.Positionals().front();
    CNetAdapterList adapters;
    adapters.Refresh();
    CNetAdapterInfo* adapter = FindAdapter(adapters, name);
    if (!adapter) {
        return Fail(kExitAdapterFailed,
                    "no adapter named " + name + " (adapters: " + AdapterNames(adapters) + ")");
    }
    ConsoleUi ui;
    if (!(adapter->*operation)()) {
        const CString why = adapter->GetOperationErrorText();
        AfxMessageBox(failed, MB_ICONHAND, 0, why);
        return Fail(kExitAdapterFailed,
                    name + ": " + (why.IsEmpty() ? std::string("the DHCP client failed") : why.str()));
    }
    AfxMessageBox(done(adapter->GetDescription()), MB_ICONINFORMATION, 0);
    return kExitSuccess;
}

}  // namespace

int RunAdapters(const Arguments& arguments) {
    if (WantsHelp(arguments)) {
        std::printf("%s\n%s", kAdaptersUsage, kAdaptersHelp);
        return kExitSuccess;
    }
    ParsedOptions options;
    if (!options.Parse({{"--json"}}, arguments, 0)) {
        return UsageError(options.Error(), kAdaptersUsage);
    }
    // A listing of many links frees large blocks and takes new ones: they stay in the heap for reuse,
    // since an unmap stops the other processors this process ran on (to flush their TLBs) and every
    // fresh page costs a fault. The process ends soon after.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
    CNetAdapterList adapters;
    adapters.Refresh();
    if (options.Has("--json")) {
        JsonWriter json;
        json.BeginArray();
        for (int i = 0; i < adapters.GetCount(); ++i) {
            if (const CNetAdapterInfo* adapter = adapters.GetAt(i)) {
                WriteAdapterJson(json, *adapter);
                if (json.Text().size() >= kJsonPieceBytes) {
                    json.Flush(stdout);
                }
            }
        }
        json.EndArray().Flush(stdout);
        std::fputc('\n', stdout);
        return kExitSuccess;
    }
    for (int i = 0; i < adapters.GetCount(); ++i) {
        if (const CNetAdapterInfo* adapter = adapters.GetAt(i)) {
            // The panel's lines, then the IPv6 ones, then the empty line that ends the panel's report.
            std::string report = ForTerminal(AdapterReport(*adapter));
            report.insert(report.size() - 1, Ipv6Lines(*adapter));
            std::fputs(report.c_str(), stdout);
        }
    }
    return kExitSuccess;
}

int RunRelease(const Arguments& arguments) {
    return RunOperation(arguments, kReleaseUsage, &CNetAdapterInfo::ReleaseAddress, ReleasedMessage,
                        kReleaseFailedMessage);
}

int RunRenew(const Arguments& arguments) {
    return RunOperation(arguments, kRenewUsage, &CNetAdapterInfo::RenewAddress, RenewedMessage,
                        kRenewFailedMessage);
}
