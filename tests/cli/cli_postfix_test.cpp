// kestrano-cli send against Postfix as the exchangers of example.test, one failure a row: what fails at
// each step (the name lookup, the connection, the greeting, HELO, MAIL, RCPT, DATA, the end of the
// data), for now (4xx) and for good (5xx), an exchanger that demands TLS, and every exchanger failing;
// each with its exit status and its one line of reason. Then the input refused before anything goes
// out, each with nothing on the wire: no DNS query in dnsmasq's log, no connection in Postfix's.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/postfix_network.h"

namespace {

namespace fs = std::filesystem;
using Profile = std::vector<std::string>;

// The failing rows compare standard output with this text whole, so one extra line printed by the
// CLI fails a row as surely as a missing one.
constexpr const char* kNotSent = "kestrano: warning: Send E-Mail failed.\n";
constexpr const char* kNotStarted = "(not started)";  // a profile whose exchanger does not run

// Postfix's restrictions judged at the command they belong to, not all at RCPT.
Profile Early(const std::string& line) {
    // Postfix by default holds back client, HELO and sender refusals until RCPT. Without the first
    // setting the Greeting, Helo and Mail rows would see their refusal at RCPT TO, and the step
    // named in their reason would not match.
    return {"smtpd_delay_reject = no", line};
}

Profile RecipientAnswered(const std::string& reply) {
    // Postfix takes restrictions in order and stops at the first that decides, so the table has to
    // stand before permit_mynetworks: a client counted among mynetworks would otherwise be
    // accepted before the table is read. The inner braces keep a reply with spaces together as one
    // table entry.
    return {"smtpd_recipient_restrictions = check_recipient_access inline:{ { someone@example.test = " +
            reply + " } }, permit_mynetworks, reject_unauth_destination"};
}

// One run of send against up to two exchangers, with what it must give back. The profiles are
// extra Postfix settings, one per string, handed to Start.
struct FailureRow {
    // Becomes the last part of the test's name, so it must be unique among the rows and hold
    // nothing but letters, digits and underscores, as GoogleTest demands.
    const char* name;
    // Either settings for a running exchanger or kNotStarted as the first element. An empty
    // profile is not the same as kNotStarted: Start would run that exchanger with no settings
    // added.
    Profile mx1;
    Profile mx2;
    std::vector<std::string> arguments;  // after send --from ... (and --to someone@example.test unless given)
    // In these rows 5 means that trying later may help, 1 that delivery failed otherwise, and 3
    // that the host given with --server has no address.
    int status;
    std::string reason;  // the one line on standard error, after "kestrano-cli: "
};

// A network of its own for each row, with one more domain: ghost.test, whose exchanger's name has no
// address.
template <typename Row>
class PostfixRows : public testing::TestWithParam<Row> {
  protected:
    // Brings up the network but starts no exchanger: that is left to the derived classes, which
    // need different ones. A skip or a failed assertion here returns from this function alone, so
    // an override that calls it has to check before going on.
    void SetUp() override {
        const std::string unavailable = PostfixNetwork::Unavailable();
        if (!unavailable.empty()) {
            GTEST_SKIP() << unavailable;
        }
        // The MX record exists and names nowhere.ghost.test, for which no address is added. The MX
        // lookup for ghost.test therefore succeeds and the address lookup after it fails, which is
        // the step ExchangerNameDoesNotResolve is about. It is set before Up so that the network
        // starts with it.
        m_network.AddDnsOptions({"--mx-host=ghost.test,nowhere.ghost.test,10"});
        ASSERT_TRUE(m_network.Up()) << m_network.Error();
    }

