// A person's name for a network link: the hardware database's vendor and model, else the driver, else
// the interface name.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/linux/kernel/link_snapshot.h"

namespace linuxnet {

class HardwareDescriptions {
  public:
    HardwareDescriptions();
    ~HardwareDescriptions();
    HardwareDescriptions(const HardwareDescriptions&) = delete;
    HardwareDescriptions& operator=(const HardwareDescriptions&) = delete;

    // Looked up once per interface index (and again when the index names another link); the driver of
    // a virtual link once per kind, and the link needs no entry of its own.
    std::string Describe(const LinkSnapshot& link);

  private:
    std::string Driver(const LinkSnapshot& link);
    int IoctlSocket();

    struct Handles;
    std::unique_ptr<Handles> m_handles;  // udev and its hardware database, opened for the first hardware link
    std::map<int, std::pair<std::string, std::string>> m_byIndex;  // index -> (name, description)
    std::map<std::string, std::string> m_driverByKind;  // every link of a kind has that kind's driver
    int m_ioctlSocket = -1;
};

}  // namespace linuxnet
