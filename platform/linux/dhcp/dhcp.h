// The DHCP clients of this machine as root may trust them: which client manages a link and the lease it
// holds (DhcpEvidence), and that link's release and renewal by the client's own commands and signals
// (DhcpClients). Evidence counts only from files and processes no other user could have made.
#pragma once

#include "platform/linux/dhcp/dhcp_clients.h"
#include "platform/linux/dhcp/dhcp_evidence.h"
#include "platform/linux/dhcp/system_paths.h"
