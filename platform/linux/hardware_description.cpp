// Descriptions from the udev hardware database, looked up with each parent device's modalias in turn.
#include "platform/linux/hardware_description.h"

#include <dlfcn.h>
#include <libudev.h>
#include <linux/ethtool.h>
#include <linux/if.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string_view>

namespace linuxnet {

namespace {

#define KESTRANO_UDEV_FUNCTIONS(X)            \
    X(udev_new)                               \
    X(udev_unref)                             \
    X(udev_hwdb_new)                          \
    X(udev_hwdb_unref)                        \
    X(udev_hwdb_get_properties_list_entry)    \
    X(udev_list_entry_get_next)               \
    X(udev_list_entry_get_name)               \
    X(udev_list_entry_get_value)              \
    X(udev_device_new_from_subsystem_sysname) \
    X(udev_device_unref)                      \
    X(udev_device_get_syspath)                \
    X(udev_device_get_parent)                 \
    X(udev_device_get_sysattr_value)

// libudev is opened when the first link is described, not when the program starts: a command that
// reads no adapter (a send to a named server) does not pay for loading it. Without it, links are
// described by their driver.
struct Udev {
#define KESTRANO_UDEV_MEMBER(name) decltype(&::name) name = nullptr;
    KESTRANO_UDEV_FUNCTIONS(KESTRANO_UDEV_MEMBER)
#undef KESTRANO_UDEV_MEMBER
};

const Udev* OpenUdev() {
    static const Udev* const opened = []() -> const Udev* {
        void* library = dlopen("libudev.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            return nullptr;
        }
        static Udev functions;
        bool complete = true;
#define KESTRANO_UDEV_BIND(name)                                                 \
    functions.name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name)); \
    complete = complete && functions.name;
        KESTRANO_UDEV_FUNCTIONS(KESTRANO_UDEV_BIND)
#undef KESTRANO_UDEV_BIND
        return complete ? &functions : nullptr;
    }();
    return opened;
}

}  // namespace

struct HardwareDescriptions::Handles {
    const Udev* udev = OpenUdev();
    ::udev* context = nullptr;
    udev_hwdb* hwdb = nullptr;
    Handles() {
        if (udev) {
            context = udev->udev_new();
            if (context) {
                hwdb = udev->udev_hwdb_new(context);
            }
        }
    }
    Handles(const Handles&) = delete;
    Handles& operator=(const Handles&) = delete;
    ~Handles() {
        if (hwdb) {
            udev->udev_hwdb_unref(hwdb);
        }
        if (context) {
            udev->udev_unref(context);
        }
    }
};

namespace {

std::string HwdbValue(const Udev& udev, udev_hwdb* hwdb, const char* modalias, const char* key) {
    udev_list_entry* entry = udev.udev_hwdb_get_properties_list_entry(hwdb, modalias, 0);
    for (; entry; entry = udev.udev_list_entry_get_next(entry)) {
        if (std::strcmp(udev.udev_list_entry_get_name(entry), key) == 0) {
            const char* value = udev.udev_list_entry_get_value(entry);
            return value ? value : "";
        }
    }
    return "";
}

// The first device up the parent chain whose modalias the database knows (a virtio NIC's own
// virtio device is unknown, its PCI parent is).
std::string FromDatabase(const Udev* library, ::udev* context, udev_hwdb* hwdb,
                         const std::string& interfaceName) {
    if (!library || !context || !hwdb) {
        return "";
    }
    const Udev& udev = *library;
    udev_device* net = udev.udev_device_new_from_subsystem_sysname(context, "net", interfaceName.c_str());
    if (!net) {
        return "";
    }
    std::string description;
    for (udev_device* device = udev.udev_device_get_parent(net); device && description.empty();
         device = udev.udev_device_get_parent(device)) {
        const char* modalias = udev.udev_device_get_sysattr_value(device, "modalias");
        if (!modalias) {
            continue;
        }
        const std::string vendor = HwdbValue(udev, hwdb, modalias, "ID_VENDOR_FROM_DATABASE");
        const std::string model = HwdbValue(udev, hwdb, modalias, "ID_MODEL_FROM_DATABASE");
        description = vendor.empty() || model.empty() ? vendor + model : vendor + " " + model;
    }
    udev.udev_device_unref(net);
    return description;
}

// Virtual links (veth, bridges, tunnels), and links that this mount of sysfs does not show, have no
// hardware for the database to name: they are described without opening udev.
bool HasHardware(const std::string& interfaceName) {
    if (interfaceName.empty() || interfaceName.find('/') != std::string::npos) {
        return false;
    }
    const std::string path = "/sys/class/net/" + interfaceName;
    char target[PATH_MAX];
    const ssize_t length = readlink(path.c_str(), target, sizeof target);
    return length > 0 && std::string_view(target, static_cast<size_t>(length)).find("/devices/virtual/") ==
                             std::string_view::npos;
}

std::string DriverName(int sock, const std::string& interfaceName) {
    if (sock < 0 || interfaceName.size() >= IFNAMSIZ) {
        return "";
    }
    ethtool_drvinfo info{};
    info.cmd = ETHTOOL_GDRVINFO;
    ifreq request{};
    std::memcpy(request.ifr_name, interfaceName.c_str(), interfaceName.size());
    request.ifr_data = reinterpret_cast<char*>(&info);
    if (ioctl(sock, SIOCETHTOOL, &request) != 0) {
        return "";
    }
    return std::string(info.driver, strnlen(info.driver, sizeof info.driver));
}

}  // namespace

HardwareDescriptions::HardwareDescriptions() = default;

HardwareDescriptions::~HardwareDescriptions() {
    if (m_ioctlSocket >= 0) {
        close(m_ioctlSocket);
    }
}

// One socket for every driver query of this object's life, opened at the first.
int HardwareDescriptions::IoctlSocket() {
    if (m_ioctlSocket < 0) {
        m_ioctlSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    }
    return m_ioctlSocket;
}

std::string HardwareDescriptions::Describe(const LinkSnapshot& link) {
    // A link the kernel names no parent device of is virtual: sysfs need not be asked, and its driver is
    // known once per kind. One of no kind (loopback) is remembered by its index, below.
    if (link.parent == ParentDevice::None && !link.kind.empty()) {
        std::string driver = Driver(link);
        return driver.empty() ? link.name : driver;
    }
    // A refresh describes its links in index order: each new entry belongs at the end.
    auto& [name, cached] = m_byIndex.try_emplace(m_byIndex.end(), link.index)->second;
    if (name == link.name && !cached.empty()) {
        return cached;
    }
    name = link.name;
    std::string description;
    if (HasHardware(link.name)) {
        if (!m_handles) {
            m_handles = std::make_unique<Handles>();
        }
        description = FromDatabase(m_handles->udev, m_handles->context, m_handles->hwdb, link.name);
    }
    if (description.empty()) {
        description = Driver(link);
    }
    cached = description.empty() ? link.name : description;
    return cached;
}

std::string HardwareDescriptions::Driver(const LinkSnapshot& link) {
    if (link.kind.empty() || link.parent == ParentDevice::Present) {
        return DriverName(IoctlSocket(), link.name);
    }
    const auto known = m_driverByKind.find(link.kind);
    if (known != m_driverByKind.end()) {
        return known->second;
    }
    return m_driverByKind[link.kind] = DriverName(IoctlSocket(), link.name);
}

}  // namespace linuxnet
