// International domain names against libidn2's IDNA2008 with the UTS #46 mapping: the A-label form of
// a domain typed in the code page (UTF-8 or GBK), its reasons for refusing one, the U-label form shown
// back, and the envelope form of a whole address.
#include <string>

#include <gtest/gtest.h>

#include "dns/idna.h"
#include "platform/codepage.h"
#include "platform/cstring.h"

namespace {

// The tests' texts are UTF-8; a row for GBK is made of the same text by iconv.
class CodePage {
  public:
    // The code page is one setting shared by the code under test, so it is saved before it is
    // changed. The object must be alive while the tested function runs.
    explicit CodePage(UINT codePage) : m_saved(GetAnsiCodePage()) { SetAnsiCodePage(codePage); }
    // Puts the earlier code page back on every way out of the scope, including the continue in the
    // loops below, so one row cannot change the result of the next.
    ~CodePage() { SetAnsiCodePage(m_saved); }
    static std::string Text(const std::string& utf8, UINT codePage) {
        return codePage == CP_UTF8 ? utf8 : ConvertCodePage(utf8, CP_UTF8, codePage);
    }
    // The text in the code page, false when the code page lacks one of its characters.
    static bool Holds(const std::string& utf8, UINT codePage, std::string* text) {
        *text = Text(utf8, codePage);
        // Converts the text back and compares, which reveals any character lost on the way. The
        // output is written even when the answer is false, so callers must check the result before
        // using it.
        return codePage == CP_UTF8 || ConvertCodePage(*text, codePage, CP_UTF8) == utf8;
    }

  private:
    UINT m_saved;
};

// One domain and its expected outcome. An empty ascii marks a refusal, so a row fills either ascii
// or error. The name becomes part of the test's name and must be unique, made of letters and
// digits.
struct AsciiCase {
    const char* name;
    std::string domain;  // UTF-8
    std::string ascii;   // "" when refused
    std::string error;   // what the refusal says after the quoted domain
};

class ToAscii : public testing::TestWithParam<AsciiCase> {};

// Runs each row in both code pages with the same expected A-labels, since these do not depend on
// how the domain was encoded when typed.
TEST_P(ToAscii, GivesTheALabelFormOrTheReason) {
    const AsciiCase& c = GetParam();
    for (const UINT codePage : {CP_UTF8, CP_GBK}) {
        const CodePage in(codePage);
        std::string domain;
        if (!CodePage::Holds(c.domain, codePage, &domain)) {
            continue;  // a character GBK lacks
        }
        // The starting text shows that a success really wrote its result: returning true without
        // setting ascii would fail the comparison below.
        std::string ascii = "untouched", error;
        const bool converted = DomainToAscii(domain, &ascii, &error);
        EXPECT_EQ(converted, !c.ascii.empty()) << codePage << " " << error;
        // Compares the result or the reason, whichever the call gave. The refusal quotes the
        // domain in the bytes it was given, so the expected text is built from the converted
        // domain and not from the UTF-8 of the row.
        EXPECT_EQ(converted ? ascii : error, converted ? c.ascii : "\"" + domain + "\"" + c.error)
            << codePage;
    }
}

const std::string kHostRule = ", and a host name holds only letters, digits, hyphens and dots";

// The rows fall into mapped domains, pure ASCII ones and refusals. One non-ASCII character puts
// the whole domain through the mapping, so "Bücher.EXAMPLE" loses its capitals, while
// "Kestrano.TEST" comes back unchanged and even "under_score..test" is not checked. In
// LabelTooLong the prefix "xn--", 60 letters and the hyphen before the encoded part already make
// 65 characters, over the 63 a label may have.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToAscii,
    testing::Values(
        AsciiCase{"ChineseLabels", "例子.测试", "xn--fsqu00a.xn--0zwm56d", ""},
        AsciiCase{"IdeographicFullStopIsADot", "例子。测试", "xn--fsqu00a.xn--0zwm56d", ""},
        AsciiCase{"FullWidthLettersMapped", "例子.ｔｅｓｔ", "xn--fsqu00a.test", ""},
        AsciiCase{"UpperCaseOfANonAsciiDomainMapped", "Bücher.EXAMPLE", "xn--bcher-kva.example", ""},
        AsciiCase{"SharpSNontransitional", "faß.de", "xn--fa-hia.de", ""},
        AsciiCase{"TrailingDotKept", "例子.测试.", "xn--fsqu00a.xn--0zwm56d.", ""},
        AsciiCase{"AsciiByteForByte", "Kestrano.TEST", "Kestrano.TEST", ""},
        AsciiCase{"AsciiEvenWhenNoHostName", "under_score..test", "under_score..test", ""},
        AsciiCase{"AsciiALabelUnchecked", "xn--zz.test", "xn--zz.test", ""},
        AsciiCase{"DisallowedSymbol", "☃.测试", "",
                  " is not a valid domain name: string contains a disallowed character"},
        AsciiCase{"EmptyLabel", "例子..测试", "", " is not a valid domain name: it has an empty label"},
        AsciiCase{"LeadingDot", ".例子.测试", "", " is not a valid domain name: it has an empty label"},
        AsciiCase{"AsciiPunctuation", "例子!.测试", "",
                  " is not a valid domain name: it holds \"!\"" + kHostRule},
        AsciiCase{"Blank", "例子 .测试", "", " is not a valid domain name: it holds \" \"" + kHostRule},
        AsciiCase{"AtSign", "b@例子.测试", "", " is not a valid domain name: it holds \"@\"" + kHostRule},
        AsciiCase{"FullWidthLowLineMappedToOne", "例子＿.测试", "",
                  " is not a valid domain name: it holds \"_\" once mapped" + kHostRule},
        AsciiCase{"LeadingHyphen", "-例子.测试", "",
                  " is not a valid domain name: string start/ends with forbidden hyphen"},
        AsciiCase{"LeadingCombiningMark", "\xCC\x81x例.test", "",
                  " is not a valid domain name: string contains a forbidden leading combining character"},
        AsciiCase{"LabelTooLong", std::string(60, 'a') + "例子.test", "",
                  " is not a valid domain name: punycode encoded data will be too large"}),
    [](const testing::TestParamInfo<AsciiCase>& row) { return row.param.name; });