    // GoogleTest builds a new fixture object for each test, so no row sees the log, the queue or
    // the settings of another.
    PostfixNetwork m_network;
};

// Turns a row's two profiles into running exchangers. The test body calls Start once for each,
// since SetUp cannot know that a row wants one left down; a host without a listener is itself a
// case, answered with "Connection refused".
class CliPostfixFailure : public PostfixRows<FailureRow> {
  protected:
    // Starts exchanger n with profile, where profile asks for TLS: a certificate made for the test.
    void Start(int n, Profile profile) {
        // Judged by the first element alone, and by content, since a std::string is compared with
        // the constant. The emptiness check must come first because front() of an empty vector is
        // undefined.
        if (!profile.empty() && profile.front() == kNotStarted) {
            return;
        }
        // The profile is a copy, so the lines added here do not reach the row. Appending may move
        // the vector's storage and leave the loop's iterator and line dangling; the break right
        // after the two additions is what makes appending inside this loop valid.
        for (const std::string& line : profile) {
            // A prefix test, so whatever level the profile asks for gets the certificate and key.
            if (line.rfind("smtpd_tls_security_level", 0) == 0) {
                profile.push_back("smtpd_tls_cert_file = " + Certificate() + "/cert.pem");
                profile.push_back("smtpd_tls_key_file = " + Certificate() + "/key.pem");
                break;
            }
        }
        ASSERT_TRUE(m_network.StartExchanger(n, profile)) << m_network.Error();
    }

