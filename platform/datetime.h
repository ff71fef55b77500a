// Dates: COleDateTime (days since 30 December 1899, local time), VarUdateFromDate, and CTime.
#pragma once

#include <ctime>

#include "platform/cstring.h"

using DATE = double;

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;      // 1 = January
    WORD wDayOfWeek;  // 0 = Sunday
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};

struct UDATE {
    SYSTEMTIME st;
    USHORT wDayOfYear;  // 1 = 1 January
};

// The proleptic Gregorian calendar; months count from 1 = January.
namespace calendar {
bool IsLeap(long long year);
unsigned DaysInMonth(long long year, unsigned month);
// Days from 1970-01-01 to the date, negative before it (H. Hinnant's days_from_civil).
long long DaysFromCivil(long long year, unsigned month, unsigned day);
}  // namespace calendar

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);

// Breaks a day value into its calendar fields: S_OK, or E_INVALIDARG outside the years 100 to 9999.
// The whole part counts days from 30 December 1899 and the fraction's magnitude is the time of day.
HRESULT VarUdateFromDate(DATE date, ULONG flags, UDATE* out);

class COleDateTime {
  public:
    enum DateTimeStatus { valid = 0, invalid = 1, null = 2 };

    COleDateTime() = default;
    explicit COleDateTime(DATE value) : m_dt(value) {}
    // A calendar date and time; the status is invalid when a field is out of range.
    COleDateTime(int year, int month, int day, int hour, int minute, int second);

    // The current local date and time.
    static COleDateTime GetCurrentTime();

    DateTimeStatus GetStatus() const { return m_status; }
    void SetStatus(DateTimeStatus status) { m_status = status; }

    DATE m_dt = 0.0;
    DateTimeStatus m_status = valid;
};

class CTime {
  public:
    CTime() = default;
    explicit CTime(std::time_t utcSeconds) : m_time(utcSeconds) {}

    static CTime GetCurrentTime();
    std::time_t GetTime() const { return m_time; }

    // The time as local time through strftime in the C locale; the empty text when it cannot be
    // converted (a negative time among them).
    CString Format(const char* format) const;

  private:
    std::time_t m_time = 0;
};
