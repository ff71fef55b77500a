// Messages with attachments through a scripted peer: the parts as they go out, and each failure of a
// part with nothing of that part sent and the data never ended.
#include <unistd.h>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "mail/smtpsession.h"
#include "tests/mail/smtp_peer.h"
#include "tests/mail/smtp_test_support.h"

namespace {

// Each test gets a temporary folder of its own, so File() can use fixed names without meeting the
// files of another run.
class AttachmentFiles : public testing::Test {
  protected:
    void SetUp() override {
        WSADATA data{};
        WSAStartup(0x0202, &data);
        // mkdtemp writes its chosen letters over the XXXXXX, so this has to be a writable array
        // and not a pointer to a literal.
        char folder[] = "/tmp/kestrano-attach.XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        m_folder = folder;
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }

    std::string File(const std::string& name, const std::string& bytes) {
        const std::string path = m_folder + "/" + name;
        // The stream is a temporary: it flushes and closes at the end of this statement, before
        // the path reaches code that opens the file by name.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    std::string m_folder;
};

// Begins at X-Mailer because DataAfterSubject cuts there, and ends with the delimiter that opens
// the first attachment. The two blanks before boundary= are where a charset parameter stands when
// the message has one.
const char kMultipartHeader[] =
    "X-Mailer: Dovrin\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed;  boundary=QZ_MAIL_PaRt_BoUnDaRy_05151998\r\n\r\n"
    "This is a multi-part message in MIME format.\r\n\r\n"
    "--QZ_MAIL_PaRt_BoUnDaRy_05151998\r\n"
    "Content-Type: text/plain\r\n"
    "Content-Transfer-Encoding: 7Bit\r\n\r\n"
    "Hello from the test.\r\n"
    "--QZ_MAIL_PaRt_BoUnDaRy_05151998\r\n";

// What the client sends after the Subject line, for the attachments given.
std::string DataAfterSubject(const TestMessage& m, std::vector<PeerStep> script = HappyServer()) {
    // The peer outlives the session: the inner block destroys the session first, and the received
    // text is taken after that.
    ScriptedPeer peer(std::move(script));
    {
        TestSession session(5000);
        EXPECT_EQ(SendMessage(session, m, peer.Port()), 1) << session.GetError().str();
    }
    const std::string received = peer.Received();
    const size_t subject = received.find("\r\nX-Mailer: ");
    // The 2 steps over the CR LF in front of X-Mailer, so the result lines up with
    // kMultipartHeader. Without that line the whole text comes back, and the failed comparison
    // then shows what was sent.
    return subject == std::string::npos ? received : received.substr(subject + 2);
}

TEST_F(AttachmentFiles, OnePartGoesOutAsTheCompleteMessageShowsIt) {
    TestMessage m;
    m.attachments.Add(File("report.pdf", "hello world").c_str());
    // The 11 bytes are three groups of three and one of two, hence 16 Base64 characters with a
    // single = at the end. The closing delimiter carries an extra --, and the lone dot after it
    // ends the data.
    EXPECT_EQ(DataAfterSubject(m), std::string(kMultipartHeader) +
                                       "Content-Type: application/octet-stream; file=report.pdf\r\n"
                                       "Content-Transfer-Encoding: base64\r\n"
                                       "Content-Disposition: attachment; filename=report.pdf\r\n\r\n"
                                       "aGVsbG8gd29ybGQ=\r\n\r\n"
                                       "--QZ_MAIL_PaRt_BoUnDaRy_05151998--\r\n"
                                       ".\r\nQUIT\r\n");
}

TEST_F(AttachmentFiles, TwoPartsAnEmptyOneAndLinesOf76) {
    TestMessage m;
    const std::string bytes(58, 'z');  // one line of 76 characters and one of 4
    m.attachments.Add(File("lines.bin", bytes).c_str());
    m.attachments.Add(File("empty file", "").c_str());
    const std::string encoded = PlainBase64(bytes);
    // The delimiter after the first part has no closing --, since another part follows. An empty
    // file still gets its full part header, and its content is just the two line breaks that end a
    // part's Base64 text.
    EXPECT_EQ(DataAfterSubject(m), std::string(kMultipartHeader) +
                                       "Content-Type: application/octet-stream; file=lines.bin\r\n"
                                       "Content-Transfer-Encoding: base64\r\n"
                                       "Content-Disposition: attachment; filename=lines.bin\r\n\r\n" +
                                       encoded.substr(0, 76) + "\r\n" + encoded.substr(76) + "\r\n\r\n" +
                                       "--QZ_MAIL_PaRt_BoUnDaRy_05151998\r\n"
                                       "Content-Type: application/octet-stream; file=\"empty file\"\r\n"
                                       "Content-Transfer-Encoding: base64\r\n"
                                       "Content-Disposition: attachment; filename=\"empty file\"\r\n\r\n"
                                       "\r\n\r\n"
                                       "--QZ_MAIL_PaRt_BoUnDaRy_05151998--\r\n"
                                       ".\r\nQUIT\r\n");
}

TEST_F(AttachmentFiles, CharsetGoesOnTheTextPartsOwnContentType) {
    TestMessage m;
    m.charset = "utf-8";
    m.attachments.Add(File("a.txt", "a").c_str());
    const std::string data = DataAfterSubject(m);
    EXPECT_NE(
        data.find("Content-Type: multipart/mixed; charset=\"utf-8\"; boundary=QZ_MAIL_PaRt_BoUnDaRy_05151998"
                  "\r\n\r\nThis is a multi-part message in MIME format.\r\n\r\n"
                  "--QZ_MAIL_PaRt_BoUnDaRy_05151998\r\n"
                  "Content-Type: text/plain; charset=\"utf-8\"\r\n"
                  "Content-Transfer-Encoding: 7Bit\r\n\r\n"),
        std::string::npos)
        << data;
}

// The path is a function because the folder exists only once SetUp has run, after the case list is
// built. It takes the base fixture since AttachmentFails is declared further down; the lambdas
// cast to it.
struct PartFailure {
    const char* name;
    std::string (*path)(AttachmentFiles& files);  // "" for the empty path
    const char* error;                            // with "{path}" for the path
};

// File and m_folder are protected in the fixture, so they are opened here for the lambdas of the
// case list, which are not members.
class AttachmentFails : public AttachmentFiles, public testing::WithParamInterface<PartFailure> {
  public:
    using AttachmentFiles::File;
    std::string Folder() const { return m_folder; }
};

TEST_P(AttachmentFails, WithItsTextAndNothingOfThePartSent) {
    const PartFailure& c = GetParam();
    const std::string path = c.path(*this);
    if (path == "skip") {
        GTEST_SKIP() << "no file here whose read fails";
    }
    TestMessage m;
    m.attachments.Add(path.c_str());
    std::vector<PeerStep> script = HappyServer();
    script.resize(9);  // through the 354 to DATA; then whatever comes until the client closes
    ScriptedPeer peer(script);
    std::string error;
    {
        TestSession session(5000);
        EXPECT_EQ(SendMessage(session, m, peer.Port()), 0);
        error = session.GetError().str();
    }
    std::string expected = c.error;
    // 6 is the length of {path}. Each case's text has to contain that mark, or find gives npos and
    // replace throws.
    expected.replace(expected.find("{path}"), 6, path);
    EXPECT_EQ(error, expected);
    const std::string received = peer.Received();
    // The part's header would bring this type, so its absence shows that even the header was held
    // back. Without a line of a lone dot the server cannot take the message as complete.
    EXPECT_EQ(received.find("application/octet-stream"), std::string::npos) << received;
    EXPECT_EQ(received.find("\r\n.\r\n"), std::string::npos) << "the data was ended";
}

std::string ReadFailingFile(AttachmentFiles&) {
    // A sysfs attribute that exists and opens but whose read fails (loopback has no link speed).
    const char* path = "/sys/class/net/lo/speed";
    std::ifstream in(path);
    std::string text;
    // A file that opens and then gives no line is used; one that is absent or readable yields the
    // mark that makes the test skip itself.
    return in && !std::getline(in, text) ? path : "skip";
}

// The 4.00 G of the empty path matches the 0xFFFFFFFF that QueryFileSize gives for it, one byte
// short of 4 GiB. A missing file has size 0 there, which is under the limit, so its error is the
// one of the opening.
INSTANTIATE_TEST_SUITE_P(
    Cases, AttachmentFails,
    testing::Values(
        PartFailure{"OneByteOverTheLimit",
                    [](AttachmentFiles& f) {
                        // 5 MiB is 5,242,880 bytes; this is one more, and two decimals still show
                        // it as 5.00 M.
                        return static_cast<AttachmentFails&>(f).File("big", std::string(5242881, 'x'));
                    },
                    "File [{path}] too big. File size is : 5.00 M"},
        PartFailure{"MissingFile",
                    [](AttachmentFiles& f) { return static_cast<AttachmentFails&>(f).Folder() + "/missing"; },
                    "Open file [{path}] failed"},
        PartFailure{"EmptyPath", [](AttachmentFiles&) { return std::string(); },
                    "File [{path}] too big. File size is : 4.00 G"},
        PartFailure{"Folder", [](AttachmentFiles& f) { return static_cast<AttachmentFails&>(f).Folder(); },
                    "Open file [{path}] failed"},
        PartFailure{"LineBreakInTheName",
                    [](AttachmentFiles& f) {
                        return static_cast<AttachmentFails&>(f).File("a.txt\r\nContent-Type: text/html", "x");
                    },
                    "Open file [{path}] failed"},
        PartFailure{"ReadFails", ReadFailingFile, "Read file [{path}] failed"}),
    [](const testing::TestParamInfo<PartFailure>& p) { return std::string(p.param.name); });

TEST_F(AttachmentFiles, FileOfExactlyTheLimitIsAttached) {
    TestMessage m;
    m.attachments.Add(File("limit.bin", std::string(5242880, '\x07')).c_str());
    const std::string data = DataAfterSubject(m);
    const std::string line = PlainBase64(std::string(57, '\x07'));
    EXPECT_NE(data.find("filename=limit.bin\r\n\r\n" + line + "\r\n" + line + "\r\n"), std::string::npos);
    const std::string end = "\r\n\r\n--QZ_MAIL_PaRt_BoUnDaRy_05151998--\r\n.\r\nQUIT\r\n";
    // Keeps the unsigned subtraction below from wrapping round when the data is too short.
    ASSERT_GT(data.size(), end.size());
    EXPECT_EQ(data.substr(data.size() - end.size()), end);
    // 5,242,880 bytes: 91,980 lines of 57 and one of 20 bytes, which Base64 writes in 28 characters.
    EXPECT_EQ(data.substr(data.size() - end.size() - 30, 30), "\r\n" + PlainBase64(std::string(20, '\x07')));
}

}  // namespace