    // Makes the key pair at the first call and returns its folder from then on. Start calls it
    // twice for one exchanger, and the second call finds cert.pem and runs nothing; two exchangers
    // with TLS would share the pair.
    std::string Certificate() {
        const fs::path folder = m_network.Folder() / "tls";
        if (!fs::exists(folder / "cert.pem")) {
            fs::create_directories(folder);
            // The -nodes option leaves the key without a passphrase, as Postfix has no one to ask
            // for it. The row that demands TLS expects a 530 at MAIL FROM, before any handshake,
            // so nothing in it depends on the name in the certificate.
            const ProgramRun made =
                RunProgram({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                            "-subj", "/CN=mx1.example.test", "-keyout", (folder / "key.pem").string(), "-out",
                            (folder / "cert.pem").string()});
            // An EXPECT, since ASSERT macros return without a value and so do not compile in a
            // function that returns a string.
            EXPECT_EQ(made.status, 0) << made.err;
        }
        return folder.string();
    }
};

// Starts what the row asks for, runs one send in the client's namespace and compares status,
// output and reason exactly. Because standard error is compared whole, a second line there fails
// the row too.
TEST_P(CliPostfixFailure, ExitsWithItsStatusAndNamesExchangerStepAndReply) {
    const FailureRow& row = GetParam();
    Start(1, row.mx1);
    Start(2, row.mx2);
    // The 2000-byte body is there for EndOfDataForGoodAsTooBig, whose exchanger takes messages of
    // at most 1000 bytes. The other rows set no size limit, so the length makes no difference to
    // them.
    std::vector<std::string> argv = {KESTRANO_CLI,         "send",   "--from",
                                     "sender@sender.test", "--body", std::string(2000, 'x')};
    // A row with its own --to replaces the usual recipient instead of adding a second one.
    // ExchangerNameDoesNotResolve needs this to reach ghost.test.
    if (std::find(row.arguments.begin(), row.arguments.end(), "--to") == row.arguments.end()) {
        argv.insert(argv.end(), {"--to", PostfixNetwork::kRecipient});
    }
    argv.insert(argv.end(), row.arguments.begin(), row.arguments.end());
    const ProgramRun run = m_network.RunInClient(argv);
    EXPECT_EQ(run.status, row.status) << run.out << run.err;
    EXPECT_EQ(run.out, kNotSent);
    EXPECT_EQ(run.err, "kestrano-cli: " + row.reason + "\n");
}

// Naming the server leaves one exchanger to try, so mx2 can stay down and the reason carries no ";
// and 1 more, see --verbose" at its end.
const std::vector<std::string> kToMx1 = {"--server", "mx1.example.test"};

// The rows follow an SMTP session from name lookup to end of data, then come those where both
// exchangers of the domain fail. There the reason is the first exchanger's, but the status weighs
// both: 554 from mx1 and 450 from mx2 give 1, while an unreachable mx1 and 450 from mx2 give 5, as
// a later try may still succeed. With neither reachable the status is 1. The quoted texts after
// the code are Postfix's own wording.
INSTANTIATE_TEST_SUITE_P(
    Rows, CliPostfixFailure,
    testing::Values(
        FailureRow{"ExchangerNameDoesNotResolve",
                   {kNotStarted},
                   {kNotStarted},
                   {"--to", "someone@ghost.test"},
                   1,
                   "nowhere.ghost.test does not resolve to an address"},
        FailureRow{"ServerNameDoesNotResolve",
                   {kNotStarted},
                   {kNotStarted},
                   {"--server", "nohost.example.test"},
                   3,
                   "nohost.example.test does not resolve to an address"},
        FailureRow{"NothingListens",
                   {kNotStarted},
                   {kNotStarted},
                   kToMx1,
                   1,
                   "mx1.example.test could not be reached at 198.18.0.11: Connection refused"},
        FailureRow{"GreetingForNow",
                   Early("smtpd_client_restrictions = defer"),
                   {kNotStarted},
                   kToMx1,
                   5,
                   "mx1.example.test refused the connection: 450 4.3.2 <unknown[198.18.0.2]>: Client host "
                   "rejected: Try again later"},
        FailureRow{"GreetingForGood",
                   Early("smtpd_client_restrictions = reject"),
                   {kNotStarted},
                   kToMx1,
                   1,
                   "mx1.example.test refused the connection: 554 5.7.1 <unknown[198.18.0.2]>: Client host "
                   "rejected: Access denied"},
        FailureRow{
            "HeloForNow",
            Early("smtpd_helo_restrictions = defer"),
            {kNotStarted},
            kToMx1,
            5,
            "mx1.example.test refused HELO: 450 4.3.2 <[198.18.0.2]>: Helo command rejected: Try again "
            "later"},
        FailureRow{"HeloForGood",
                   Early("smtpd_helo_restrictions = reject_non_fqdn_helo_hostname"),
                   {kNotStarted},
                   {"--server", "mx1.example.test", "--helo", "vm"},
                   1,
                   "mx1.example.test refused HELO: 504 5.5.2 <vm>: Helo command rejected: need "
                   "fully-qualified hostname"},
        FailureRow{"MailForNow",
                   Early("smtpd_sender_restrictions = defer"),
                   {kNotStarted},
                   kToMx1,
                   5,
                   "mx1.example.test refused MAIL FROM: 450 4.3.2 <sender@sender.test>: Sender address "
                   "rejected: Try again later"},
        FailureRow{"MailForGoodAsTlsIsDemanded",
                   {"smtpd_tls_security_level = encrypt"},
                   {kNotStarted},
                   kToMx1,
                   1,
                   "mx1.example.test refused MAIL FROM: 530 5.7.0 Must issue a STARTTLS command first"},
        FailureRow{"RcptForNow",
                   RecipientAnswered("450 4.7.1 try again later"),
                   {kNotStarted},
                   kToMx1,
                   5,
                   "mx1.example.test refused RCPT TO: 450 4.7.1 <someone@example.test>: Recipient address "
                   "rejected: try again later"},
        FailureRow{"RcptForGood",
                   RecipientAnswered("550 5.1.1 unknown user"),
                   {kNotStarted},
                   kToMx1,
                   1,
                   "mx1.example.test refused RCPT TO: 550 5.1.1 <someone@example.test>: Recipient address "
                   "rejected: unknown user"},
        FailureRow{"DataForNow",
                   {"smtpd_data_restrictions = defer"},
                   {kNotStarted},
                   kToMx1,
                   5,
                   "mx1.example.test refused DATA: 450 4.3.2 <DATA>: Data command rejected: Try again later"},
        FailureRow{"DataForGood",
                   {"smtpd_data_restrictions = reject"},
                   {kNotStarted},
                   kToMx1,
                   1,
                   "mx1.example.test refused DATA: 554 5.7.1 <DATA>: Data command rejected: Access denied"},
        FailureRow{"EndOfDataForNow",
                   {"smtpd_end_of_data_restrictions = defer"},
                   {kNotStarted},
                   kToMx1,
                   5,
                   "mx1.example.test refused the message data: 450 4.3.2 <END-OF-MESSAGE>: End-of-data "
                   "rejected: Try again later"},
        FailureRow{"EndOfDataForGoodAsTooBig",
                   {"message_size_limit = 1000"},
                   {kNotStarted},
                   kToMx1,
                   1,
                   "mx1.example.test refused the message data: 552 5.3.4 Error: message file too big"},
        // Every exchanger of the domain fails: the first one's reason, and how many more.
        FailureRow{"EveryExchangerForNow",
                   RecipientAnswered("450 4.7.1 try again later"),
                   RecipientAnswered("450 4.7.1 try again later"),
                   {},
                   5,
                   "mx1.example.test refused RCPT TO: 450 4.7.1 <someone@example.test>: Recipient address "
                   "rejected: try again later; and 1 more, see --verbose"},
        FailureRow{
            "FirstUnreachableSecondForNow",
            {kNotStarted},
            RecipientAnswered("450 4.7.1 try again later"),
            {},
            5,
            "mx1.example.test could not be reached at 198.18.0.11: Connection refused; and 1 more, see "
            "--verbose"},
        FailureRow{"OneForGoodOneForNow",
                   Early("smtpd_helo_restrictions = reject"),
                   RecipientAnswered("450 4.7.1 try again later"),
                   {},
                   1,
                   "mx1.example.test refused HELO: 554 5.7.1 <[198.18.0.2]>: Helo command rejected: Access "
                   "denied; and 1 more, see --verbose"},
        FailureRow{
            "NoExchangerReachable",
            {kNotStarted},
            {kNotStarted},
            {},
            1,
            "mx1.example.test could not be reached at 198.18.0.11: Connection refused; and 1 more, see "
            "--verbose"}),
    [](const testing::TestParamInfo<FailureRow>& row) { return std::string(row.param.name); });

// ----- input refused before anything goes out

struct InputRow {
    // Used as the test's name, under the same rule as FailureRow's: unique, with letters, digits
    // and underscores.
    const char* name;
    std::vector<std::string> arguments;  // after send; "{dir}" stands for the folder of MakeFiles
    std::string reason;                  // the first line on standard error, after "kestrano-cli: "
    // True in the rows that refuse an address, false in those that refuse a file or an option.
    // Where it is false, standard output must be empty.
    bool illegalAddressBox;              // the dialog's box comes first on standard output
};

// Used on the arguments and on the expected reason alike, so both name the same path. The search
// resumes at the start of the inserted text, so folder must not hold "{dir}" itself or the loop
// would not end. The 5 is the length of "{dir}".
std::string InFolder(std::string text, const std::string& folder) {
    for (size_t at = text.find("{dir}"); at != std::string::npos; at = text.find("{dir}", at)) {
        text.replace(at, 5, folder);
    }
    return text;
}

// Both exchangers run here, with no restriction added. If a refused input did slip through, a
// server would be there to take the connection and log it; with the exchangers down, an empty log
// would prove nothing.
class CliRefusedInput : public PostfixRows<InputRow> {
  protected:
    void SetUp() override {
        PostfixRows::SetUp();
        // The base's skip or failure has ended just the base's SetUp. Without this check the
        // exchangers would be started on a network that is not up.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(m_network.StartExchanger(1)) << m_network.Error();
        ASSERT_TRUE(m_network.StartExchanger(2)) << m_network.Error();
        MakeFiles();
    }

