// The header block and the text part as a function of the message's fields and a time, checked against
// messages written out in full.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "mail/composition.h"
#include "mail/textformat.h"
#include "tests/support/zone_guard.h"

namespace {

const CTime kSentAt(1228136707);  // 2008-12-01 13:05:07 UTC: 21:05:07 at +0800, an afternoon hour

// The display names and the subject are string views, and the composed text points at the body it
// was given. Literals outlive both; a test that puts its own string in a field must keep it alive
// while the fields and the message are used.
MessageFields Fields() {
    MessageFields fields;
    fields.fromDisplay = "\"pc\" <sender@example.test>";
    fields.toDisplay = "\"Torvane\" <rcpt@example.test>";
    fields.subject = "[pc] - Test [kestrano]";
    fields.body = "Hello from the test.";
    return fields;
}

// The header block and the text part as they go out: an 8-bit body in its transfer encoding.
std::string Whole(const ComposedMessage& message) {
    const TextPart& text = message.text;
    std::string body;
    if (text.encoding == TextEncoding::kNone) {
        body = text.body;
    } else {
        // The encoder delivers its output in pieces, as a sender would take them.
        // lineBreakInEncoding tells it whether the line break that ends the body belongs inside
        // the encoded text: the plain Base64 cases below end in an encoded CR LF, the multipart
        // one does not.
        EncodeText(text.body, text.encoding, text.lineBreakInEncoding, [&body](std::string_view piece) {
            body += piece;
            return true;
        });
    }
    return message.header.str() + text.head + body + text.tail;
}

// The value starts with a zero digit, so the expected Message-ID also shows that it is padded to
// 16 hex digits. The digits before it are the time in UTC, 13:05:07, while the Date line has the
// local 21:05:07.
constexpr std::uint64_t kFixedIdBits = 0x0123456789abcdef;  // the random part of the Message-ID

// The header block from Date to MIME-Version, at kSentAt in XST-8 with kFixedIdBits.
const std::string kPlainHead =
    "Date: Mon, 01 Dec 2008 21:05:07 +0800\r\n"
    "Message-ID: <20081201130507.0123456789abcdef@pc.example.test>\r\n"
    "From: \"pc\" <sender@example.test>\r\n"
    "To: \"Torvane\" <rcpt@example.test>\r\n"
    "Subject: [pc] - Test [kestrano]\r\n"
    "X-Mailer: Dovrin\r\n"
    "MIME-Version: 1.0\r\n";

TEST(ComposeMessage, WritesThePlainMessageByteForByte) {
    // A POSIX zone string counts hours west of UTC, so the minus sign means east and gives +0800.
    ZoneGuard zone("XST-8");  // eight hours east of UTC, no daylight saving
    MessageFields fields = Fields();
    fields.messageIdDomain = "pc.example.test";
    fields.messageIdBits = kFixedIdBits;
    fields.localCharset = "UTF-8";  // named only for a body of 8-bit bytes
    ComposedMessage message;
    ASSERT_TRUE(ComposeMessage(fields, kSentAt, &message));
    // The body is plain ASCII, so localCharset is not named and the charset's place stays empty,
    // which leaves two blanks before boundary=.
    EXPECT_EQ(Whole(message), kPlainHead +
                                  "Content-Type: text/plain;  boundary=QZ_MAIL_PaRt_BoUnDaRy_05151998\r\n"
                                  "\r\n"
                                  "Hello from the test.\r\n");
    EXPECT_EQ(message.text.head, "");
    EXPECT_EQ(message.text.tail, "\r\n");
    EXPECT_EQ(message.text.encoding, TextEncoding::kNone);
}

TEST(ComposeMessage, WithoutADomainHasNoMessageId) {
    ComposedMessage message;
    ASSERT_TRUE(ComposeMessage(Fields(), kSentAt, &message));
    // With no domain the whole line is left out, not written with an empty right-hand side.
    EXPECT_EQ(message.header.str().find("Message-ID"), std::string::npos);
}

const std::string kChineseUtf8 =
    "\xe4\xbd\xa0\xe5\xa5\xbd\xef\xbc\x8c\xe4\xb8\x96\xe7\x95\x8c";  // 你好，世界
// Five characters take 10 bytes here and 15 in UTF-8, so the two bodies differ in length as well
// as in the charset they need.
const std::string kChineseGbk = "\xc4\xe3\xba\xc3\xa3\xac\xca\xc0\xbd\xe7";

// A body of 8-bit bytes names its charset and travels encoded (RFC 2045 sections 5.1 and 6), written
// out in full; the transparency pass comes after, on the wire.
struct EightBitCase {
    const char* name;
    std::string body;
    std::string charset;  // given
    bool multipart;
    std::string expected;  // from the Content-Type line on
};

class EightBitBody : public testing::TestWithParam<EightBitCase> {};

TEST_P(EightBitBody, IsEncodedUnderItsCharset) {
    ZoneGuard zone("XST-8");
    const EightBitCase& c = GetParam();
    MessageFields fields = Fields();
    fields.messageIdDomain = "pc.example.test";
    fields.messageIdBits = kFixedIdBits;
    fields.localCharset = "UTF-8";
    fields.body = c.body;
    fields.charset = c.charset;
    // multipart and contentType are separate fields and are set to agree. An empty charset in the
    // case leaves the choice to localCharset, which is why UTF-8 appears in those expected texts.
    fields.multipart = c.multipart;
    fields.contentType = c.multipart ? "multipart/mixed" : "text/plain";
    ComposedMessage message;
    ASSERT_TRUE(ComposeMessage(fields, kSentAt, &message));
    EXPECT_EQ(Whole(message), kPlainHead + c.expected);
}

// Bodies made up of 8-bit bytes go in Base64, a mostly ASCII one in quoted-printable, where it
// stays readable. In the case for long lines, 60 bytes and the encoded CR LF make 62: 57 fill the
// line of 76 characters and the other 5 give the 8 of the second line. The German literal is split
// after \x9f because the e that follows is a hex digit and would be read as part of the escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, EightBitBody,
    testing::Values(
        EightBitCase{
            "ChineseGoesInBase64UnderTheProcessCharset", kChineseUtf8 + "\r\n" + kChineseUtf8, "", false,
            "Content-Type: text/plain; charset=\"UTF-8\"; boundary=QZ_MAIL_PaRt_BoUnDaRy_05151998\r\n"
            "Content-Transfer-Encoding: base64\r\n"
            "\r\n"
            "5L2g5aW977yM5LiW55WMDQrkvaDlpb3vvIzkuJbnlYwNCg==\r\n"},
        EightBitCase{
            "Base64LinesOfSeventySixCharacters",
            "\xe4\xb8\x96\xe7\x95\x8c\xe4\xb8\x96\xe7\x95\x8c"
            "\xe4\xb8\x96\xe7\x95\x8c\xe4\xb8\x96\xe7\x95\x8c\xe4\xb8\x96\xe7\x95\x8c\xe4\xb8\x96\xe7\x95\x8c"
            "\xe4\xb8\x96\xe7\x95\x8c\xe4\xb8\x96\xe7\x95\x8c\xe4\xb8\x96\xe7\x95\x8c\xe4\xb8\x96\xe7\x95"
            "\x8c",
            "", false,
            "Content-Type: text/plain; charset=\"UTF-8\"; boundary=QZ_MAIL_PaRt_BoUnDaRy_05151998\r\n"
            "Content-Transfer-Encoding: base64\r\n"
            "\r\n"
            "5LiW55WM5LiW55WM5LiW55WM5LiW55WM5LiW55WM5LiW55WM5LiW55WM5LiW55WM5LiW55WM5LiW\r\n"
            "55WMDQo=\r\n"},
        // Escaped: the 8-bit bytes, "=" and a blank before a line break; bare line breaks become CR LF.
        EightBitCase{
            "MostlyAsciiGoesQuotedPrintable",
            "Gr\xc3\xbc\xc3\x9f"
            "e aus K\xc3\xb6ln = x \n.the next line",
            "", false,
            "Content-Type: text/plain; charset=\"UTF-8\"; boundary=QZ_MAIL_PaRt_BoUnDaRy_05151998\r\n"
            "Content-Transfer-Encoding: quoted-printable\r\n"
            "\r\n"
            "Gr=C3=BC=C3=9Fe aus K=C3=B6ln =3D x=20\r\n"
            ".the next line\r\n"},
        EightBitCase{
            "TheCharsetGivenIsNamed", kChineseGbk, "gb2312", false,
            "Content-Type: text/plain; charset=\"gb2312\"; boundary=QZ_MAIL_PaRt_BoUnDaRy_05151998\r\n"
            "Content-Transfer-Encoding: base64\r\n"
            "\r\n"
            "xOO6w6OsysC95w0K\r\n"},
        // The line break before the delimiter belongs to the delimiter (RFC 2046 section 5.1.1).
        EightBitCase{
            "TheTextPartOfAMultipartMessage", kChineseUtf8, "", true,
            "Content-Type: multipart/mixed; charset=\"UTF-8\"; boundary=QZ_MAIL_PaRt_BoUnDaRy_05151998\r\n"
            "\r\n"
            "This is a multi-part message in MIME format.\r\n"
            "\r\n"
            "--QZ_MAIL_PaRt_BoUnDaRy_05151998\r\n"
            "Content-Type: text/plain; charset=\"UTF-8\"\r\n"
            "Content-Transfer-Encoding: base64\r\n"
            "\r\n"
            "5L2g5aW977yM5LiW55WM\r\n"
            "--QZ_MAIL_PaRt_BoUnDaRy_05151998\r\n"}),
    [](const testing::TestParamInfo<EightBitCase>& p) { return std::string(p.param.name); });