// Kept apart from the rows because its input is invalid bytes, which cannot be written as UTF-8
// and converted.
TEST(ToAscii, TextThatIsNoTextOfTheCodePageIsRefused) {
    const CodePage utf8(CP_UTF8);
    std::string ascii, error;
    // The bytes 0xFF and 0xFE occur nowhere in valid UTF-8.
    EXPECT_FALSE(DomainToAscii("\xFF\xFE.test", &ascii, &error));
    EXPECT_EQ(error, "\"\xFF\xFE.test\" is not text of this locale's character set (UTF-8)");
    // Nested on purpose: gbk saves UTF-8 as the earlier page, and as destructors run in reverse
    // order, utf8 then restores the page from before the test.
    const CodePage gbk(CP_GBK);
    EXPECT_FALSE(DomainToAscii("\x81.test", &ascii, &error));  // a lead byte with no second one
    // Pages other than UTF-8 are named by number in the message, here 936 for CP_GBK.
    EXPECT_EQ(error, "\"\x81.test\" is not text of this locale's character set (CP936)");
}

// Carries its own code page, unlike AsciiCase, because what can be shown depends on the page.
struct UnicodeCase {
    const char* name;
    std::string ascii;
    UINT codePage;
    std::string shown;  // UTF-8
};

class ToUnicode : public testing::TestWithParam<UnicodeCase> {};

TEST_P(ToUnicode, ShowsValidALabelsInTheCodePage) {
    const UnicodeCase& c = GetParam();
    const CodePage in(c.codePage);
    // The expected text is converted to the row's page, so a row's characters must exist in it:
    // "bücher" in 1252 is compared with ü as a single byte.
    EXPECT_EQ(DomainToUnicode(c.ascii), CodePage::Text(c.shown, c.codePage));
    EXPECT_EQ(DomainToUnicode(c.ascii, /*utf8=*/true), c.shown) << "in UTF-8 whatever the code page";
}

// The last two rows expect their input back unchanged, so a label that cannot be decoded to a
// valid name is shown as it is and is no error. The prefix is recognised in capitals too, while
// the plain label "Test" keeps its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToUnicode,
    testing::Values(UnicodeCase{"Chinese", "xn--fsqu00a.xn--0zwm56d", CP_UTF8, "例子.测试"},
                    UnicodeCase{"ChineseInGbk", "xn--fsqu00a.xn--0zwm56d", CP_GBK, "例子.测试"},
                    UnicodeCase{"UpperCaseALabelAndAsciiCaseKept", "XN--FSQU00A.Test", CP_UTF8, "例子.Test"},
                    UnicodeCase{"LatinInWindows1252", "xn--bcher-kva.example", 1252, "bücher.example"},
                    UnicodeCase{"NoALabel", "kestrano.test", CP_UTF8, "kestrano.test"},
                    UnicodeCase{"InvalidPunycode", "xn--zz.test", CP_UTF8, "xn--zz.test"},
                    // Punycode of a snowman: it decodes, but no valid name has it, so it is not shown.
                    UnicodeCase{"DecodesToADisallowedCharacter", "xn--n3h.test", CP_UTF8, "xn--n3h.test"}),
    [](const testing::TestParamInfo<UnicodeCase>& row) { return row.param.name; });