    // The files of the rows, in a folder of this network's.
    void MakeFiles() {
        const fs::path folder = Folder();
        // Creates the input folder along with the one inside it, so it must come before the files.
        // The inner one serves the rows that pass a folder as attachment or as body.
        fs::create_directories(folder / "folder");
        // Nothing here writes to this FIFO, so a program that opened it for plain reading would
        // hang. The rows with it thus check that the file's type is looked at before it is opened
        // that way.
        ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
        // The explicit length of 11 (5 + 1 + 5) keeps the NUL and what follows; without it the
        // string would stop after "Hello". The NUL stands at offset 5, the number BodyWithANul
        // expects.
        std::ofstream(folder / "nul.txt", std::ios::binary) << std::string("Hello\0there", 11);
        std::ofstream(folder / "line\r\nbreak.txt") << "text";
        // The file has to exist before resize_file can set its size, so it is created empty and
        // closed first.
        std::ofstream(folder / "big.bin").close();
        // One byte over 5 MiB: 5 * 1024 * 1024 = 5242880, the most an attachment may have.
        fs::resize_file(folder / "big.bin", 5242881);
        // An attachment with nothing wrong, given before big.bin in AttachmentOver5MiB, so that
        // the check is seen to go beyond the first file.
        std::ofstream(folder / "ok.txt") << "text";
    }
    fs::path Folder() const { return m_network.Folder() / "input"; }
};

// Runs the refused send first and a plain mx lookup after it, then reads the logs. What the send
// had put on the wire would stand in them beside the lookup's single query.
TEST_P(CliRefusedInput, ExitsWith2AndSendsNothing) {
    const InputRow& row = GetParam();
    std::vector<std::string> argv = {KESTRANO_CLI, "send"};
    for (const std::string& argument : row.arguments) {
        argv.push_back(InFolder(argument, Folder().string()));
    }
    const ProgramRun run = m_network.RunInClient(argv, ClientSetting(), 20);  // a FIFO must not block
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_EQ(run.out, row.illegalAddressBox ? "kestrano: warning: E-Mail address is illegal.\n" : "");
    // Should there be no line break, end is npos and end + 1 wraps to 0. The usage check below
    // then compares the start of the reason and fails, instead of substr throwing.
    const size_t end = run.err.find('\n');
    EXPECT_EQ(run.err.substr(0, end), "kestrano-cli: " + InFolder(row.reason, Folder().string())) << run.err;
    // Nineteen is the length of "usage: kestrano-cli"; the rest of the usage text is left free to
    // change.
    EXPECT_EQ(run.err.substr(end + 1, 19), "usage: kestrano-cli") << run.err;

    // A lookup now, so that the log is seen to hold the queries that were made.
    const ProgramRun lookup = m_network.RunInClient({KESTRANO_CLI, "mx", PostfixNetwork::kDomain});
    EXPECT_EQ(lookup.status, 0) << lookup.err;
    std::vector<std::string> queries;
    // Polls for up to 5 seconds (250 times 20 ms), as the log may be written a little after the
    // CLI has ended, and stops at the first query seen.
    for (int wait = 0; wait < 250 && queries.empty(); ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        queries = m_network.DnsQueries();
    }
    // The whole list is compared, so a query made by the refused send would show up as an extra
    // element. The mx command asks for the MX record and nothing more, hence one entry.
    EXPECT_EQ(queries, (std::vector<std::string>{"query[MX] example.test from 198.18.0.2"}));
    for (int n = 1; n <= PostfixNetwork::kExchangers; ++n) {
        // "connect from" is what Postfix logs when a client connects, before any command, so even
        // a connection dropped at once would be found.
        EXPECT_EQ(m_network.Log(n, 0, 0).find(" connect from "), std::string::npos)
            << PostfixNetwork::ExchangerName(n);
    }
}

// The sender is a good address, so a row built with this is refused for its recipient. Options in
// more come after both addresses.
std::vector<std::string> To(const std::string& to, std::vector<std::string> more = {}) {
    std::vector<std::string> arguments = {"--to", to, "--from", "sender@sender.test"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

// The counterpart of To: the recipient is good and the sender is what the row puts to the test.
std::vector<std::string> From(const std::string& from) {
    return {"--to", PostfixNetwork::kRecipient, "--from", from};
}

// Both addresses are good here, which leaves the added option as the one thing that can be
// refused.
std::vector<std::string> Also(std::vector<std::string> more) {
    return To(PostfixNetwork::kRecipient, std::move(more));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CliRefusedInput,
    testing::Values(
        InputRow{"ControlByteInTo", To("some\x01one@example.test"),
                 "the recipient address holds the control byte \\x01 at offset 4", true},
        InputRow{"TabInTo", To("some\tone@example.test"),
                 "the recipient address holds the control byte \\x09 (TAB) at offset 4", true},
        InputRow{"DeleteInTo", To("someone\x7f@example.test"),
                 "the recipient address holds the control byte \\x7f at offset 7", true},
        InputRow{"CrLfInTo", To("someone@example.test\r\nRCPT TO:<x@example.test>"),
                 "the recipient address holds the control byte \\x0d (CR) at offset 20", true},
        InputRow{"CrLfInFrom", From("sender@sender.test\r\nRCPT TO:<x@example.test>"),
                 "the sender address holds the control byte \\x0d (CR) at offset 18", true},
        InputRow{"LocalPartOver64", To(std::string(65, 'a') + "@example.test"),
                 "the recipient address's local part is 65 octets, more than the 64 RFC 5321 allows", true},
        InputRow{"DomainOver255", To("a@" + std::string(252, 'b') + ".test"),
                 "the recipient address's domain is 257 octets, more than the 255 RFC 5321 allows", true},
        InputRow{"PathOver256", To(std::string(64, 'a') + "@" + std::string(185, 'b') + ".test"),
                 "the recipient address in its angle brackets is 257 octets, more than the 256 RFC 5321 "
                 "allows",
                 true},
        InputRow{"ToOf5000Characters", To(std::string(4987, 'a') + "@example.test"),
                 "the recipient address's local part is 4987 octets, more than the 64 RFC 5321 allows", true},
        InputRow{"MissingAttachment", Also({"--attach", "{dir}/missing.txt"}),
                 "cannot read attachment {dir}/missing.txt: No such file or directory", false},
        InputRow{"EmptyAttachmentName", Also({"--attach", ""}), "an attachment needs a file name", false},
        InputRow{"FolderAttachment", Also({"--attach", "{dir}/folder"}),
                 "attachment {dir}/folder is a folder", false},
        InputRow{"FifoAttachment", Also({"--attach", "{dir}/fifo"}),
                 "attachment {dir}/fifo is not a regular file", false},
        InputRow{"AttachmentOver5MiB", Also({"--attach", "{dir}/ok.txt", "--attach", "{dir}/big.bin"}),
                 "attachment {dir}/big.bin is 5242881 bytes, more than the 5242880 an attachment "
                 "may have",
                 false},
        InputRow{"AttachmentNameWithCrLf", Also({"--attach", "{dir}/line\r\nbreak.txt"}),
                 "the name of attachment {dir}/line\\r\\nbreak.txt holds a line break", false},
        InputRow{"FifoBody", Also({"--body-file", "{dir}/fifo"}),
                 "{dir}/fifo is not a regular file: a body file is read whole, from a regular "
                 "file",
                 false},
        InputRow{"FolderBody", Also({"--body-file", "{dir}/folder"}),
                 "{dir}/folder is a folder: a body file is read whole, from a regular file", false},
        InputRow{"BodyWithANul", Also({"--body-file", "{dir}/nul.txt"}),
                 "{dir}/nul.txt holds a NUL byte at offset 5: a body is text", false},
        InputRow{"ServerWithALineBreak", Also({"--server", "mx1.example.test\r\n"}),
                 "--server mx1.example.test\\r\\n holds a control byte at offset 16", false},
        InputRow{"HeloWithALineBreak", Also({"--helo", "vm.example.test\r\nMAIL FROM:<x@y>"}),
                 "--helo vm.example.test\\r\\nMAIL FROM:<x@y> holds a control byte at offset 15", false}),
    [](const testing::TestParamInfo<InputRow>& row) { return std::string(row.param.name); });

}  // namespace
