// Delivery to a real SMTP server that no one here wrote (aiosmtpd), the stored message read back with
// Python's email parser.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/hex.h"

#include "tests/mail/smtp_test_support.h"

// Handed to posix_spawn so that the Python processes inherit this process's environment.
extern char** environ;

namespace {

const char* const kPython = "/usr/bin/python3";  // the one that sees Debian's aiosmtpd

// Runs python with the arguments; standard output, read until it ends or a line is complete.
pid_t Spawn(const std::vector<std::string>& args, int* output) {
    // On success the caller owns the descriptor left in *output and must close it. If the pipe
    // cannot be made, *output is left as it was; if only the spawn fails, it is still set, and
    // reading it meets the end at once.
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy made on descriptor 1 does not carry O_CLOEXEC, while both original ends do, so
    // after the exec the child keeps the pipe only as its standard output.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    std::vector<char*> argv;
    for (const std::string& a : args) {
        // posix_spawn asks for pointers to non-const char; the strings stay owned by args, which
        // outlives the call. The null pointer added after the loop marks the end of the list.
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    // Failure comes back as an error number, not as -1, and pid is then unspecified, so it is set
    // to the -1 that callers test for.
    if (posix_spawn(&pid, kPython, &actions, nullptr, argv.data(), environ) != 0) {
        pid = -1;
    }
    // The parent's own write end has to be closed next: while it is open, a reader waiting for the
    // end of the output would not see it when the child exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    *output = pipeFds[0];
    return pid;
}

// Reads from fd until it ends, or until a whole line has come when oneLine is set; at most timeoutMs.
std::string ReadOutput(int fd, bool oneLine, int timeoutMs) {
    std::string text;
    // One deadline covers the whole call. Each turn polls only for the time left, so output that
    // trickles in cannot extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!(oneLine && text.find('\n') != std::string::npos)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        // A timeout, a poll error, the end of the output and a read error all leave the loop
        // alike, and the text so far is returned. Callers judge the text itself, as SetUp does
        // with the port.
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

// Gives each test its own server and its own folder, so stored messages can be addressed by number
// from 1 and a missing file shows that nothing was stored. SetUp must have learned the port before
// a test sends; Parse and Envelope then read what the server left in the folder.
class RealSmtpServer : public testing::Test {
  protected:
    void SetUp() override {
        // TearDown runs even after a skip or a failed assertion in SetUp, which is why it looks at
        // m_server and m_folder before acting on them.
        if (!std::getenv("KESTRANO_PRIVATE_NETNS")) {
            GTEST_SKIP() << "starts an SMTP server: runs only inside the test runner's private namespace";
        }
        WSADATA data{};
        WSAStartup(0x0202, &data);
        // A writable array, because mkdtemp replaces the X characters in place with the name it
        // chose.
        char folder[] = "/tmp/kestrano-aiosmtpd.XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        m_folder = folder;
        int output = -1;
        m_server = Spawn({kPython, KESTRANO_MAIL_TEST_DIR "/aiosmtpd_store.py", m_folder}, &output);
        ASSERT_GT(m_server, 0) << "cannot start " << kPython;
        // The first line the script prints is taken as its port. If none comes within 20 seconds,
        // atoi turns the empty text into 0, which the check below reports as a server that did not
        // start.
        const std::string port = ReadOutput(output, true, 20000);
        ::close(output);
        m_port = static_cast<UINT>(std::atoi(port.c_str()));
        ASSERT_GT(m_port, 0u) << "aiosmtpd did not start (is python3-aiosmtpd installed?)";
    }

    void TearDown() override {
        // Waiting after the signal reaps the child and makes sure the server has ended before the
        // folder it writes to is removed.
        if (m_server > 0) {
            ::kill(m_server, SIGTERM);
            ::waitpid(m_server, nullptr, 0);
        }
        if (!m_folder.empty()) {
            std::filesystem::remove_all(m_folder);
        }
    }

    // The facts parse_message.py prints about stored message n; headers in order under "header".
    std::multimap<std::string, std::string> Parse(int n) {
        int output = -1;
        const pid_t parser = Spawn({kPython, KESTRANO_MAIL_TEST_DIR "/parse_message.py",
                                    m_folder + "/" + std::to_string(n) + ".eml"},
                                   &output);
        // The output is read to its end before waitpid. The other way round, a parser with more to
        // print than the pipe holds would block on its write while this process waited for it to
        // exit.
        std::istringstream lines(ReadOutput(output, false, 20000));
        ::close(output);
        int status = 0;
        ::waitpid(parser, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the parser failed";
        // Keys such as "header" repeat, and a multimap keeps equal keys in the order of insertion,
        // which the check of the header order relies on.
        std::multimap<std::string, std::string> facts;
        for (std::string line; std::getline(lines, line);) {
            // Only the first = separates, so a value may contain more of them: k=a=b gives k and
            // a=b. A line without one becomes a key with an empty value.
            const size_t eq = line.find('=');
            facts.emplace(line.substr(0, eq), eq == std::string::npos ? "" : line.substr(eq + 1));
        }
        return facts;
    }

    // A file that cannot be opened gives an empty string, which then fails the comparison in the
    // test.
    std::string Envelope(int n) {
        std::ifstream in(m_folder + "/" + std::to_string(n) + ".envelope");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // "<left@right>", as RFC 5322 section 3.6.4 has it.
    static bool IsMessageId(const std::string& id) {
        // The bounds on at demand a character on each side: in <a@b> it is 2, between 1 and 3,
        // whereas <@ab> has 1 and <ab@> has 3. With no @, find returns npos, which fails the upper
        // bound.
        const size_t at = id.find('@');
        return id.size() > 4 && id.front() == '<' && id.back() == '>' && at > 1 && at < id.size() - 2 &&
               id.find_first_of(" \t\r\n") == std::string::npos;
    }

    static std::string One(const std::multimap<std::string, std::string>& facts, const std::string& key) {
        const auto it = facts.find(key);
        return it == facts.end() ? "(missing)" : it->second;
    }

    pid_t m_server = -1;
    std::string m_folder;
    UINT m_port = 0;
};

TEST_F(RealSmtpServer, StoresTheMessageAsSentAndItParsesCleanly) {
    TestMessage m;
    // The lone period would end the data early, and the other leading periods would lose one,
    // unless the sender doubles them. The percent signs would be altered if the body were ever
    // used as a format string.
    m.body = "First line\r\n.\r\n..two periods\r\n.leading\r\n%s %n 100%\r\nlast line";
    m.extraRecipients.Add("second@example.test");
    {
        CSmtpSession session;
        ASSERT_EQ(SendMessage(session, m, m_port), 1) << session.GetError().str();
    }
    // Taken after the delivery, so the Date header may be slightly older; the comparison below
    // allows five seconds either way.
    const std::time_t sent = std::time(nullptr);
    EXPECT_EQ(Envelope(1), "sender@example.test\nrcpt@example.test\nsecond@example.test\n");
    const auto facts = Parse(1);
    std::vector<std::string> headers;
    for (auto [it, end] = facts.equal_range("header"); it != end; ++it) {
        headers.push_back(it->second);
    }
    EXPECT_EQ(headers, (std::vector<std::string>{"Date", "Message-ID", "From", "To", "Subject", "X-Mailer",
                                                 "MIME-Version", "Content-Type"}));
    EXPECT_TRUE(IsMessageId(One(facts, "message_id"))) << One(facts, "message_id");
    // None is how Python writes an absent value: a pure ASCII body carries neither a transfer
    // encoding nor a charset.
    EXPECT_EQ(One(facts, "encoding"), "None");
    EXPECT_EQ(One(facts, "subject_hex"), Hex(m.subject));
    EXPECT_EQ(One(facts, "content_type"), "text/plain");
    EXPECT_EQ(One(facts, "charset"), "None");
    EXPECT_EQ(One(facts, "boundary"), "QZ_MAIL_PaRt_BoUnDaRy_05151998");
    // The message ends with one CR LF more than the body given, here the one that closes "last
    // line".
    EXPECT_EQ(One(facts, "body_hex"), Hex(m.body + "\r\n"));
    EXPECT_EQ(facts.count("defect"), 0u) << One(facts, "defect");
    struct tm local {};
    ::localtime_r(&sent, &local);
    EXPECT_LE(std::labs(std::atol(One(facts, "date_epoch").c_str()) - static_cast<long>(sent)), 5L);
    // tm_gmtoff is the local offset from UTC in seconds at the time of sending, daylight saving
    // included, so the header must carry the offset in force on that day.
    EXPECT_EQ(std::atol(One(facts, "date_offset").c_str()), local.tm_gmtoff);
}

// A body of 8-bit bytes names its charset, the one given or the process code page's, and travels
// encoded: the parser gives back the body's bytes and reads them as the text they are.
struct EightBitCase {
    const char* name;
    UINT codePage;        // the process's
    const char* charset;  // given to the session; null for none
    std::string body;
    std::string expectedCharset;
    std::string encoding;
    std::string utf8;  // the text as the parser reads it, in UTF-8
};

// The process's code page for one test.
class CodePageGuard {
  public:
    explicit CodePageGuard(UINT codePage) { SetAnsiCodePage(codePage); }
    // Being a destructor, this also runs when an ASSERT leaves the test early, so one case's code
    // page does not reach the next.
    ~CodePageGuard() { SetAnsiCodePage(0); }
};

// The base fixture is already a testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class EightBitBody : public RealSmtpServer, public testing::WithParamInterface<EightBitCase> {};

TEST_P(EightBitBody, IsStoredEncodedAndReadBackWithItsCharset) {
    const EightBitCase& c = GetParam();
    // Set before the message is composed and held until the test ends, since the expected charset
    // depends on it when the case gives none.
    const CodePageGuard codePage(c.codePage);
    TestMessage m;
    m.charset = c.charset;
    m.body = c.body;
    {
        CSmtpSession session;
        ASSERT_EQ(SendMessage(session, m, m_port), 1) << session.GetError().str();
    }
    const auto facts = Parse(1);
    EXPECT_EQ(One(facts, "charset"), c.expectedCharset);
    EXPECT_EQ(One(facts, "encoding"), c.encoding);
    EXPECT_EQ(One(facts, "boundary"), "QZ_MAIL_PaRt_BoUnDaRy_05151998");
    // Two separate checks: the decoded payload must equal the original bytes, and the text read
    // through the named charset must equal the expected UTF-8. A wrong charset name would pass the
    // first and fail the second.
    EXPECT_EQ(One(facts, "payload_hex"), Hex(m.body + "\r\n"));
    EXPECT_EQ(One(facts, "text"), Hex(c.utf8));
    EXPECT_EQ(facts.count("defect"), 0u) << One(facts, "defect");
}

const std::string kChineseUtf8 =
    "\xe4\xbd\xa0\xe5\xa5\xbd\xef\xbc\x8c\xe4\xb8\x96\xe7\x95\x8c";  // 你好，世界
// The same five characters in GBK, two bytes each: 10 bytes where UTF-8 takes 15.
const std::string kChineseGbk = "\xc4\xe3\xba\xc3\xa3\xac\xca\xc0\xbd\xe7";

// Each expected text ends with the CR LF added in sending, so the GBK body, which has its own,
// ends with two. The German literal is split before "e aus" because a hex escape takes every hex
// digit that follows, and \x9f would swallow the e. In the last case the process code page is
// UTF-8, yet the charset given must win.
INSTANTIATE_TEST_SUITE_P(
    Cases, EightBitBody,
    testing::Values(EightBitCase{"ChineseInTheUtf8CodePage", 65001, nullptr,
                                 kChineseUtf8 + "\r\n" + kChineseUtf8, "utf-8", "base64",
                                 kChineseUtf8 + "\r\n" + kChineseUtf8 + "\r\n"},
                    EightBitCase{"ChineseInTheGbkCodePage", 936, nullptr, kChineseGbk + "\r\n", "gbk",
                                 "base64", kChineseUtf8 + "\r\n\r\n"},
                    EightBitCase{"MostlyAsciiGoesQuotedPrintable", 65001, nullptr,
                                 "Gr\xc3\xbc\xc3\x9f"
                                 "e aus K\xc3\xb6ln, = and a trailing blank \r\nnext line",
                                 "utf-8", "quoted-printable",
                                 "Gr\xc3\xbc\xc3\x9f"
                                 "e aus K\xc3\xb6ln, = and a trailing blank \r\nnext line\r\n"},
                    EightBitCase{"TheCharsetGivenIsNamed", 65001, "gb2312", kChineseGbk, "gb2312", "base64",
                                 kChineseUtf8 + "\r\n"}),
    [](const testing::TestParamInfo<EightBitCase>& p) { return std::string(p.param.name); });

// Bare line breaks go out as CR LF; a body that smuggled a second message past a bare-LF server is
// stored as the one message it is.
TEST_F(RealSmtpServer, BareLineBreaksAreStoredAsCrLfAndNoSecondMessageAppears) {
    TestMessage m;
    // The period after "hi" follows a bare LF. A server that took this for the end of the data
    // would run the next lines as commands and store "forged" as a second message.
    m.body =
        "one\ntwo\rthree\r\n.four\nhi\n.\r\nMAIL FROM:<x@evil.test>\r\nRCPT TO:<v@example.test>\r\n"
        "DATA\r\nforged\r\n.\r\nlast";
    {
        CSmtpSession session;
        ASSERT_EQ(SendMessage(session, m, m_port), 1) << session.GetError().str();
    }
    const auto facts = Parse(1);
    // Both the lone LF and the lone CR become CR LF, the existing pairs are not doubled, and .four
    // comes back with its single period.
    EXPECT_EQ(
        One(facts, "body_hex"),
        Hex("one\r\ntwo\r\nthree\r\n.four\r\nhi\r\n.\r\nMAIL FROM:<x@evil.test>\r\nRCPT TO:<v@example.test>"
            "\r\nDATA\r\nforged\r\n.\r\nlast\r\n"));
    EXPECT_EQ(facts.count("defect"), 0u) << One(facts, "defect");
    EXPECT_FALSE(std::filesystem::exists(m_folder + "/2.eml"));
}

TEST_F(RealSmtpServer, SubjectTooLongFailsAndNothingIsStored) {
    TestMessage m;
    // Six million characters, enough to make the session refuse the message; the test then makes
    // sure that no part of it was stored.
    m.subject = std::string(6000000, 's');
    std::string error;
    {
        CSmtpSession session;
        EXPECT_EQ(SendMessage(session, m, m_port), 0);
        // Copied out while the session still exists, because the checks run after it is destroyed.
        error = session.GetError().str();
    }
    EXPECT_EQ(error, "Memory too small or data too big.");
    EXPECT_FALSE(std::filesystem::exists(m_folder + "/1.eml"));
}

TEST_F(RealSmtpServer, SecondMessageOfASessionCarriesNothingOfTheFirst) {
    // Only the first message names a charset, so a charset on the second could only be left over
    // from the first.
    TestMessage first;
    first.charset = "gb2312";
    TestMessage second;
    second.body = "second\r\n";
    {
        CSmtpSession session;
        ASSERT_EQ(SendMessage(session, first, m_port), 1) << session.GetError().str();
        ASSERT_EQ(SendMessage(session, second, m_port), 1) << session.GetError().str();
    }
    const auto firstFacts = Parse(1);
    EXPECT_EQ(One(firstFacts, "charset"), "gb2312");
    const auto facts = Parse(2);
    EXPECT_TRUE(IsMessageId(One(facts, "message_id")));
    EXPECT_NE(One(facts, "message_id"), One(firstFacts, "message_id"));
    EXPECT_EQ(One(facts, "charset"), "None");
    // The body already ends in CR LF and still gains one, so the text is followed by two.
    EXPECT_EQ(One(facts, "body_hex"), Hex("second\r\n\r\n"));
}

// Attachments decoded by Python's email package and compared byte for byte with the files.
class RealServerAttachments : public RealSmtpServer {
  protected:
    std::string File(const std::string& name, const std::string& bytes) {
        const std::string path = m_folder + "/" + name;
        // The temporary stream is closed at the end of this statement, so the file is complete on
        // disk before its path is returned. It lies in the server's folder and is removed with it.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }
    static std::string RandomBytes(size_t size, unsigned seed) {
        // The standard fixes the output of mt19937 for a given seed, so a failure can be repeated
        // with the same bytes.
        std::mt19937 random(seed);
        std::string bytes(size, '\0');
        for (char& b : bytes) {
            b = static_cast<char>(random());
        }
        return bytes;
    }
};

TEST_F(RealServerAttachments, ArriveWholeUnderTheirNames) {
    const std::string random = RandomBytes(100000, 1);
    // 5242880 bytes is 5 × 1024 × 1024, the largest size that is accepted; the test of the limit
    // below sends one byte more.
    const std::string limit = RandomBytes(5242880, 2);
    TestMessage m;
    m.charset = "utf-8";
    m.body = "See the files.\r\n";
    m.attachments.Add(File("random.bin", random).c_str());
    m.attachments.Add(File("empty", "").c_str());
    m.attachments.Add(File("my report (final).pdf", limit).c_str());
    {
        CSmtpSession session;
        ASSERT_EQ(SendMessage(session, m, m_port), 1) << session.GetError().str();
    }
    const auto facts = Parse(1);
    EXPECT_EQ(facts.count("defect"), 0u) << One(facts, "defect");
    EXPECT_EQ(One(facts, "content_type"), "multipart/mixed");
    EXPECT_EQ(One(facts, "boundary"), "QZ_MAIL_PaRt_BoUnDaRy_05151998");
    EXPECT_EQ(One(facts, "part1_type"), "text/plain");
    EXPECT_EQ(One(facts, "part1_charset"), "utf-8");
    EXPECT_EQ(One(facts, "part1_encoding"), "7Bit");
    const std::string stored = m_folder + "/1.eml";
    EXPECT_EQ(Read(stored + ".part1"), m.body);  // the CR LF after it belongs to the delimiter (RFC 2046)
    // Pointers spare a copy of the large contents, and null stands for the empty file.
    const std::vector<std::pair<std::string, const std::string*>> files = {
        {"random.bin", &random}, {"empty", nullptr}, {"my report (final).pdf", &limit}};
    for (size_t i = 0; i < files.size(); ++i) {
        // Part 1 is the text, so the file at index 0 is part 2 and the last of the three is part
        // 4.
        const std::string part = "part" + std::to_string(i + 2);
        EXPECT_EQ(One(facts, part + "_type"), "application/octet-stream") << part;
        EXPECT_EQ(One(facts, part + "_encoding"), "base64") << part;
        EXPECT_EQ(One(facts, part + "_filename"), files[i].first) << part;
        EXPECT_EQ(One(facts, part + "_file"), files[i].first) << part;
        const std::string decoded = Read(stored + "." + part);
        // Compared inside EXPECT_TRUE so that a mismatch prints a size and not megabytes of binary
        // data.
        EXPECT_TRUE(decoded == (files[i].second ? *files[i].second : std::string()))
            << part << ": " << decoded.size() << " bytes decoded";
    }
    EXPECT_EQ(facts.count("part5_type"), 0u);
}

// RFC 2231: a name of 8-bit bytes reaches the parser whole, in the code page's charset; so does a text
// part of 8-bit bytes, encoded.
TEST_F(RealServerAttachments, NamesAndTextOfEightBitBytesAreReadBackWhole) {
    const CodePageGuard codePage(65001);
    // Besides the 8-bit bytes, the blanks, the parentheses and the percent sign need encoding in
    // the RFC 2231 form, where % itself introduces an encoded byte.
    const std::string name = "\xe6\x8a\xa5\xe5\x91\x8a (final) 100%.txt";  // 报告
    TestMessage m;
    m.body = kChineseUtf8 + "\r\n";
    m.attachments.Add(File(name, "report").c_str());
    m.attachments.Add(File("plain.txt", "plain").c_str());
    {
        CSmtpSession session;
        ASSERT_EQ(SendMessage(session, m, m_port), 1) << session.GetError().str();
    }
    const auto facts = Parse(1);
    EXPECT_EQ(facts.count("defect"), 0u) << One(facts, "defect");
    EXPECT_EQ(One(facts, "part1_charset"), "utf-8");
    EXPECT_EQ(One(facts, "part1_encoding"), "base64");
    const std::string stored = m_folder + "/1.eml";
    EXPECT_EQ(Read(stored + ".part1"), m.body);
    EXPECT_EQ(One(facts, "part2_filename"), name);
    EXPECT_EQ(One(facts, "part2_file"), name);
    EXPECT_EQ(Read(stored + ".part2"), "report");
    EXPECT_EQ(One(facts, "part3_filename"), "plain.txt");
    // Looks at the raw message, since the parsed name alone would not show which form of the
    // parameter was sent.
    EXPECT_NE(Read(stored).find("; file=plain.txt\r\n"), std::string::npos) << "the ASCII form as it was";
}

TEST_F(RealServerAttachments, OneByteOverTheLimitStoresNothing) {
    TestMessage m;
    // An acceptable file comes first, so the refusal of the second must stop the whole message,
    // not just drop one attachment.
    m.attachments.Add(File("ok.bin", "fine").c_str());
    const std::string big = File("big.bin", std::string(5242881, 'b'));
    m.attachments.Add(big.c_str());
    std::string error;
    {
        CSmtpSession session;
        EXPECT_EQ(SendMessage(session, m, m_port), 0);
        error = session.GetError().str();
    }
    // 5242881 / 1048576 is 5.00000095, which two decimals show as 5.00, so the size reported looks
    // equal to the limit.
    EXPECT_EQ(error, "File [" + big + "] too big. File size is : 5.00 M");
    EXPECT_FALSE(std::filesystem::exists(m_folder + "/1.eml"));
}

}  // namespace