TEST(ComposeMessage, RefersToTheBodyInsteadOfCopyingIt) {
    MessageFields fields = Fields();
    const std::string body(1 << 20, 'b');
    fields.body = body;
    ComposedMessage message;
    ASSERT_TRUE(ComposeMessage(fields, kSentAt, &message));
    // Equal addresses prove that the megabyte was not copied, so the body has to outlive the
    // message. The 2 is the CR LF in the tail; the head of a message without parts is empty.
    EXPECT_EQ(message.text.body.data(), body.data());
    EXPECT_EQ(message.text.Size(), body.size() + 2);
}

TEST(ComposeMessage, DateCarriesTheOffsetInForceAtThatTime) {
    ZoneGuard zone("XST-5XDT,M3.5.0,M10.5.0/3");  // +0500, +0600 from the end of March to October's
    ComposedMessage winter;
    ComposedMessage summer;
    ASSERT_TRUE(ComposeMessage(Fields(), kSentAt, &winter));
    ASSERT_TRUE(ComposeMessage(Fields(), CTime(1215001800), &summer));  // 2008-07-02 12:30:00 UTC
    // 39 characters are the whole Date line: 6 for the name and its blank, 31 for the date and 2
    // for CR LF. Both messages are composed under one zone, so the offset must come from each
    // message's time: 13:05:07 UTC becomes 18:05:07 in winter, 12:30:00 becomes 18:30:00 in
    // summer.
    EXPECT_EQ(winter.header.str().substr(0, 39), "Date: Mon, 01 Dec 2008 18:05:07 +0500\r\n");
    EXPECT_EQ(summer.header.str().substr(0, 39), "Date: Wed, 02 Jul 2008 18:30:00 +0600\r\n");
}

