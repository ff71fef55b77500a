/*
 * Checks the string class: null and embedded NUL bytes, copies, formatting, searching, cutting and
 * direct buffer access, then searching under several code pages. The code page and LC_CTYPE belong
 * to the whole process, so each code-page test holds a CodePageGuard, which puts both back even
 * when the test skips or fails early.
 */
#include <clocale>
#include <cstring>

#include <gtest/gtest.h>

#include "platform/cstring.h"

namespace {

// Restores the code page and the LC_CTYPE locale that a test changed.
class CodePageGuard {
  public:
    // With a null pointer setlocale only reports the current locale. Its text is copied into a
    // string because a later setlocale call may overwrite it.
    CodePageGuard() : m_codePage(GetAnsiCodePage()), m_locale(std::setlocale(LC_CTYPE, nullptr)) {}
    ~CodePageGuard() {
        SetAnsiCodePage(m_codePage);
        std::setlocale(LC_CTYPE, m_locale.c_str());
    }

  private:
    UINT m_codePage;
    std::string m_locale;
};

TEST(CString, NullAndEmptyAreTheSame) {
    const CString fromNull(static_cast<const char*>(nullptr));
    EXPECT_TRUE(fromNull.IsEmpty());
    EXPECT_STREQ(fromNull, "");
    CString assigned("x");
    assigned = static_cast<const char*>(nullptr);
    EXPECT_EQ(assigned, "");
    EXPECT_EQ(CString("ab", 0), "");
}

TEST(CString, CopiesAreIndependent) {
    CString a("mail");
    CString b = a;
    b += ".example";
    a += '!';
    EXPECT_EQ(a, "mail!");
    EXPECT_EQ(b, "mail.example");
    EXPECT_EQ(CString("x") + "y" + CString("z"), "xyz");
    EXPECT_EQ("<" + CString("a") + ">", "<a>");
}

TEST(CString, HoldsEmbeddedNulAndHighBytes) {
    const char bytes[] = {'a', '\0', '\xB2', '\xE2'};
    // The array has no terminator and holds a NUL inside, so the length must be passed.
    const CString text(bytes, 4);
    EXPECT_EQ(text.GetLength(), 4);
    EXPECT_EQ(text[2], '\xB2');
}

TEST(CString, FormatReplacesTheTextAndHandlesLongOutput) {
    CString text("old");
    text.Format("%s <%s> %d", "\"host\"", "a@b.c", 25);
    EXPECT_EQ(text, "\"host\" <a@b.c> 25");
    const std::string big(100000, 'q');
    text.Format("[%s]", big.c_str());
    EXPECT_EQ(text.GetLength(), 100002);
    EXPECT_EQ(text.Mid(1, 3), "qqq");
}

TEST(CString, FindReverseFindMid) {
    const CString text("user@host@example");
    EXPECT_EQ(text.Find('@'), 4);
    EXPECT_EQ(text.Find('@', 5), 9);
    EXPECT_EQ(text.Find("host"), 5);
    EXPECT_EQ(text.Find('#'), -1);
    // A start beyond the end finds nothing, while a negative start, as on the next line, searches
    // from the beginning.
    EXPECT_EQ(text.Find('@', 100), -1);
    EXPECT_EQ(text.Find('@', -3), 4);
    EXPECT_EQ(text.ReverseFind('@'), 9);
    EXPECT_EQ(text.ReverseFind('#'), -1);
    EXPECT_EQ(text.Mid(5), "host@example");
    // The text has 17 characters, so 17 is just past the last one; it and anything larger give an
    // empty string.
    EXPECT_EQ(text.Mid(17), "");
    EXPECT_EQ(text.Mid(99), "");
    EXPECT_EQ(text.Left(4), "user");
    EXPECT_EQ(text.Right(7), "example");
}

TEST(CString, TrimLeftRemovesLeadingBlanksOnly) {
    CString text(" \t\r\n x y ");
    text.TrimLeft();
    EXPECT_EQ(text, "x y ");
    CString blank("   ");
    blank.TrimLeft();
    EXPECT_EQ(blank, "");
}

TEST(CString, BufferAccess) {
    CString text;
    char* buffer = text.GetBuffer(63);
    std::strcpy(buffer, "computer");
    // Without an argument the new length is found from the terminator that strcpy wrote, 8 here,
    // not the 63 asked for.
    text.ReleaseBuffer();
    EXPECT_EQ(text, "computer");
    EXPECT_EQ(text.GetLength(), 8);

    char* fixed = text.GetBufferSetLength(3);
    fixed[0] = 'a';
    fixed[1] = 'b';
    fixed[2] = 'c';
    // An explicit length needs no terminator: 2 of the 3 characters are kept.
    text.ReleaseBuffer(2);
    EXPECT_EQ(text, "ab");
}

// In GBK the second byte of a double-byte character may be "@" (0x40): that byte is not an "@".
const char kGbkTrailAt[] = "\x81\x40x@y";  // a two-byte character, then "x@y"

TEST(CStringCodePage, FindStepsOverGbkCharactersWithAnAtSecondByte) {
    CodePageGuard guard;
    SetAnsiCodePage(936);
    const CString text(kGbkTrailAt);
    // The GBK character takes bytes 0 and 1 and "x" byte 2, so the real "@" is at 3; a search byte
    // by byte would stop at 1.
    EXPECT_EQ(text.Find('@'), 3);
    EXPECT_EQ(text.ReverseFind('@'), 3);
    EXPECT_EQ(CString("\x81\x40").Find('@'), -1);
    // A lone lead byte at the end is one byte; the search still ends.
    EXPECT_EQ(CString("ab\x81").Find('@'), -1);
}

TEST(CStringCodePage, FindInARealGbkLocale) {
    CodePageGuard guard;
    if (!std::setlocale(LC_CTYPE, "zh_CN.GBK")) {
        // The locale may be missing on a machine, which says nothing about the string class.
        GTEST_SKIP() << "no zh_CN.GBK locale could be made on this machine";
    }
    SetAnsiCodePage(0);  // the locale's own code page
    const CString text(kGbkTrailAt);
    EXPECT_EQ(text.Find('@'), 3);
    // "中文@域" in GBK: D6 D0 CE C4 40 D3 F2
    EXPECT_EQ(CString("\xD6\xD0\xCE\xC4@\xD3\xF2").Find('@'), 4);
}

TEST(CStringCodePage, ByteOrientedWithoutMultiByteCharacters) {
    CodePageGuard guard;
    std::setlocale(LC_CTYPE, "C");
    SetAnsiCodePage(0);
    EXPECT_EQ(CString(kGbkTrailAt).Find('@'), 1);  // in the C locale every byte stands alone
    SetAnsiCodePage(65001);
    // The UTF-8 character takes bytes 0 to 2. All its bytes are 0x80 or above, so none can be
    // mistaken for "@".
    EXPECT_EQ(CString("\xE4\xB8\xAD@d").Find('@'), 3);
}

}  // namespace
