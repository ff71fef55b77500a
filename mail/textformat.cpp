/*
 * Makes text from printf arguments, calendar times and byte sizes. Each function returns a new
 * CString and has no other error report: input it rejects gives the empty text, which a caller
 * cannot tell from a result that is really empty.
 */
#include "mail/textformat.h"

#include <locale.h>
#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

CString FormatText(const char* format, ...) {
    if (!format) {
        return CString();
    }
    va_list args;
    va_start(args, format);
    // One measuring pass finds the size that the growing-buffer search would end on.
    const int needed = FormattedLength(format, args);
    CString text;
    if (needed >= 0 && needed <= kFormatTextLimit) {
        std::string buffer(static_cast<size_t>(needed), '\0');
        // The extra 1 lets the NUL land on the string's own terminator; without it the last
        // character would be cut.
        std::vsnprintf(buffer.data(), buffer.size() + 1, format, args);
        text = CString(std::move(buffer));
    }
    va_end(args);
    return text;
}

CString FormatDateTime(const COleDateTime& time, const char* format) {
    if (time.GetStatus() != COleDateTime::valid || !format) {
        return CString();
    }
    UDATE date{};
    if (VarUdateFromDate(time.m_dt, 0, &date) != 0) {
        return CString();
    }
    struct tm fields {};
    fields.tm_sec = date.st.wSecond;
    fields.tm_min = date.st.wMinute;
    fields.tm_hour = date.st.wHour;
    fields.tm_mday = date.st.wDay;
    // struct tm counts months from 0 and years from 1900: March 2024 becomes 2 and 124.
    fields.tm_mon = date.st.wMonth - 1;
    fields.tm_year = date.st.wYear - 1900;
    fields.tm_wday = date.st.wDayOfWeek;
    fields.tm_yday = date.wDayOfYear - 1;
    fields.tm_isdst = 0;
    // With tm_isdst 0, %Z names the zone's standard time; glibc reads it from tzname[0].
    tzset();
    fields.tm_zone = tzname[0];
    // Made once and kept for the process; month and day names stay English whatever the process
    // locale.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    char buffer[256] = {};
    strftime_l(buffer, sizeof buffer, format, &fields, cLocale);
    return CString(buffer);
}

CString FormatSize(double value, int withUnit, int unit) {
    static const char* const kUnitTexts[] = {" B", " K", " M", " G"};
    static const double kUnitBytes[] = {1.0, 1024.0, 1048576.0, 1073741824.0};
    if (unit < 0 || unit > 3) {
        return CString();
    }
    int scale = unit;
    if (unit == 0) {  // automatic: the largest binary unit that keeps the number at 1 or more
        // 1536 gives "1.50 K", 1023 stays "1023.00 B", and values beyond G stay in G.
        while (scale < 3 && value >= kUnitBytes[scale + 1]) {
            ++scale;
        }
    }
    CString text;
    text.Format("%.2f%s", value / kUnitBytes[scale], withUnit ? kUnitTexts[scale] : "");
    return text;
}
