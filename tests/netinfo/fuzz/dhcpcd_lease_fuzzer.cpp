// libFuzzer target over the dhcpcd lease reader (a raw DHCP reply): the first eight bytes are the file
// time, so that times outside the calendar are tried too; the rest is the reply.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/linux/dhcp/dhcp_lease.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::int64_t fileTime = 1797914523;
    if (size >= sizeof fileTime) {
        std::memcpy(&fileTime, data, sizeof fileTime);
        data += sizeof fileTime;
        size -= sizeof fileTime;
    }
    const auto lease =
        linuxnet::ParseDhcpcdLease(std::string_view(reinterpret_cast<const char*>(data), size), fileTime);
    if (lease && lease->expires >= 0 && lease->expires != linuxnet::kNeverExpires &&
        lease->expires < lease->obtained) {
        __builtin_trap();
    }
    return 0;
}
