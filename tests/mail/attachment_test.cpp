// The pieces of an attachment part: the name shown, its quoting, the part header, the Base64 lines and
// the file size.
#include <fcntl.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "mail/attachment.h"
#include "tests/mail/smtp_test_support.h"

namespace {

struct NameCase {
    const char* name;
    std::string path;
    std::string shown;  // AttachmentName
    std::string value;  // ParameterValue of it
};

class Name : public testing::TestWithParam<NameCase> {};

TEST_P(Name, IsTheLastComponentQuotedWhenNotAToken) {
    const NameCase& c = GetParam();
    EXPECT_EQ(std::string(AttachmentName(c.path)), c.shown);
    EXPECT_EQ(ParameterValue(AttachmentName(c.path)).str(), c.value);
}

// Quotes appear once the name holds something outside the token characters. Inside them a quote
// and a backslash each gain a backslash in front, while a tab and 8-bit bytes go in as they are. A
// path ending in a slash has nothing after it, so name and value are both empty, without quotes.
INSTANTIATE_TEST_SUITE_P(
    Cases, Name,
    testing::Values(NameCase{"TokenStaysUnquoted", "/home/u/report.pdf", "report.pdf", "report.pdf"},
                    NameCase{"PathWithoutSlash", "report.pdf", "report.pdf", "report.pdf"},
                    NameCase{"PathEndingInSlash", "/home/u/", "", ""},
                    NameCase{"BackslashIsPartOfTheName", "/tmp/a\\b.txt", "a\\b.txt", "\"a\\\\b.txt\""},
                    NameCase{"Blanks", "/tmp/my report 2.pdf", "my report 2.pdf", "\"my report 2.pdf\""},
                    NameCase{"Tspecials", "/tmp/a;b=c(d).txt", "a;b=c(d).txt", "\"a;b=c(d).txt\""},
                    NameCase{"QuoteInside", "/tmp/say \"hi\".txt", "say \"hi\".txt",
                             "\"say \\\"hi\\\".txt\""},
                    NameCase{"ControlCharacter", "/tmp/a\tb", "a\tb", "\"a\tb\""},
                    NameCase{"EightBitBytes", "/tmp/\xb1\xa8\xb8\xe6.doc", "\xb1\xa8\xb8\xe6.doc",
                             "\"\xb1\xa8\xb8\xe6.doc\""},
                    NameCase{"TokenPunctuation", "/tmp/a-b_c.d+e~f!#$%&'*^`{|}", "a-b_c.d+e~f!#$%&'*^`{|}",
                             "a-b_c.d+e~f!#$%&'*^`{|}"}),
    [](const testing::TestParamInfo<NameCase>& p) { return std::string(p.param.name); });

TEST(AttachmentPartHeader, NamesTheFileInBothParameters) {
    EXPECT_EQ(AttachmentPartHeader("report.pdf", "UTF-8"),
              "Content-Type: application/octet-stream; file=report.pdf\r\n"
              "Content-Transfer-Encoding: base64\r\n"
              "Content-Disposition: attachment; filename=report.pdf\r\n\r\n");
    EXPECT_EQ(AttachmentPartHeader("my report.pdf", "UTF-8"),
              "Content-Type: application/octet-stream; file=\"my report.pdf\"\r\n"
              "Content-Transfer-Encoding: base64\r\n"
              "Content-Disposition: attachment; filename=\"my report.pdf\"\r\n\r\n");
    // An empty name leaves both parameters bare, with no pair of quotes.
    EXPECT_EQ(AttachmentPartHeader("", "UTF-8"),
              "Content-Type: application/octet-stream; file=\r\n"
              "Content-Transfer-Encoding: base64\r\n"
              "Content-Disposition: attachment; filename=\r\n\r\n");
}

// RFC 2231 section 4: charset, an empty language, and every byte that is no attribute character as %XX.
TEST(AttachmentPartHeader, NamesOfEightBitBytesTakeTheExtendedForm) {
    const std::string name = "\xe6\x8a\xa5\xe5\x91\x8a (v1) 100%*'.pdf";  // 报告
    // The percent sign and the apostrophe have to be escaped because the form uses them itself: %
    // opens an escape, and ' parts the charset, the language and the value. Letters, digits and
    // the dot stay as they are.
    const std::string value = "UTF-8''%E6%8A%A5%E5%91%8A%20%28v1%29%20100%25%2A%27.pdf";
    // Unlike the plain form, Content-Type has two parameters here, file* and name*, with the same
    // value.
    EXPECT_EQ(AttachmentPartHeader(name, "UTF-8"), "Content-Type: application/octet-stream; file*=" + value +
                                                       "; name*=" + value +
                                                       "\r\n"
                                                       "Content-Transfer-Encoding: base64\r\n"
                                                       "Content-Disposition: attachment; filename*=" +
                                                       value + "\r\n\r\n");
    // The bytes are not converted; the charset only labels them.
    EXPECT_EQ(ExtendedParameterValue("\xb1\xa8", "GBK"), "GBK''%B1%A8");
}

// Gathers the pieces handed to the receiver; returning true asks for the next one.
std::string Lines(const std::string& bytes) {
    std::string text;
    EncodeBase64Lines(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      [&text](std::string_view lines) {
                          text += lines;
                          return true;
                      });
    return text;
}

// The lines written the plain way: the whole Base64 text, cut every 76 characters.
std::string PlainLines(const std::string& bytes) {
    const std::string text = PlainBase64(bytes);
    std::string lines;
    // The break goes before each line but the first, so the last line gets none here and the
    // ending adds its two. Empty input skips the loop and leaves just that ending.
    for (size_t at = 0; at < text.size(); at += 76) {
        lines += (at ? "\r\n" : "") + text.substr(at, 76);
    }
    return lines + "\r\n\r\n";
}

TEST(EncodeBase64Lines, CutsTheTextIntoLinesOf76) {
    EXPECT_EQ(Lines(""), "\r\n\r\n");
    EXPECT_EQ(Lines("M"), "TQ==\r\n\r\n");
    EXPECT_EQ(Lines(std::string(57, 'a')), std::string(PlainBase64(std::string(57, 'a'))) + "\r\n\r\n");
    std::mt19937 random(11);
    // 57 bytes fill one line of 76 characters, so the sizes lie on and around whole lines: 58
    // needs a second line of 4 characters, and 57 * 1024 is exactly 1,024 lines. 200,000 bytes are
    // 3,508 full lines and 44 bytes more. The fixed seed gives the same bytes on each run.
    for (size_t size : {56u, 57u, 58u, 114u, 57u * 1024u - 1u, 57u * 1024u, 57u * 1024u + 1u, 200000u}) {
        std::string bytes(size, '\0');
        for (char& b : bytes) {
            b = static_cast<char>(random());
        }
        EXPECT_EQ(Lines(bytes), PlainLines(bytes)) << size << " bytes";
    }
}

TEST(EncodeBase64Lines, StopsWhenTheReceiverRefuses) {
    const std::string bytes(57 * 3000, 'x');
    int calls = 0;
    // The receiver accepts the first piece and refuses the second. A count of exactly 2 shows that
    // the 171,000 bytes come in more than one piece and that nothing is handed over after a
    // refusal.
    EXPECT_FALSE(EncodeBase64Lines(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                                   [&calls](std::string_view) { return ++calls < 2; }));
    EXPECT_EQ(calls, 2);
}

class QueryFileSizeTest : public testing::Test {
  protected:
    void SetUp() override {
        char folder[] = "/tmp/kestrano-size.XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        m_folder = folder;
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }
    std::string m_folder;
};

TEST_F(QueryFileSizeTest, GivesTheSizeOrTheMarksOfNoFile) {
    // No path gives the largest value, a missing file gives 0. By size alone a caller cannot tell
    // a missing file from an empty one and has to open it.
    EXPECT_EQ(QueryFileSize(nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(QueryFileSize(""), 0xFFFFFFFFu);
    EXPECT_EQ(QueryFileSize((m_folder + "/missing").c_str()), 0u);
    const std::string five = m_folder + "/five";
    std::ofstream(five) << "12345";
    EXPECT_EQ(QueryFileSize(five.c_str()), 5u);
}

// A size cut to 32 bits would let a file of 4 GiB and 100 bytes pass for one of 100 bytes.
TEST_F(QueryFileSizeTest, FileOf4GiBOrMoreReadsAsTheLargestSize) {
    const std::string sparse = m_folder + "/sparse";
    const int fd = ::open(sparse.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // ftruncate sets the length without writing data, so the file needs hardly any disk space
    // where sparse files are supported. The shift is done in off_t because 1 << 32 does not fit an
    // int. The length is 4,294,967,396, whose low 32 bits are 100.
    ASSERT_EQ(::ftruncate(fd, (off_t{1} << 32) + 100), 0);
    ::close(fd);
    EXPECT_EQ(QueryFileSize(sparse.c_str()), 0xFFFFFFFFu);
}

}  // namespace
