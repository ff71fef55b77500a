/*
 * Converts between calendar dates, counts of days and the DATE value, and formats clock times.
 * DaysFromCivil and CivilFromDays are inverses that count from 1970-01-01; kOleEpochDays shifts
 * that count to the day 0 of a DATE. The COleDateTime constructor goes from fields to a DATE and
 * VarUdateFromDate goes back, both taking the fraction as a magnitude even for negative days.
 */
#include "platform/datetime.h"

#include <locale.h>
#include <time.h>
#include <clocale>
#include <cmath>

namespace calendar {

bool IsLeap(long long y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// m must be 1 to 12, as it indexes the table; the COleDateTime constructor tests the month before
// it calls this.
unsigned DaysInMonth(long long y, unsigned m) {
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// Years are counted from March, so that a leap day comes last, and grouped in eras of 400 years,
// or 146097 days. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 584388 +
// 135080 - 719468 = 0.
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

}  // namespace calendar

namespace {

using calendar::DaysFromCivil;
using calendar::DaysInMonth;

void CivilFromDays(long long z, long long& y, unsigned& m, unsigned& d) {
    z += 719468;
    // Rounds down for negative days too, which keeps doe within 0 to 146096.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

const long long kOleEpochDays = DaysFromCivil(1899, 12, 30);  // day 0 of a DATE
constexpr DATE kMinDate = -657434.0;                          // 1 January 100
constexpr DATE kMaxDate = 2958465.0;                          // 31 December 9999

// Made once and kept for the life of the process; with it, month and day names ignore setlocale.
locale_t CLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

}  // namespace

HRESULT VarUdateFromDate(DATE date, ULONG /*flags*/, UDATE* out) {
    // The finite test guards the cast below, which is undefined for NaN. The one-day margins admit
    // times of day on the first and last dates: -657434.5 is noon on 1 January 100.
    if (!out || !std::isfinite(date) || date <= kMinDate - 1.0 || date >= kMaxDate + 1.0) {
        return E_INVALIDARG;
    }
    // Cut towards zero, so -0.5 and 0.5 both mean noon of day 0.
    long long day = static_cast<long long>(std::trunc(date));
    // Rounded half up: the fraction is never negative.
    long long seconds = static_cast<long long>(std::fabs(date - std::trunc(date)) * 86400.0 + 0.5);
    if (seconds >= 86400) {  // the fraction rounded up to the next midnight
        seconds -= 86400;
        day += 1;
    }
    long long y = 0;
    unsigned m = 0;
    unsigned d = 0;
    const long long unixDay = day + kOleEpochDays;
    CivilFromDays(unixDay, y, m, d);
    // Still needed after the first range test: 2958465.999999 passes that, then rounds up to
    // midnight of 1 January 10000.
    if (y < 100 || y > 9999) {
        return E_INVALIDARG;
    }
    out->st.wYear = static_cast<WORD>(y);
    out->st.wMonth = static_cast<WORD>(m);
    out->st.wDay = static_cast<WORD>(d);
    // The remainder is negative for days before 1970, hence the added 7: day -1 gives (-1 + 7 + 4)
    // % 7 = 3, a Wednesday.
    out->st.wDayOfWeek = static_cast<WORD>(((unixDay % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
    out->st.wHour = static_cast<WORD>(seconds / 3600);
    out->st.wMinute = static_cast<WORD>(seconds / 60 % 60);
    out->st.wSecond = static_cast<WORD>(seconds % 60);
    out->st.wMilliseconds = 0;
    out->wDayOfYear = static_cast<USHORT>(unixDay - DaysFromCivil(y, 1, 1) + 1);
    return S_OK;
}

COleDateTime::COleDateTime(int year, int month, int day, int hour, int minute, int second) {
    if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        static_cast<unsigned>(day) > DaysInMonth(year, static_cast<unsigned>(month)) || hour < 0 ||
        hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
        // m_dt stays 0.0, which is also a real date, so only the status tells the two apart.
        m_status = invalid;
        return;
    }
    const long long days =
        DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - kOleEpochDays;
    const double fraction = (hour * 3600 + minute * 60 + second) / 86400.0;
    // Before day 0 the time of day still counts forwards from midnight: -1.25 is 29 December, 06:00.
    m_dt = days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
}

COleDateTime COleDateTime::GetCurrentTime() {
    const std::time_t now = std::time(nullptr);
    struct tm local {};
    if (!localtime_r(&now, &local)) {
        COleDateTime bad;
        bad.m_status = invalid;
        return bad;
    }
    return COleDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                        local.tm_sec);
}

CTime CTime::GetCurrentTime() {
    return CTime(std::time(nullptr));
}

CString CTime::Format(const char* format) const {
    struct tm local {};
    if (!format || m_time < 0 || !localtime_r(&m_time, &local)) {
        return CString();
    }
    char buffer[512];
    // strftime_l returns 0 when the result and its terminator do not fit the buffer, which gives
    // the empty text.
    const size_t n = strftime_l(buffer, sizeof buffer, format, &local, CLocale());
    return CString(buffer, static_cast<int>(n));
}
