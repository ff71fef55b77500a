// A person's name for a network link: the hardware database's vendor and model, else the driver, else
// the interface name.
#pragma once

#include <map>
#include <memory>
#include <string>

namespace linuxnet {

class HardwareDescriptions {
  public:
    HardwareDescriptions();
    ~HardwareDescriptions();
    HardwareDescriptions(const HardwareDescriptions&) = delete;
    HardwareDescriptions& operator=(const HardwareDescriptions&) = delete;

    // Looked up once per interface index (and again when the index names another link).
    std::string Describe(int index, const std::string& interfaceName);

  private:
    struct Handles;
    std::unique_ptr<Handles> m_handles;  // udev and its hardware database, opened for the first hardware link
    std::map<int, std::pair<std::string, std::string>> m_byIndex;  // index -> (name, description)
};

}  // namespace linuxnet
