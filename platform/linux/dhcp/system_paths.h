// Where the DHCP clients' programs, pid files and leases are, and the resolv.conf the provider reads.
#pragma once

#include <string>
#include <vector>

// Where the provider finds the DHCP clients' programs, pid files and leases. The defaults are the
// system's fixed folders; tests point them at folders of their own.
struct LinuxSystemPaths {
    std::vector<std::string> programFolders = {"/usr/sbin", "/usr/bin", "/sbin", "/bin"};
    // Where the installed dhclient, dhcpcd and udhcpc are: a running client counts only with that program.
    std::vector<std::string> clientProgramFolders = {"/usr/sbin", "/sbin"};
    std::string resolvConf = "/etc/resolv.conf";
    std::string runFolder = "/run";                     // dhclient.IF.pid, dhclient.pid, udhcpc.IF.pid
    std::string dhclientLeaseFolder = "/var/lib/dhcp";  // dhclient.IF.leases, dhclient.leases
    std::string dhcpcdLeaseFolder = "/var/lib/dhcpcd";  // IF.lease
    std::string dhcpcdRunFolder = "/run/dhcpcd";        // IF.pid, IF-4.pid, pid
    std::string networkdFolder = "/run/systemd/netif";  // leases/IFINDEX, links/IFINDEX
    std::string networkManagerLeaseFolder = "/var/lib/NetworkManager";
    std::string networkManagerRunFolder = "/run/NetworkManager";
    std::string stateFolder = "/run/kestrano";  // which client released a link, and how it ran
    int commandTimeoutMs = 30000;               // for one release or renewal, all its commands together
};
