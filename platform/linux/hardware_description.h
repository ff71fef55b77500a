// A person's name for a network link: the hardware database's vendor and model, else the driver, else
// the interface name.
#pragma once

#include <memory>
#include <string>

namespace linuxnet {

class HardwareDescriptions {
  public:
    HardwareDescriptions();
    ~HardwareDescriptions();
    HardwareDescriptions(const HardwareDescriptions&) = delete;
    HardwareDescriptions& operator=(const HardwareDescriptions&) = delete;

    std::string Describe(const std::string& interfaceName);

  private:
    struct Handles;
    std::unique_ptr<Handles> m_handles;  // udev and its hardware database, opened once
};

}  // namespace linuxnet
