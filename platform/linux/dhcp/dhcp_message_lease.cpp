// dhcpcd's lease file is the DHCP reply as received: RFC 2131 section 2 layout, options after the magic
// cookie (RFC 2132), options overloaded into 'file' and 'sname' (option 52), long options split in
// parts (RFC 3396).
#include <cstring>
#include <map>

#include "platform/linux/dhcp/dhcp_lease.h"
#include "platform/linux/kernel/link_snapshot.h"

namespace linuxnet {
namespace {

// Turns the raw bytes of one DHCP reply into a DhcpLease. ParseDhcpcdLease checks the size and the
// cookie first, then has ReadOptions gather the options into one map keyed by option code, from
// the options area and from the two fixed fields that may hold more. Values are taken out of the
// map only after every area is read, so an option split between areas is whole by then. Addresses
// are copied byte for byte and stay in network order, while the lease time becomes a host number.
constexpr size_t kYiaddrOffset = 16;
constexpr size_t kSnameOffset = 44;
constexpr size_t kSnameLength = 64;
constexpr size_t kFileOffset = 108;
constexpr size_t kFileLength = 128;
constexpr size_t kCookieOffset = 236;
constexpr size_t kOptionsOffset = 240;
constexpr unsigned char kMagicCookie[4] = {99, 130, 83, 99};

enum : unsigned char {
    kPad = 0,
    kRouters = 3,
    kNetbiosNameServers = 44,
    kLeaseTime = 51,
    kOverload = 52,
    kServerIdentifier = 54,
    kEnd = 255,
};

// Reads options of one area; false when an option runs past the area's end.
bool ReadOptions(std::string_view area, std::map<unsigned char, std::string>* options) {
    size_t at = 0;
    while (at < area.size()) {
        const auto code = static_cast<unsigned char>(area[at++]);
        // Pad and end are single bytes without a length, so both must be dealt with before the
        // length byte is read.
        if (code == kPad) {
            continue;
        }
        if (code == kEnd) {
            return true;
        }
        if (at >= area.size()) {
            return false;
        }
        const auto length = static_cast<unsigned char>(area[at++]);
        // at never exceeds area.size(), so the subtraction cannot wrap. With the bytes 51 4 0 0,
        // two bytes remain for a length of 4, and the area is rejected.
        if (length > area.size() - at) {
            return false;
        }
        (*options)[code].append(area.substr(at, length));  // RFC 3396: parts are joined in order
        at += length;
    }
    // An area that stops without an end option still counts, as long as its last option is
    // complete.
    return true;
}

// Needs at least four bytes. The casts keep bytes above 127 from being sign-extended: 00 01 51 80
// gives 86400.
std::uint32_t Uint32At(std::string_view bytes) {
    return (std::uint32_t{static_cast<unsigned char>(bytes[0])} << 24) |
           (std::uint32_t{static_cast<unsigned char>(bytes[1])} << 16) |
           (std::uint32_t{static_cast<unsigned char>(bytes[2])} << 8) | static_cast<unsigned char>(bytes[3]);
}

std::string AddressAt(std::string_view bytes) {
    std::uint32_t networkOrder = 0;
    std::memcpy(&networkOrder, bytes.data(), sizeof networkOrder);
    return DottedQuad(networkOrder);
}

}  // namespace

std::optional<DhcpLease> ParseDhcpcdLease(std::string_view reply, std::int64_t fileTime) {
    // The size test comes first because it makes the cookie and every fixed field below readable.
    if (reply.size() < kOptionsOffset || std::memcmp(reply.data() + kCookieOffset, kMagicCookie, 4) != 0) {
        return std::nullopt;
    }
    std::map<unsigned char, std::string> options;
    if (!ReadOptions(reply.substr(kOptionsOffset), &options)) {
        return std::nullopt;
    }
    if (const auto overload = options.find(kOverload);
        overload != options.end() && overload->second.size() == 1) {
        // Copied out before the next reads, which may append to this same map entry. Bit 1 selects
        // file and bit 2 sname, so 3 reads both, file first, which sets the order in which split
        // parts are joined.
        const auto which = static_cast<unsigned char>(overload->second[0]);
        if (((which & 1) && !ReadOptions(reply.substr(kFileOffset, kFileLength), &options)) ||
            ((which & 2) && !ReadOptions(reply.substr(kSnameOffset, kSnameLength), &options))) {
            return std::nullopt;
        }
    }
    DhcpLease lease;
    std::memcpy(&lease.address, reply.data() + kYiaddrOffset, sizeof lease.address);
    if (const auto server = options.find(kServerIdentifier);
        server != options.end() && server->second.size() == 4) {
        lease.server = AddressAt(server->second);
    }
    if (const auto wins = options.find(kNetbiosNameServers); wins != options.end()) {
        // Trailing bytes that do not fill an address are ignored: 10 bytes give two addresses.
        for (size_t at = 0; at + 4 <= wins->second.size(); at += 4) {
            lease.winsServers.push_back(AddressAt(std::string_view(wins->second).substr(at, 4)));
        }
    }
    if (const auto routers = options.find(kRouters); routers != options.end()) {
        for (size_t at = 0; at + 4 <= routers->second.size(); at += 4) {
            std::uint32_t& router = lease.routers.emplace_back();
            std::memcpy(&router, routers->second.data() + at, sizeof router);
        }
    }
    // A file time outside the calendar (a clock set wildly) tells no time at all.
    const bool timeKnown = fileTime >= 0 && static_cast<std::uint64_t>(fileTime) <= kMaxEpochSeconds;
    lease.obtained = timeKnown ? fileTime : kUnknownTime;
    if (const auto time = options.find(kLeaseTime); time != options.end() && time->second.size() == 4) {
        const std::uint32_t seconds = Uint32At(time->second);
        lease.leaseTime = seconds;
        // Decided before the file time is looked at, so an infinite lease is known as such even
        // when obtained is not.
        if (seconds == 0xFFFFFFFFu) {  // RFC 2132 9.2: infinite
            lease.expires = kNeverExpires;
        } else if (timeKnown) {
            // The sum is made in 64 bits and fileTime is capped above, so it cannot overflow:
            // 1700000000 + 86400 gives 1700086400.
            lease.expires = fileTime + seconds;
        }
    }
    return lease;
}

}  // namespace linuxnet