TEST(ComposeMessage, CharsetNamesTheBodysCharsetInTheContentType) {
    ZoneGuard zone("XST-8");
    MessageFields fields = Fields();
    // A charset given by the caller is named even though this body is plain ASCII, unlike
    // localCharset, which waits for 8-bit bytes.
    fields.charset = "gb2312";
    ComposedMessage message;
    ASSERT_TRUE(ComposeMessage(fields, kSentAt, &message));
    EXPECT_NE(message.header.str().find("\r\nContent-Type: text/plain; charset=\"gb2312\"; "
                                        "boundary=QZ_MAIL_PaRt_BoUnDaRy_05151998\r\n\r\n"),
              std::string::npos)
        << message.header.str();
}

TEST(ComposeMessage, WritesTheMultipartTextPartByteForByte) {
    ZoneGuard zone("XST-8");
    MessageFields fields = Fields();
    fields.contentType = "multipart/mixed";
    fields.multipart = true;
    ComposedMessage message;
    ASSERT_TRUE(ComposeMessage(fields, kSentAt, &message));
    const std::string multipart =
        "Content-Type: multipart/mixed;  boundary=QZ_MAIL_PaRt_BoUnDaRy_05151998\r\n"
        "\r\n"
        "This is a multi-part message in MIME format.\r\n"
        "\r\n"
        "--QZ_MAIL_PaRt_BoUnDaRy_05151998\r\n"
        "Content-Type: text/plain\r\n"
        "Content-Transfer-Encoding: 7Bit\r\n"
        "\r\n"
        "Hello from the test.\r\n"
        "--QZ_MAIL_PaRt_BoUnDaRy_05151998\r\n";
    const std::string whole = Whole(message);
    // Guards the unsigned subtraction in the next line. Only the end is compared, since the header
    // lines before Content-Type have a test of their own.
    ASSERT_GT(whole.size(), multipart.size());
    EXPECT_EQ(whole.substr(whole.size() - multipart.size()), multipart);

    fields.charset = "gb2312";  // RFC 2045: the parameter of the field that describes the body text
    // Composes into the message already used above. The head is compared as a whole, so text left
    // from the first call would fail the test.
    ASSERT_TRUE(ComposeMessage(fields, kSentAt, &message));
    EXPECT_EQ(message.text.head,
              "This is a multi-part message in MIME format.\r\n\r\n--QZ_MAIL_PaRt_BoUnDaRy_05151998\r\n"
              "Content-Type: text/plain; charset=\"gb2312\"\r\nContent-Transfer-Encoding: 7Bit\r\n\r\n");
}

