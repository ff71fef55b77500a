// The header block and the text part as a function of the message's fields and a time, checked against
// messages written out in full.
#include <string>

#include <gtest/gtest.h>

#include "mail/composition.h"
#include "mail/textformat.h"
#include "tests/support/zone_guard.h"

namespace {

const CTime kSentAt(1228136707);  // 2008-12-01 13:05:07 UTC: 21:05:07 at +0800, an afternoon hour

MessageFields Fields() {
    MessageFields fields;
    fields.fromDisplay = "\"pc\" <sender@example.test>";
    fields.toDisplay = "\"Torvane\" <rcpt@example.test>";
    fields.subject = "[pc] - Test [kestrano]";
    fields.body = "Hello from the test.";
    return fields;
}

std::string Whole(const ComposedMessage& message) {
    return message.header.str() + message.text.head + std::string(message.text.body) + message.text.tail;
}

TEST(ComposeMessage, WritesThePlainMessageByteForByte) {
    ZoneGuard zone("XST-8");  // eight hours east of UTC, no daylight saving
    ComposedMessage message;
    ASSERT_TRUE(ComposeMessage(Fields(), kSentAt, &message));
    EXPECT_EQ(Whole(message),
              "Date: Mon, 01 Dec 2008 21:05:07 +0800\r\n"
              "From: \"pc\" <sender@example.test>\r\n"
              "To: \"Torvane\" <rcpt@example.test>\r\n"
              "Subject: [pc] - Test [kestrano]\r\n"
              "X-Mailer: Dovrin\r\n"
              "MIME-Version: 1.0\r\n"
              "Content-Type: text/plain;  boundary=QZ_MAIL_PaRt_BoUnDaRy_05151998\r\n"
              "\r\n"
              "Hello from the test.\r\n");
    EXPECT_EQ(message.text.head, "");
    EXPECT_EQ(message.text.tail, "\r\n");
}

TEST(ComposeMessage, RefersToTheBodyInsteadOfCopyingIt) {
    MessageFields fields = Fields();
    const std::string body(1 << 20, 'b');
    fields.body = body;
    ComposedMessage message;
    ASSERT_TRUE(ComposeMessage(fields, kSentAt, &message));
    EXPECT_EQ(message.text.body.data(), body.data());
    EXPECT_EQ(message.text.Size(), body.size() + 2);
}

TEST(ComposeMessage, DateCarriesTheOffsetInForceAtThatTime) {
    ZoneGuard zone("XST-5XDT,M3.5.0,M10.5.0/3");  // +0500, +0600 from the end of March to October's
    ComposedMessage winter;
    ComposedMessage summer;
    ASSERT_TRUE(ComposeMessage(Fields(), kSentAt, &winter));
    ASSERT_TRUE(ComposeMessage(Fields(), CTime(1215001800), &summer));  // 2008-07-02 12:30:00 UTC
    EXPECT_EQ(winter.header.str().substr(0, 39), "Date: Mon, 01 Dec 2008 18:05:07 +0500\r\n");
    EXPECT_EQ(summer.header.str().substr(0, 39), "Date: Wed, 02 Jul 2008 18:30:00 +0600\r\n");
}

TEST(ComposeMessage, CharsetNamesTheBodysCharsetInTheContentType) {
    ZoneGuard zone("XST-8");
    MessageFields fields = Fields();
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
    ASSERT_GT(whole.size(), multipart.size());
    EXPECT_EQ(whole.substr(whole.size() - multipart.size()), multipart);

    fields.charset = "gb2312";  // RFC 2045: the parameter of the field that describes the body text
    ASSERT_TRUE(ComposeMessage(fields, kSentAt, &message));
    EXPECT_EQ(message.text.head,
              "This is a multi-part message in MIME format.\r\n\r\n--QZ_MAIL_PaRt_BoUnDaRy_05151998\r\n"
              "Content-Type: text/plain; charset=\"gb2312\"\r\nContent-Transfer-Encoding: 7Bit\r\n\r\n");
}

TEST(ComposeMessage, HeaderLineLongerThanFormatTextAllowsComposesNothing) {
    for (const char* which : {"subject", "fromDisplay", "toDisplay"}) {
        const std::string atLimit(kFormatTextLimit - std::string("Subject: \r\n").size(), 's');
        const std::string overLimit(6000000, 's');
        MessageFields fields = Fields();
        std::string_view& field = std::string(which) == "subject"       ? fields.subject
                                  : std::string(which) == "fromDisplay" ? fields.fromDisplay
                                                                        : fields.toDisplay;
        ComposedMessage message;
        field = overLimit;
        EXPECT_FALSE(ComposeMessage(fields, kSentAt, &message)) << which;
        EXPECT_EQ(message.header, "") << which;
        if (field.data() == fields.subject.data()) {
            field = atLimit;  // the longest subject line that FormatText keeps
            ASSERT_TRUE(ComposeMessage(fields, kSentAt, &message));
            EXPECT_NE(message.header.str().find("Subject: " + atLimit + "\r\nX-Mailer"), std::string::npos);
        }
    }
}

}  // namespace
