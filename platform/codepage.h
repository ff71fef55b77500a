// Conversion of texts between code pages: the program's resources are written in one (936), the process
// runs in another (its ANSI code page, from LC_CTYPE), and the window system speaks Unicode.
#pragma once

#include <string>
#include <string_view>

#include "platform/wintypes.h"

inline constexpr UINT CP_ACP = 0;  // the ANSI code page in force (GetAnsiCodePage)
inline constexpr UINT CP_GBK = 936;
inline constexpr UINT CP_UTF8 = 65001;

// The iconv name of a code page; CP_ACP gives the LC_CTYPE locale's character set unless SetAnsiCodePage
// fixed one.
std::string CodePageCharset(UINT codePage);

// text re-encoded from one code page into another. A byte sequence that is not a character of the source,
// or a character that the target cannot hold, becomes "?", as the platform's own conversions do.
std::string ConvertCodePage(std::string_view text, UINT fromCodePage, UINT toCodePage);