TEST(ComposeMessage, HeaderLineLongerThanFormatTextAllowsComposesNothing) {
    for (const char* which : {"subject", "fromDisplay", "toDisplay"}) {
        // The 11 characters of the field name, blank and CR LF count towards the limit, so this
        // subject makes a line of exactly kFormatTextLimit. Both strings are declared before the
        // fields that will point at them.
        const std::string atLimit(kFormatTextLimit - std::string("Subject: \r\n").size(), 's');
        const std::string overLimit(6000000, 's');
        MessageFields fields = Fields();
        // A reference to the chosen view, so one assignment below changes that field of the
        // message and leaves the other two short.
        std::string_view& field = std::string(which) == "subject"       ? fields.subject
                                  : std::string(which) == "fromDisplay" ? fields.fromDisplay
                                                                        : fields.toDisplay;
        ComposedMessage message;
        field = overLimit;
        EXPECT_FALSE(ComposeMessage(fields, kSentAt, &message)) << which;
        // A refused message leaves no partly written header behind for a caller to send.
        EXPECT_EQ(message.header, "") << which;
        // The addresses agree only when field is the subject itself: in the other two rounds the
        // subject still points at its literal. The limit is tried for the subject alone because
        // atLimit is measured for that line.
        if (field.data() == fields.subject.data()) {
            field = atLimit;  // the longest subject line that FormatText keeps
            ASSERT_TRUE(ComposeMessage(fields, kSentAt, &message));
            // Finding X-Mailer right after the line break shows that the longest line was kept to
            // its end and that the header goes on behind it.
            EXPECT_NE(message.header.str().find("Subject: " + atLimit + "\r\nX-Mailer"), std::string::npos);
        }
    }
}

}  // namespace
