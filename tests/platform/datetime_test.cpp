/*
 * Checks the conversion between day-count dates and calendar fields in both directions, and the
 * formatting of Unix times in a local zone. A DATE counts days from 30 December 1899, with the
 * time of day as the fraction. Tests that depend on the time zone hold a ZoneGuard.
 */
#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/zone_guard.h"

#include "platform/datetime.h"

namespace {

struct UdateCase {
    const char* name;
    DATE date;
    // dayOfWeek counts from Sunday as 0, dayOfYear from 1.
    int year, month, day, dayOfWeek, hour, minute, second, dayOfYear;
};

class VarUdateFromDateCases : public testing::TestWithParam<UdateCase> {};

TEST_P(VarUdateFromDateCases, GivesTheCalendarFields) {
    const UdateCase& c = GetParam();
    UDATE u{};
    ASSERT_EQ(VarUdateFromDate(c.date, 0, &u), S_OK);
    EXPECT_EQ(u.st.wYear, c.year);
    EXPECT_EQ(u.st.wMonth, c.month);
    EXPECT_EQ(u.st.wDay, c.day);
    EXPECT_EQ(u.st.wDayOfWeek, c.dayOfWeek);
    EXPECT_EQ(u.st.wHour, c.hour);
    EXPECT_EQ(u.st.wMinute, c.minute);
    EXPECT_EQ(u.st.wSecond, c.second);
    EXPECT_EQ(u.wDayOfYear, c.dayOfYear);
}

// Below zero the whole part counts back but the fraction still counts forwards: -1.25 is one day
// before the epoch, at a quarter of the day, so 29 December, 06:00. A value 1e-9 short of 2 is
// less than 0.1 ms before midnight and rounds into the next day, changing the date as well.
INSTANTIATE_TEST_SUITE_P(
    Dates, VarUdateFromDateCases,
    testing::Values(UdateCase{"epoch", 0.0, 1899, 12, 30, 6, 0, 0, 0, 364},
                    UdateCase{"first_of_december_2008", 39783.0 + (9 * 3600 + 5 * 60 + 7) / 86400.0, 2008, 12,
                              1, 1, 9, 5, 7, 336},
                    UdateCase{"leap_day", 36585.5, 2000, 2, 29, 2, 12, 0, 0, 60},
                    UdateCase{"before_the_epoch_time_counts_forwards", -1.25, 1899, 12, 29, 5, 6, 0, 0, 363},
                    UdateCase{"rounds_up_to_midnight", 2.0 - 1e-9, 1900, 1, 1, 1, 0, 0, 0, 1},
                    UdateCase{"last_day", 2958465.5, 9999, 12, 31, 5, 12, 0, 0, 365}),
    [](const testing::TestParamInfo<UdateCase>& row) { return std::string(row.param.name); });

TEST(VarUdateFromDate, RefusesDatesOutsideTheYears100To9999) {
    UDATE u{};
    // 2958465 is 31 December 9999, so this is the first day past the range; the next line is the
    // last day before the year 100.
    EXPECT_EQ(VarUdateFromDate(2958466.0, 0, &u), E_INVALIDARG);
    EXPECT_EQ(VarUdateFromDate(-657435.0, 0, &u), E_INVALIDARG);
    // Far too large for an integer day number, so the range has to be checked before any
    // conversion.
    EXPECT_EQ(VarUdateFromDate(1e300, 0, &u), E_INVALIDARG);
    EXPECT_EQ(VarUdateFromDate(0.0, 0, nullptr), E_INVALIDARG);
}

TEST(COleDateTime, FieldsRoundTripAndBadFieldsAreInvalid) {
    const COleDateTime t(2008, 12, 1, 9, 5, 7);
    ASSERT_EQ(t.GetStatus(), COleDateTime::valid);
    UDATE u{};
    ASSERT_EQ(VarUdateFromDate(t.m_dt, 0, &u), S_OK);
    EXPECT_EQ(u.st.wDay, 1);
    EXPECT_EQ(u.st.wSecond, 7);
    // The reverse of the table's row for -1.25: 6 hours add 0.25 away from zero.
    EXPECT_EQ(COleDateTime(1899, 12, 29, 6, 0, 0).m_dt, -1.25);
    // 2009 is not a leap year, so the day must be checked against its month and year.
    EXPECT_EQ(COleDateTime(2009, 2, 29, 0, 0, 0).GetStatus(), COleDateTime::invalid);
    EXPECT_EQ(COleDateTime(2008, 13, 1, 0, 0, 0).GetStatus(), COleDateTime::invalid);
    EXPECT_EQ(COleDateTime(2008, 1, 1, 24, 0, 0).GetStatus(), COleDateTime::invalid);
}

TEST(COleDateTime, CurrentTimeIsTheLocalClock) {
    // In UTC the local clock equals the Unix time, so the expected value needs no offset.
    ZoneGuard zone("UTC");
    const std::time_t now = std::time(nullptr);
    const COleDateTime t = COleDateTime::GetCurrentTime();
    ASSERT_EQ(t.GetStatus(), COleDateTime::valid);
    const double expected = static_cast<double>(now) / 86400.0 + 25569.0;  // 25569 = 1970-01-01
    // Three seconds, written in days, allow for the clock moving on between the two readings.
    EXPECT_NEAR(t.m_dt, expected, 3.0 / 86400.0);
}

TEST(CTime, FormatsAsLocalTimeInTheCLocale) {
    ZoneGuard zone("Asia/Shanghai");
    const CTime t(1228093507);  // 2008-12-01 01:05:07 UTC
    EXPECT_EQ(t.Format("%a, %d %b %Y %H:%M:%S %z"), "Mon, 01 Dec 2008 09:05:07 +0800");
    // A time before 1970 formats as an empty string.
    EXPECT_EQ(CTime(-1).Format("%Y"), "");
    EXPECT_EQ(CTime(0).Format(""), "");
}

TEST(CTime, OffsetFollowsDaylightSaving) {
    ZoneGuard zone("Europe/Berlin");
    // The offset belongs to the time being formatted, not to today: the same zone gives +0200 in
    // July and +0100 in December.
    EXPECT_EQ(CTime(1215000000).Format("%z %Z"), "+0200 CEST");  // 2 July 2008
    EXPECT_EQ(CTime(1228093507).Format("%z %Z"), "+0100 CET");
}

}  // namespace