// Page 1252 has no Chinese characters, so the A-labels are shown in place of a damaged name.
// Asking for UTF-8 avoids that limit, as the second check shows with the same page in force.
TEST(ToUnicode, ACodePageThatCannotWriteTheCharactersShowsTheALabels) {
    const CodePage latin(1252);
    EXPECT_EQ(DomainToUnicode("xn--fsqu00a.xn--0zwm56d"), "xn--fsqu00a.xn--0zwm56d");
    EXPECT_EQ(DomainToUnicode("xn--fsqu00a.xn--0zwm56d", /*utf8=*/true), "例子.测试");
}

// An address, whether the delivery may use SMTPUTF8, and the outcome. As in AsciiCase, an empty
// result marks a refusal.
struct EnvelopeCase {
    const char* name;
    std::string address;  // UTF-8
    bool smtpUtf8;
    std::string envelope;  // UTF-8; "" when refused
    std::string error;     // the refusal, with ADDRESS for the address as given
};

class Envelope : public testing::TestWithParam<EnvelopeCase> {};

TEST_P(Envelope, CarriesTheALabelFormAndNeedsSmtpUtf8ForANonAsciiLocalPart) {
    const EnvelopeCase& c = GetParam();
    for (const UINT codePage : {CP_UTF8, CP_GBK}) {
        const CodePage in(codePage);
        std::string address;
        if (!CodePage::Holds(c.address, codePage, &address)) {
            continue;
        }
        std::string envelope, error;
        const bool taken = EnvelopeAddress(address, c.smtpUtf8, &envelope, &error);
        EXPECT_EQ(taken, !c.envelope.empty()) << codePage << " " << error;
        std::string expectedError = c.error;
        // The message quotes the address in the bytes of the current page, so the placeholder is
        // filled in only after the conversion. The 7 is the length of "ADDRESS"; rows without it
        // are left alone.
        if (const size_t at = expectedError.find("ADDRESS"); at != std::string::npos) {
            expectedError.replace(at, 7, address);
        }
        // The envelope is compared with the row's UTF-8 without conversion, so a local part typed
        // in GBK must come out as UTF-8. The refusal, in contrast, stays in the code page.
        EXPECT_EQ(taken ? envelope : error, taken ? c.envelope : expectedError) << codePage;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Envelope,
    testing::Values(
        EnvelopeCase{"AsciiLocalPartChineseDomain", "someone@例子.测试", false,
                     "someone@xn--fsqu00a.xn--0zwm56d", ""},
        EnvelopeCase{"AsciiByteForByte", "Someone@Kestrano.TEST", false, "Someone@Kestrano.TEST", ""},
        EnvelopeCase{"NonAsciiLocalPartWithoutSmtpUtf8", "用户@例子.测试", false, "",
                     "the local part of \"ADDRESS\" is not ASCII: it needs SMTPUTF8 (RFC 6531), which this "
                     "delivery does not use"},
        EnvelopeCase{"NonAsciiLocalPartWithSmtpUtf8", "用户@例子.测试", true, "用户@xn--fsqu00a.xn--0zwm56d",
                     ""},
        // In GBK the second byte of 丂 is 0x40, an "@": the address is split where its "@" is.
        EnvelopeCase{"GbkTrailByteThatIsAnAtSign", "丂@例子.测试", true, "丂@xn--fsqu00a.xn--0zwm56d", ""},
        EnvelopeCase{"NonAsciiLocalPartAsciiDomain", "用户@kestrano.test", true, "用户@kestrano.test", ""},
        EnvelopeCase{"InvalidDomain", "someone@☃.测试", false, "",
                     "the domain of \"ADDRESS\" is not a valid domain name: string contains a disallowed "
                     "character"},
        EnvelopeCase{"ALaterAtSignStaysInTheDomain", "someone@b@例子.测试", false, "",
                     "the domain of \"ADDRESS\" is not a valid domain name: it holds \"@\"" + kHostRule}),
    [](const testing::TestParamInfo<EnvelopeCase>& row) { return row.param.name; });

}  // namespace
