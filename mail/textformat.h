// Value-to-text helpers of the message composition: FormatText, FormatDateTime, FormatSize.
#pragma once

#include "platform/cstring.h"
#include "platform/datetime.h"

// Texts longer than this come out of FormatText as the empty text: the largest a buffer grown in steps
// of 1,024 bytes while it stays below 5 MiB can hold, less its terminating NUL (5,241,856 - 1).
inline constexpr int kFormatTextLimit = 5241855;

// printf into a new text; the empty text when the result would be longer than kFormatTextLimit.
CString FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// strftime of the time's calendar fields (C locale, tm_isdst 0); empty for a null or invalid time.
CString FormatDateTime(const COleDateTime& time, const char* format);

// The value scaled to unit (0 automatic, 1 K, 2 M, 3 G) as "%.2f", with " B", " K", " M" or " G"
// when withUnit is nonzero; the empty text for any other unit.
CString FormatSize(double value, int withUnit, int unit);
