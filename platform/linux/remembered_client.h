// The DHCP client that managed a link before a release, and the arguments it ran with, kept in a small
// file under the runtime folder so that a renewal by this or a later process starts that very client
// again (a released dhcpcd or dhclient leaves no process and often no lease behind).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/linux/dhcp_evidence.h"

namespace linuxnet {

struct RememberedClient {
    DhcpClientKind kind = DhcpClientKind::None;
    std::vector<std::string> arguments;  // without the program name
};

class ClientMemory {
  public:
    // folder: made with mode 0700 when missing; a folder or file that another user could change is
    // never trusted, since what it holds becomes a command's arguments.
    explicit ClientMemory(std::string folder) : m_folder(std::move(folder)) {}

    bool Remember(int index, const std::string& interfaceName, const RememberedClient& client) const;
    std::optional<RememberedClient> Recall(int index, const std::string& interfaceName) const;
    void Forget(const std::string& interfaceName) const;

  private:
    std::string PathFor(const std::string& interfaceName) const;
    std::string m_folder;
};

}  // namespace linuxnet
