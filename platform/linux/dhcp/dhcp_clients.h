// Release and renewal with the DHCP client that manages a link, by its own commands and signals. A
// renewal succeeds only with a lease obtained from a server after it began, and one that fails leaves the
// link as it found it. Nothing is run, signalled or waited for on evidence that another user could have
// made (DhcpEvidence, VetClientArguments). A renewal that succeeds has left the link as the lease says:
// its address, and the default route through its router where the client sets one. Each failure leaves
// its reason, in words, in ErrorText().
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/linux/dhcp/command_runner.h"
#include "platform/linux/dhcp/dhcp_evidence.h"
#include "platform/linux/dhcp/remembered_client.h"
#include "platform/linux/dhcp/system_paths.h"
#include "platform/wintypes.h"

namespace linuxnet {

class DhcpClients {
  public:
    explicit DhcpClients(const LinuxSystemPaths& paths) : m_paths(paths), m_memory(paths.stateFolder) {}

    DWORD Release(const LinkSnapshot& link);
    DWORD Renew(const LinkSnapshot& link);
    const std::string& ErrorText() const { return m_error; }

  private:
    struct Operation;
    bool Accept(const LinkSnapshot& link);
    Operation Begin(const LinkSnapshot& link) const;
    DWORD WithManager(const std::vector<DhcpClientState>& candidates, Operation& op,
                      DWORD (DhcpClients::*operation)(const DhcpClientState&, Operation&));
    DWORD MayRun(const DhcpClientState& client, const std::vector<std::string>& arguments,
                 const Operation& op);
    std::vector<std::pair<std::string, bool>> PidFilesActedOn(DhcpClientKind kind,
                                                              const std::vector<std::string>& arguments,
                                                              const std::string& name) const;
    DWORD ReleaseWith(const DhcpClientState& manager, Operation& op);
    DWORD RenewWith(const DhcpClientState& manager, Operation& op);
    DWORD RenewDhclient(const DhcpClientState& manager, Operation& op);
    std::optional<DhcpLease> AwaitRenewedDhclientLease(const std::string& leaseFile,
                                                       const std::optional<DhcpLease>& previous,
                                                       const Operation& op) const;
    DWORD RenewDhcpcd(const DhcpClientState& manager, Operation& op);
    DWORD RenewUdhcpc(const DhcpClientState& manager, Operation& op);
    DWORD Run(const std::vector<std::string>& argv, Operation& op, std::string* output = nullptr,
              OutputStreams streams = OutputStreams::StandardOutput);
    std::string Program(const char* name) const;
    DWORD Fail(DWORD code, const std::string& text);
    DWORD LeaseNotSetUp(const char* client, const DhcpLease& lease, const std::string& name);

    const LinuxSystemPaths& m_paths;
    ClientMemory m_memory;
    std::string m_error;
};

// The arguments dhclient ran with (remembered, else read from the running process), or the ones Debian's
// ifupdown gives it, without the flags that only say how it waits (-d, -nw, -1), which each command sets
// for itself.
std::vector<std::string> DhclientArguments(const DhcpClientState& state, const std::string& interfaceName);

// The configuration file a running dhcpcd reads, asked over its control socket; "" when it cannot say.
std::string DhcpcdConfigFile(const std::string& controlSocket);

}  // namespace linuxnet
