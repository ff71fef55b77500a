// libFuzzer target over the key=value readers: systemd-networkd's lease (text or JSON), NetworkManager's
// internal lease, and resolv.conf.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/linux/dhcp/dhcp_lease.h"
#include "platform/linux/resolv_conf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto lease = linuxnet::ParseNetworkdLease(text); lease && lease->leaseTime > 0xFFFFFFFFll) {
        __builtin_trap();
    }
    linuxnet::ParseNetworkManagerLease(text);
    linuxnet::ParseResolvConfNameservers(text);
    return 0;
}
