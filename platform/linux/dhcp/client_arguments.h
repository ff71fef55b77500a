// What a DHCP client's command line says (which link it serves, which files it names), and whether
// arguments read from a process or a record may be handed to a client that root runs.
#pragma once

#include <string>
#include <vector>

#include "platform/linux/dhcp/dhcp_evidence.h"

namespace linuxnet {

// True when argv (a process's command line, program first) is BusyBox udhcpc run for interfaceName.
bool IsUdhcpcFor(const std::vector<std::string>& argv, const std::string& interfaceName);

// True when argv is an IPv4 dhclient whose interface words include interfaceName.
bool IsDhclientFor(const std::vector<std::string>& argv, const std::string& interfaceName);

// True when argv is a dhcpcd serving interfaceName: its process title ("dhcpcd: eth0 [ip4]"), or its
// arguments where it keeps them. A dhcpcd in manager mode serves every link ("dhcpcd: [manager]").
bool IsDhcpcdFor(const std::vector<std::string>& argv, const std::string& interfaceName, bool managerMode);

// Whether arguments (program name left out) may be given to the client of kind for interfaceName: they
// name the link, every option is one the client has, and every file among them passes
// UntrustedPathReason. False with why ("-sf /home/u/evil.sh names /home/u, which is owned by uid 1002").
bool VetClientArguments(DhcpClientKind kind, const std::vector<std::string>& arguments,
                        const std::string& interfaceName, std::string* why);

// The value after the last option in arguments (a client takes the last one given), or fallback.
std::string OptionValue(const std::vector<std::string>& arguments, const char* option,
                        const std::string& fallback);

}  // namespace linuxnet
