// The DHCP client that managed a link before a release, and the arguments it ran with, kept in a small
// file under the runtime folder so that a renewal by this or a later process starts that very client
// again (a released dhcpcd or dhclient leaves no process and often no lease behind).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/linux/dhcp/dhcp_evidence.h"

namespace linuxnet {

struct RememberedClient {
    DhcpClientKind kind = DhcpClientKind::None;
    std::vector<std::string> arguments;  // without the program name
};

class ClientMemory {
  public:
    // folder: made with mode 0700 when missing. Since what it holds becomes a command's arguments, it is
    // used only while it is a real folder (no symbolic link) of the effective user with mode 0700, and
    // holds only the effective user's files that no one else may write.
    explicit ClientMemory(std::string folder) : m_folder(std::move(folder)) {}

    bool Remember(int index, const std::string& interfaceName, const RememberedClient& client) const;
    // The client remembered for the link, whose arguments pass VetClientArguments now. Nothing when none
    // is remembered for it; nothing, with refusal set, when a record is there but is not to be trusted
    // ("the remembered client record in /run/kestrano is writable by others; not used").
    std::optional<RememberedClient> Recall(int index, const std::string& interfaceName,
                                           std::string* refusal) const;
    void Forget(const std::string& interfaceName) const;

  private:
    int OpenFolder(bool create, std::string* why) const;
    std::string m_folder;
};

}  // namespace linuxnet
