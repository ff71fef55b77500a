/*
 * Turns decimal text into range-checked numbers, and UTC dates into seconds since 1970. The public
 * functions store a result only after every check has passed, so a false return leaves the
 * caller's value as it was. ReadUtcDate splits date and time into three fields each, reads every
 * field through ReadDecimal and leaves the calendar check to UtcSeconds.
 */
#include "platform/linux/dhcp/decimal.h"

#include <charconv>

#include "platform/datetime.h"

namespace linuxnet {

bool ReadDecimal(std::string_view text, std::uint64_t max, std::uint64_t* value) {
    if (text.empty() || !IsDecimalDigit(text.front())) {
        return false;
    }
    std::uint64_t read = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), read);
    // "12x" stops before the x and fails on end; a number too large for 64 bits fails on error.
    if (error != std::errc() || end != text.data() + text.size() || read > max) {
        return false;
    }
    *value = read;
    return true;
}

bool ReadDecimal(std::string_view text, std::uint64_t max, std::int64_t* value) {
    std::uint64_t read = 0;
    // Refusing a max above INT64_MAX keeps the cast below from wrapping.
    if (max > static_cast<std::uint64_t>(INT64_MAX) || !ReadDecimal(text, max, &read)) {
        return false;
    }
    *value = static_cast<std::int64_t>(read);
    return true;
}

namespace {

// Splits "a<sep>b<sep>c" into three decimal fields of at most max each.
bool ReadThree(std::string_view text, char separator, std::uint64_t max, std::int64_t (&fields)[3]) {
    for (int i = 0; i < 3; ++i) {
        // The last field takes all that is left, so "1/2/3/4" fails on "3/4".
        const size_t end = i < 2 ? text.find(separator) : text.size();
        if (end == std::string_view::npos || !ReadDecimal(text.substr(0, end), max, &fields[i])) {
            return false;
        }
        text.remove_prefix(i < 2 ? end + 1 : end);
    }
    return true;
}

}  // namespace

bool UtcSeconds(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour,
                std::int64_t minute, std::int64_t second, std::int64_t* seconds) {
    // Second 60 admits a leap second, which gives the same count as the start of the next minute.
    if (year < 1970 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > calendar::DaysInMonth(year, static_cast<unsigned>(month)) || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 60) {
        return false;
    }
    *seconds =
        calendar::DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
        hour * 3600 + minute * 60 + second;
    return true;
}

bool ReadUtcDate(std::string_view date, std::string_view time, std::int64_t* seconds) {
    std::int64_t ymd[3] = {};
    std::int64_t hms[3] = {};
    return ReadThree(date, '/', 9999, ymd) && ReadThree(time, ':', 99, hms) &&
           UtcSeconds(ymd[0], ymd[1], ymd[2], hms[0], hms[1], hms[2], seconds);
}

}  // namespace linuxnet
