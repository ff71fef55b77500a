// The floor under `kestrano-cli adapters --json` as a whole process: the refresh's own reads of the
// kernel's tables (the link, address and route dumps, and the routes of resolv.conf's name servers) and
// nothing else: no records, no descriptions, no JSON. "dhcp" adds the DHCP evidence of every link, as a
// refresh reads it. netinfo_refresh.sh runs it beside kestrano-cli and ip -j addr.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/linux/dhcp/dhcp.h"
#include "platform/linux/kernel/netlink_reader.h"
#include "platform/linux/linux_ip_helper.h"
#include "platform/linux/resolv_conf.h"

int main(int argc, char** argv) {
    const bool withEvidence = argc > 1 && std::strcmp(argv[1], "dhcp") == 0;
    std::vector<linuxnet::LinkSnapshot> links;
    std::string error;
    if (!linuxnet::ReadLinks(linuxnet::LinkDetail::WithAddressesAndGateways, &links, &error)) {
        std::fprintf(stderr, "netinfo_floor: %s\n", error.c_str());
        return 1;
    }
    const LinuxSystemPaths paths;
    const std::vector<int> routes = linuxnet::RouteInterfacesFor(linuxnet::ReadNameservers(paths.resolvConf));
    int held = 0;
    if (withEvidence) {
        const linuxnet::DhcpEvidence evidence(paths);
        const std::int64_t now = std::time(nullptr);
        for (const linuxnet::LinkSnapshot& link : links) {
            held += evidence.Facts(link, now).enabled ? 1 : 0;
        }
    }
    std::printf("%zu links, %zu name servers, %d with a DHCP lease\n", links.size(), routes.size(), held);
    return 0;
}
