// libFuzzer target over the dhclient lease log reader: any bytes, for every interface and for one.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/linux/dhcp/dhcp_lease.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& [name, lease] : linuxnet::ParseDhclientLeasesByInterface(text)) {
        // A lease's obtained time, when known, is never after its expiry.
        if (lease.obtained >= 0 && lease.expires >= 0 && lease.obtained > lease.expires) {
            __builtin_trap();
        }
    }
    linuxnet::ParseDhclientLeases(text, "eth0");
    return 0;
}
