/*
 * Builds a message identifier from a UTC stamp, 64 bits and a domain, the latter two supplied by
 * DrawMessageIdBits and MessageIdDomain. The only state kept between calls is the atomic counter
 * of the fallback for random bits.
 */
#include "mail/message_id.h"

#include <sys/random.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstring>
#include <ctime>

#include "mail/helo_name.h"

namespace {

// RFC 5322 section 3.2.3: atext.
bool IsAtext(char c) {
    // strchr also finds the null that ends its set, hence the separate test for '\0'.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != '\0' && std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr);
}

bool IsDotAtom(std::string_view text) {
    if (text.empty() || text.front() == '.' || text.back() == '.' ||
        text.find("..") != std::string_view::npos) {
        return false;
    }
    for (const char c : text) {
        if (c != '.' && !IsAtext(c)) {
            return false;
        }
    }
    return true;
}

}  // namespace

CString FormatMessageId(const CTime& time, std::uint64_t randomBits, std::string_view domain) {
    const std::time_t seconds = time.GetTime();
    std::tm utc{};
    // Stays "0" when the time cannot be converted to a calendar date.
    char stamp[32] = "0";
    if (::gmtime_r(&seconds, &utc)) {
        std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &utc);
    }
    CString id;
    // Zero padding keeps the bits at 16 digits: 0x2a becomes 000000000000002a.
    id.Format("<%s.%016" PRIx64 "@%.*s>", stamp, randomBits, static_cast<int>(domain.size()), domain.data());
    return id;
}

CString MessageIdDomain(std::string_view heloName, std::string_view from, std::string_view addressLiteral) {
    if (IsDottedHostName(heloName)) {
        return CString(heloName);
    }
    // The last "@" is the separator, since a quoted local part may hold others.
    const size_t at = from.rfind('@');
    if (at != std::string_view::npos && IsDotAtom(from.substr(at + 1))) {
        return CString(from.substr(at + 1));
    }
    return CString(addressLiteral);
}

std::uint64_t DrawMessageIdBits() {
    std::uint64_t bits = 0;
    // GRND_NONBLOCK makes an unready source fail at once instead of stalling the delivery.
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof bits)) {
        return bits;
    }
    // Without the random source (a pool not yet seeded at boot): the clock, the process and a count,
    // unique together with the time in the identifier.
    static std::atomic<std::uint64_t> s_drawn{0};
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    // Shifts bind before the XOR: the process number enters from bit 32 and the count from bit 56,
    // so the first call adds 1 << 56.
    return static_cast<std::uint64_t>(nanoseconds) ^ static_cast<std::uint64_t>(::getpid()) << 32 ^
           ++s_drawn << 56;
}
