/*
 * Checks the text helpers of the mail code against exact expected strings: printf-style formatting
 * with a length limit, dates written in a given time zone, and sizes scaled to a binary unit. The
 * helpers report input they can't handle by returning the empty text, so each group has cases for
 * that beside its ordinary results. The date tests put a ZoneGuard in place before they format,
 * because the zone name in the result depends on it.
 */
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/zone_guard.h"

#include "mail/textformat.h"

namespace {

// A text one character past the limit comes back empty, not cut short. The last case reaches the
// same length through the format: an argument at the limit and the "!" make kFormatTextLimit + 1.
TEST(FormatText, KeepsTextsUpToTheLimitAndDropsLongerOnes) {
    const std::string two(2000, 'a');
    EXPECT_EQ(FormatText("%s", two.c_str()).GetLength(), 2000);

    const std::string atLimit(kFormatTextLimit, 'b');
    const CString kept = FormatText("%s", atLimit.c_str());
    EXPECT_EQ(kept.GetLength(), 5241855);
    EXPECT_EQ(kept.str(), atLimit);

    const std::string pastLimit(kFormatTextLimit + 1, 'c');
    EXPECT_EQ(FormatText("%s", pastLimit.c_str()), "");
    // The limit counts the formatted text, not the arguments.
    EXPECT_EQ(FormatText("%s!", atLimit.c_str()), "");
}

// The "%s%n" inside an argument must come out as plain characters, since conversions are read from
// the format alone.
TEST(FormatText, FormatsArgumentsWithoutReinterpretingThem) {
    EXPECT_EQ(FormatText("From: %s\r\nTo: %s\r\n", "\"pc\" <a@b.c>", "\"Torvane\" <%s%n@x>"),
              "From: \"pc\" <a@b.c>\r\nTo: \"Torvane\" <%s%n@x>\r\n");
    EXPECT_EQ(FormatText("Parse email (%s) MX host failed.", "example.test"),
              "Parse email (example.test) MX host failed.");
    EXPECT_EQ(FormatText(nullptr), "");
}

TEST(FormatDateTime, WritesTheFieldsWithTheStandardZoneName) {
    ZoneGuard zone("Asia/Shanghai");
    const COleDateTime time(2008, 12, 1, 9, 5, 7);
    EXPECT_EQ(FormatDateTime(time, "%a, %d %b %y %H:%M:%S %Z"), "Mon, 01 Dec 08 09:05:07 CST");
}

// Berlin is on summer time in July, yet CET is expected. The hour stays 14, so the fields are
// written as given and not shifted to match the zone name.
TEST(FormatDateTime, SummerTimeStillNamesTheStandardZone) {
    ZoneGuard zone("Europe/Berlin");
    const COleDateTime summer(2008, 7, 2, 14, 30, 0);
    EXPECT_EQ(FormatDateTime(summer, "%a, %d %b %y %H:%M:%S %Z"), "Wed, 02 Jul 08 14:30:00 CET");
}

TEST(FormatDateTime, InvalidNullAndUnconvertibleTimesGiveTheEmptyText) {
    COleDateTime invalid(2008, 2, 30, 0, 0, 0);
    EXPECT_EQ(invalid.GetStatus(), COleDateTime::invalid);
    EXPECT_EQ(FormatDateTime(invalid, "%Y"), "");
    COleDateTime null;
    null.SetStatus(COleDateTime::null);
    EXPECT_EQ(FormatDateTime(null, "%Y"), "");
    // The number counts days, and 1e9 of them lie far beyond the year 9999, where the type's range
    // ends.
    EXPECT_EQ(FormatDateTime(COleDateTime(1e9), "%Y"), "");
    EXPECT_EQ(FormatDateTime(COleDateTime(2008, 12, 1, 9, 5, 7), nullptr), "");
}

// Unit 0 lets the value choose its unit, 1 to 3 fix K, M or G, and the other values tried, 7 and
// -1, give the empty text. withUnit 0 leaves the letter out.
struct SizeCase {
    double value;
    int withUnit;
    int unit;
    const char* expected;
};

class FormatSizeCases : public testing::TestWithParam<SizeCase> {};

TEST_P(FormatSizeCases, ScalesToTheBinaryUnit) {
    const SizeCase& c = GetParam();
    EXPECT_EQ(FormatSize(c.value, c.withUnit, c.unit), c.expected);
}

// The unit is chosen before rounding, so 1023.999 stays in bytes and prints as "1024.00 B", while
// 1024 becomes "1.00 K". A fixed unit can give less than one: 512 in K is "0.50 K".
INSTANTIATE_TEST_SUITE_P(Table, FormatSizeCases,
                         testing::Values(SizeCase{512, 1, 0, "512.00 B"}, SizeCase{1536, 1, 0, "1.50 K"},
                                         SizeCase{5242881, 1, 0, "5.00 M"},
                                         SizeCase{4294967295.0, 1, 0, "4.00 G"}, SizeCase{1536, 0, 0, "1.50"},
                                         SizeCase{1536, 1, 7, ""}, SizeCase{1023.999, 1, 0, "1024.00 B"},
                                         SizeCase{1024, 1, 0, "1.00 K"}, SizeCase{1048576, 1, 0, "1.00 M"},
                                         SizeCase{1073741824, 1, 0, "1.00 G"}, SizeCase{512, 1, 1, "0.50 K"},
                                         SizeCase{5242880, 1, 2, "5.00 M"},
                                         SizeCase{1073741824, 1, 3, "1.00 G"}, SizeCase{0, 1, 0, "0.00 B"},
                                         SizeCase{2048, 1, -1, ""}),
                         [](const testing::TestParamInfo<SizeCase>& row) {
                             // The rows have no name of their own, so they are named by position,
                             // and a row put in the middle renames those after it.
                             return std::to_string(row.index);
                         });

}  // namespace
