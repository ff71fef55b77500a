// The transfer encodings of a text part: which one a body needs, the text each gives, and the charset
// name of the process's code page.
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "mail/text_encoding.h"

namespace {

// Joins the pieces that EncodeText hands to its sink, in the order they come. The sink answers
// true each time, so a false result means the encoding itself failed and is reported in the
// calling test.
std::string Encoded(const std::string& text, TextEncoding encoding, bool lineBreakAfter = false) {
    std::string out;
    EXPECT_TRUE(EncodeText(text, encoding, lineBreakAfter, [&out](std::string_view piece) {
        out += piece;
        return true;
    }));
    return out;
}

struct ChoiceCase {
    const char* name;
    std::string text;
    TextEncoding encoding;
};

class Choice : public testing::TestWithParam<ChoiceCase> {};

// Compares the choice with what each encoding would cost. For one 8-bit byte in six,
// quoted-printable takes 5 + 3 = 8 characters and base64 also 8, and the tie goes to
// quoted-printable. For two in six it is 4 + 6 = 10 against 8, so base64 wins.
TEST_P(Choice, IsNoneForAsciiAndTheShorterForEightBitText) {
    EXPECT_EQ(ChooseTextEncoding(GetParam().text), GetParam().encoding);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Choice,
    testing::Values(ChoiceCase{"Ascii", "plain\r\ntext\x7f\x01", TextEncoding::kNone},
                    ChoiceCase{"Empty", "", TextEncoding::kNone},
                    ChoiceCase{"OneInSix", "abcde\xe9", TextEncoding::kQuotedPrintable},
                    ChoiceCase{"TwoInSix", "abcd\xe9\xe9", TextEncoding::kBase64},
                    ChoiceCase{"Chinese", "\xe4\xbd\xa0\xe5\xa5\xbd", TextEncoding::kBase64}),
    [](const testing::TestParamInfo<ChoiceCase>& p) { return std::string(p.param.name); });

// The count of 8-bit bytes decides at one in six, wherever they stand in a text of any length.
TEST(Choice, CountsEveryEightBitByteOfALongText) {
    // A fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 random(6);
    for (const size_t size : {7, 8, 2039, 2040, 2041, 2047, 60000, 60007}) {
        for (const size_t extra : {0, 1}) {
            std::string text(size, 'a');
            // Counts a place only when it still holds 'a', so one drawn twice does not count twice
            // and the text ends with exactly size / 6 + extra 8-bit bytes. For size 2047 that is
            // 341, still quoted-printable, and then 342, which tips it to base64.
            for (size_t placed = 0; placed < size / 6 + extra;) {
                char& c = text[random() % size];
                placed += c == 'a' ? 1 : 0;
                // The new byte lies between 0x80 and 0xff, so it can't be taken for an untouched
                // 'a' later.
                c = static_cast<char>(0x80 + random() % 128);
            }
            EXPECT_EQ(ChooseTextEncoding(text),
                      extra ? TextEncoding::kBase64 : TextEncoding::kQuotedPrintable)
                << size << " bytes, " << size / 6 + extra << " of them 8-bit";
        }
    }
}

struct QuotedCase {
    const char* name;
    std::string text;
    bool lineBreakAfter;
    std::string encoded;
};

class QuotedPrintable : public testing::TestWithParam<QuotedCase> {};

TEST_P(QuotedPrintable, FollowsTheRulesOfRfc2045Section67) {
    EXPECT_EQ(Encoded(GetParam().text, TextEncoding::kQuotedPrintable, GetParam().lineBreakAfter),
              GetParam().encoded);
}

// A soft-broken line is 75 characters and its "=", 76 together. In AnEscapeIsNeverCut a whole
// "=C3" after 74 characters would end at 77, so the break comes before it. The row with a NUL
// gives its length of 4, since a plain literal would stop at the NUL. Of several blanks before a
// break just the last is escaped: "c \t" gives "c =09".
INSTANTIATE_TEST_SUITE_P(
    Cases, QuotedPrintable,
    testing::Values(
        QuotedCase{"EightBitBytesAndEquals", "K\xc3\xb6ln = x", false, "K=C3=B6ln =3D x"},
        QuotedCase{"BlanksBeforeALineBreakOrTheEnd", "a \r\nb\t\nc ", false, "a=20\r\nb=09\r\nc=20"},
        QuotedCase{"BlanksBeforeTheBreakAfter", "c \t", true, "c =09\r\n"},
        QuotedCase{"EveryLineBreakBecomesCrLf", "a\rb\nc\r\nd\r\r\ne", false, "a\r\nb\r\nc\r\nd\r\n\r\ne"},
        QuotedCase{"ControlsAreEscaped", std::string("a\0b\x7f", 4), false, "a=00b=7F"},
        QuotedCase{"SoftBreakAfterSeventyFiveCharacters", std::string(100, 'a'), false,
                   std::string(75, 'a') + "=\r\n" + std::string(25, 'a')},
        QuotedCase{"AnEscapeIsNeverCut", std::string(74, 'a') + "\xc3\xa9", false,
                   std::string(74, 'a') + "=\r\n=C3=A9"},
        QuotedCase{"AHardBreakStartsTheCountAgain", std::string(70, 'a') + "\n" + std::string(75, 'b'), false,
                   std::string(70, 'a') + "\r\n" + std::string(75, 'b')},
        QuotedCase{"ALeadingPeriodIsLeftToTheTransparency", ".\n.x", true, ".\r\n.x\r\n"}),
    [](const testing::TestParamInfo<QuotedCase>& p) { return std::string(p.param.name); });

struct Base64Case {
    const char* name;
    std::string text;
    bool lineBreakAfter;
    std::string encoded;
};

class Base64Text : public testing::TestWithParam<Base64Case> {};

TEST_P(Base64Text, EncodesTheCanonicalFormInLinesOfSeventySix) {
    EXPECT_EQ(Encoded(GetParam().text, TextEncoding::kBase64, GetParam().lineBreakAfter), GetParam().encoded);
}

// A full line is 57 bytes: 19 groups of three give 19 * 4 = 76 characters, and the 58th byte
// starts a second line with padding. Line breaks in the text are made CR LF before encoding, so
// the break after the text is part of the encoded bytes: TheBreakAfter gives the same result as
// CrLfAsItIs.
INSTANTIATE_TEST_SUITE_P(
    Cases, Base64Text,
    testing::Values(
        Base64Case{"CrLfAsItIs", "\xe4\xbd\xa0\r\n", false, "5L2gDQo="},
        Base64Case{"BareLfAndCrBecomeCrLf", "\xe4\xbd\xa0\n\r", false, "5L2gDQoNCg=="},
        Base64Case{"TheBreakAfter", "\xe4\xbd\xa0", true, "5L2gDQo="},
        Base64Case{"FiftySevenBytesAreOneLine", std::string(57, '\xff'), false, std::string(76, '/')},
        Base64Case{"FiftyEightAreTwo", std::string(58, '\xff'), false, std::string(76, '/') + "\r\n/w=="}),
    [](const testing::TestParamInfo<Base64Case>& p) { return std::string(p.param.name); });

// Quoted-printable text decoded by its rules (section 6.7): "=XX" a byte, "=" CR LF nothing.
std::string DecodeQuotedPrintable(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '=') {
            out += text[i];
        } else if (text.compare(i + 1, 2, "\r\n") == 0) {
            // With the loop's own ++i this passes the three characters of the soft break. The
            // escape below moves on in the same way.
            i += 2;
        } else {
            // std::stoi throws when no hex digit follows the "=", so a malformed escape fails the
            // test instead of decoding to something.
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        }
    }
    return out;
}

