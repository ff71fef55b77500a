// The one reader of decimal numbers and calendar dates in the system's files (leases, pid files): bytes
// are compared as unsigned char, every value is range-checked, and nothing can overflow.
#pragma once

#include <cstdint>
#include <string_view>

namespace linuxnet {

// A decimal digit; bytes of 0x80 and above never are.
constexpr bool IsDecimalDigit(char c) {
    return static_cast<unsigned char>(c) >= '0' && static_cast<unsigned char>(c) <= '9';
}

// text is one or more decimal digits and nothing else (no sign, no blank) and its value is at most max.
bool ReadDecimal(std::string_view text, std::uint64_t max, std::uint64_t* value);

// The same into a signed 64-bit value, for times and durations.
bool ReadDecimal(std::string_view text, std::uint64_t max, std::int64_t* value);

// Seconds since 1970-01-01 00:00:00 UTC of a calendar date and time; false for a date that does not
// exist (month 13, 31 April, 29 February of a common year) or lies outside the years 1970 to 9999.
bool UtcSeconds(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour,
                std::int64_t minute, std::int64_t second, std::int64_t* seconds);

// "YYYY/MM/DD" and "HH:MM:SS" (UTC) read with the reader above.
bool ReadUtcDate(std::string_view date, std::string_view time, std::int64_t* seconds);

}  // namespace linuxnet