TEST(QuotedPrintable, AnyBytesComeBackInCanonicalFormFromSevenBitLines) {
    std::mt19937 random(17);
    std::string text;
    for (int i = 0; i < 200000; ++i) {
        // Three draws in four give a lowercase letter, the fourth any byte value, so blanks, line
        // breaks, "=", controls and 8-bit bytes turn up in many neighbourhoods.
        text +=
            static_cast<char>(random() % 4 ? 'a' + random() % 26 : random());  // a text with a little of all
    }
    const std::string encoded = Encoded(text, TextEncoding::kQuotedPrintable);
    std::string canonical;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            canonical += "\r\n";
            // Passes the LF of a CR LF pair, so the pair gives one line break. A lone CR or a lone
            // LF gives one too: "\r\r\n" becomes two breaks.
            i += text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? 1 : 0;
        } else {
            canonical += text[i];
        }
    }
    EXPECT_TRUE(DecodeQuotedPrintable(encoded) == canonical);
    size_t lineStart = 0;
    for (size_t i = 0; i < encoded.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(encoded[i]);
        if (c == '\r') {
            ASSERT_EQ(encoded.at(i + 1), '\n') << "at " << i;
            // The length counts the "=" of a soft break but not the CR LF.
            ASSERT_LE(i - lineStart, 76u) << "the line before " << i;
            // An empty line has no last character to look at, and at i = 0 the index i - 1 would
            // wrap round.
            ASSERT_TRUE(i == lineStart || (encoded[i - 1] != ' ' && encoded[i - 1] != '\t')) << "at " << i;
            lineStart = i + 2;
            // Passes the LF already checked. An LF without a CR before it reaches the check below
            // and fails there.
            ++i;
            continue;
        }
        ASSERT_TRUE((c >= 33 && c <= 126) || c == ' ' || c == '\t') << "byte " << int{c} << " at " << i;
    }
}

// The sink refuses its first piece of a 1 MiB text. EncodeText must then return false without
// calling the sink again, which the count of 1 shows.
TEST(EncodeText, StopsAtTheFirstRefusedPiece) {
    int pieces = 0;
    const std::string text(1 << 20, '\xe9');
    EXPECT_FALSE(EncodeText(text, TextEncoding::kBase64, false, [&pieces](std::string_view) {
        ++pieces;
        return false;
    }));
    EXPECT_EQ(pieces, 1);
}

// Each call replaces the setting for the whole process, so every expectation belongs to the call
// just above it.
TEST(ProcessMimeCharset, IsTheIanaNameOfTheCodePage) {
    SetAnsiCodePage(65001);
    EXPECT_EQ(ProcessMimeCharset(), "UTF-8");
    SetAnsiCodePage(936);
    EXPECT_EQ(ProcessMimeCharset(), "GBK");
    SetAnsiCodePage(0);  // this test program's locale is C: plain ASCII
    EXPECT_EQ(ProcessMimeCharset(), "unknown-8bit");
}

}  // namespace
