// The Send command without a window: the dialog's boxes come from a recording window, the adapters
// from a scripted provider, the DNS server and the exchangers are peers of the test on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/kestrano_dlg.h"
#include "platform/cancel_token.h"
#include "platform/linux/dhcp/command_runner.h"
#include "platform/system.h"
#include "res/resource.h"
#include "tests/app/exchanger_peers.h"
#include "tests/app/mx_replies.h"
#include "tests/dns/support/fake_dns_server.h"
#include "tests/dns/support/loopback_port53.h"
#include "tests/netinfo/scripted_ip_helper.h"
#include "tests/support/recording_dialog.h"
#include "tests/support/recording_ui.h"

namespace {

using BoxList = std::vector<std::pair<std::string, UINT>>;

// A record with its text field filled as a C string: snprintf cuts a name that is too long and
// still terminates it.
MxRecord Record(int preference, const char* exchange = "mx.test") {
    MxRecord record{};
    std::snprintf(record.exchange, sizeof record.exchange, "%s", exchange);
    record.preference = preference;
    return record;
}

struct PreferredCase {
    const char* name;
    std::vector<int> preferences;
    // The index into preferences, or -1 when there is nothing to pick.
    int expected;
};

class FindPreferredMxTest : public testing::TestWithParam<PreferredCase> {};

TEST_P(FindPreferredMxTest, PicksTheLowestPreferenceAndTheEarliestOfEquals) {
    MxRecordArray records;
    for (int preference : GetParam().preferences) {
        records.Add(Record(preference));
    }
    EXPECT_EQ(FindPreferredMx(&records), GetParam().expected);
}

// In {10, 5, 5} the 5 at index 1 beats the 10 and the equal one at index 2 does not replace it, so
// the answer is 1. In {3, -1, 0} the -1 wins at index 1; an unsigned comparison would pick the 0
// at index 2.
INSTANTIATE_TEST_SUITE_P(Cases, FindPreferredMxTest,
                         testing::Values(PreferredCase{"Empty", {}, -1}, PreferredCase{"One", {10}, 0},
                                         PreferredCase{"LowerLater", {10, 5, 5}, 1},
                                         PreferredCase{"EqualsKeepTheirOrder", {5, 5}, 0},
                                         PreferredCase{"ExtremesOfTheField", {65535, 0, 65535}, 1},
                                         PreferredCase{"SignedComparison", {3, -1, 0}, 1}),
                         [](const testing::TestParamInfo<PreferredCase>& row) { return row.param.name; });

TEST(FindPreferredMxTest, NullArrayHasNone) {
    EXPECT_EQ(FindPreferredMx(nullptr), -1);
}

// One adapter whose DNS server is a fake of the test, exchangers of the test's own on port 25, and the
// main dialog attached to a recording window whose To, From and body boxes the test fills.
class SendCommandTest : public testing::Test {
  protected:
    // Leaves a complete, valid form behind, so a test changes just the box it is about. The DNS
    // server runs from here on; the exchangers wait until a test has added its own and calls
    // Start.
    void SetUp() override {
        if (!InPrivateNetworkNamespace()) {
            GTEST_SKIP() << "binds ports 53 and 25: run inside tools/private-netns.sh";
        }
        ASSERT_EQ(m_dns.Start(), "");
        ScriptedAdapter adapter;
        adapter.index = 7;
        adapter.name = "eth-a";
        adapter.description = "Scripted adapter";
        m_adapters.adapters = {adapter};
        // Key 7 is the adapter's index: it is what links the fake DNS server to the scripted
        // adapter.
        m_adapters.dnsServers[7] = {m_dns.Address()};
        m_dialog.Attach(&m_window);
        m_window.Type(IDC_TO, "someone@example.test");
        m_window.Type(IDC_FROM, "sender@example.test");
        m_window.Type(IDC_BODY, "Hello\r\nthere");
    }

    // Answers every MX query with these exchangers, each a peer address made by Peer().
    void Serve(const Exchangers& exchangers) {
        // The exchangers are captured by copy because the handler outlives the argument, often a
        // temporary list.
        m_dns.OnDatagram([exchangers](const DnsBytes& query) {
            return std::vector<FakeDatagram>{{MxReplyTo(query, exchangers)}};
        });
    }
    std::string Peer(ExchangerPeers::Kind kind) {
        // Peers have to be added before m_peers.Start, so tests call this while they build the MX
        // answer. The address doubles as the exchanger's name in that answer.
        const std::string address = m_peers.Add(kind);
        EXPECT_NE(address, "") << "no loopback address free for port 25";
        return address;
    }

    // Keeps text and type only; tests that care about a box's detail read it from m_ui directly.
    BoxList Boxes() const {
        BoxList boxes;
        for (const RecordedBox& box : m_ui.Boxes()) {
            boxes.emplace_back(box.text.str(), box.type);
        }
        return boxes;
    }

    CWinApp m_app{"kestrano"};
    RecordingUi m_ui;
    ScriptedIpHelper m_adapters;
    CFakeDnsServer m_dns;
    ExchangerPeers m_peers;
    RecordingDialogWindow m_window{{IDC_TO, IDC_FROM, IDC_BODY}};
    // Declared last, so it is destroyed first, while the window it is attached to still exists.
    CKestranoDlg m_dialog;
};

// ----- the recipient address

struct AddressCase {
    const char* name;
    const char* to;
    // On acceptance, the domain expected in the failure box, byte for byte as typed.
    const char* domain;  // null: the address is refused
    UINT codePage = 65001;
};

// Rows of Case, each of which may set the code page the addresses are read in.
template <typename Case>
class CodePageRows : public SendCommandTest, public testing::WithParamInterface<Case> {
  protected:
    // The code page is a process-wide setting. TearDown also runs after a failed assertion, so a
    // row in 936 does not leak into the tests after it.
    void TearDown() override { SetAnsiCodePage(0); }
};

using AddressRuleTest = CodePageRows<AddressCase>;

TEST_P(AddressRuleTest, TheDomainIsEverythingAfterTheFirstAtWithABytePastIt) {
    const AddressCase& c = GetParam();
    SetAnsiCodePage(c.codePage);
    // The reply has no answers, so an accepted address ends in the "MX host failed" box, and the
    // text of that box reveals which domain was cut out.
    m_dns.OnDatagram([](const DnsBytes& query) { return std::vector<FakeDatagram>{{MxReplyTo(query, {})}}; });
    m_window.Type(IDC_TO, c.to);
    m_dialog.OnOK();
    m_dns.Stop();
    if (!c.domain) {
        // A refused address gives this box alone, puts the focus back on the To box and leaves
        // both the adapters and the DNS server unasked.
        EXPECT_EQ(Boxes(), (BoxList{{"E-Mail address is illegal.", MB_OK}}));
        EXPECT_EQ(m_window.focus, IDC_TO);
        EXPECT_EQ(m_adapters.adaptersInfoCalls, 0) << "no lookup for a refused address";
        EXPECT_TRUE(m_dns.Datagrams().empty());
        return;
    }
    EXPECT_EQ(Boxes(), (BoxList{{std::string("Parse email (") + c.domain + ") MX host failed.", MB_OK}}));
    // -1 means the focus was never moved: the failure is the domain's, not the box's.
    EXPECT_EQ(m_window.focus, -1);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, AddressRuleTest,
    testing::Values(AddressCase{"OneCharacterEachSide", "a@b", "b"}, AddressCase{"Empty", "", nullptr},
                    AddressCase{"NoAt", "someone.example.test", nullptr},
                    AddressCase{"LeadingAt", "@example.test", nullptr},
                    AddressCase{"TrailingAt", "someone@", nullptr}, AddressCase{"OnlyAt", "@", nullptr},
                    AddressCase{"TwoAts", "a@b@example.test", "b@example.test"},
                    AddressCase{"BlanksKept", " someone@example.test ", "example.test "},
                    // 0x81 0x40 is one GBK character whose second byte is "@".
                    AddressCase{"SecondByteOfADoubleByteCharacter", "\x81@example.test", nullptr, 936},
                    // The domain keeps it, and goes to the lookup in A-labels.
                    AddressCase{"DoubleByteCharacterWithAnAtInTheDomain", "x@\x81@example.test",
                                "\x81@example.test", 936}),
    [](const testing::TestParamInfo<AddressCase>& row) { return row.param.name; });

TEST_F(SendCommandTest, TheDomainIsAskedOfTheAdaptersDnsServer) {
    Serve({});
    m_dialog.OnOK();
    m_dns.Stop();
    // One server and one reply make one query; the assertion also guards the index below.
    ASSERT_EQ(m_dns.Datagrams().size(), 1u);
    EXPECT_EQ(QuestionName(m_dns.Datagrams()[0]), "example.test");
}

// Bytes that would end or bend the command or header line an address goes into, and lengths beyond RFC
// 5321's limits, are refused as an illegal address before any lookup, with the reason as the box's
// detail and the focus on the box that holds it.
struct UnsafeAddressCase {
    const char* name;
    // The box that gets the bad address, and the one the focus must return to.
    int box;
    std::string address;
    std::string detail;
    UINT codePage = 65001;
};

using UnsafeAddress = CodePageRows<UnsafeAddressCase>;

TEST_P(UnsafeAddress, IsIllegalAndNothingIsAsked) {
    const UnsafeAddressCase& c = GetParam();
    SetAnsiCodePage(c.codePage);
    // A working DNS answer and an accepting exchanger are in place, so the empty logs below come
    // from the refusal and not from a lack of peers.
    Serve({{10, Peer(ExchangerPeers::kAccept)}});
    m_peers.Start();
    // Built from the std::string and not from a char pointer, which would end at the NUL of the
    // first row.
    m_window.Type(c.box, CString(c.address));
    m_dialog.OnOK();
    m_peers.Stop();
    m_dns.Stop();
    ASSERT_EQ(m_ui.Boxes().size(), 1u);
    EXPECT_EQ(m_ui.Boxes()[0].text, "E-Mail address is illegal.");
    EXPECT_EQ(m_ui.Boxes()[0].type, static_cast<UINT>(MB_OK));
    EXPECT_EQ(m_ui.Boxes()[0].detail, c.detail);
    EXPECT_EQ(m_window.focus, c.box);
    EXPECT_EQ(m_adapters.adaptersInfoCalls, 0) << "no lookup for a refused address";
    EXPECT_TRUE(m_dns.Datagrams().empty());
    EXPECT_TRUE(m_peers.Connections().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnsafeAddress,
    testing::Values(UnsafeAddressCase{"NulInTo", IDC_TO, std::string("some\0one@example.test", 20),
                                      "the recipient address holds the control byte \\x00 (NUL) at offset 4"},
                    UnsafeAddressCase{"LineBreakInTo", IDC_TO,
                                      "someone@example.test\r\nRCPT TO:<x@example.test>",
                                      "the recipient address holds the control byte \\x0d (CR) at offset 20"},
                    UnsafeAddressCase{"TabInTo", IDC_TO, "some\tone@example.test",
                                      "the recipient address holds the control byte \\x09 (TAB) at offset 4"},
                    UnsafeAddressCase{"LineFeedInFrom", IDC_FROM, "sender@example.test\nBcc: x@example.test",
                                      "the sender address holds the control byte \\x0a (LF) at offset 19"},
                    UnsafeAddressCase{
                        "LocalPartOver64", IDC_TO, std::string(65, 'a') + "@example.test",
                        "the recipient address's local part is 65 octets, more than the 64 RFC 5321 allows"},
                    UnsafeAddressCase{
                        "SenderPathOver256", IDC_FROM, std::string(60, 's') + "@" + std::string(200, 'd'),
                        "the sender address in its angle brackets is 263 octets, more than the 256 RFC 5321 "
                        "allows"}),
    [](const testing::TestParamInfo<UnsafeAddressCase>& row) { return row.param.name; });

// 17 labels "例子": 118 octets as typed in UTF-8, 203 in A-labels.
std::string SeventeenLabels() {
    // As typed, 17 labels of 6 octets and 16 dots make 118; as A-labels of 11 octets they make 187
    // + 16 = 203. With a local part of 60 the bracketed path is 60 + 1 + 118 + 2 = 181 octets as
    // typed, within the limit, but 266 once converted, so the length has to be checked again after
    // the conversion.
    std::string domain = "例子";
    // Starts at 1 because the first label is already there, without a dot before it.
    for (int i = 1; i < 17; ++i) {
        domain += ".例子";
    }
    return domain;
}

// International names that cannot go out: a domain that is no valid name, a local part that only
// SMTPUTF8 could carry (HELO offers none), bytes that are no text of the code page, an A-label form
// beyond RFC 5321's limits.
INSTANTIATE_TEST_SUITE_P(
    InternationalNames, UnsafeAddress,
    testing::Values(
        UnsafeAddressCase{"InvalidULabel", IDC_TO, "someone@☃.测试",
                          "the domain of \"someone@☃.测试\" is not a valid domain name: string contains a "
                          "disallowed character"},
        UnsafeAddressCase{"InvalidULabelOfTheSender", IDC_FROM, "sender@例子.☃",
                          "the domain of \"sender@例子.☃\" is not a valid domain name: string contains a "
                          "disallowed character"},
        UnsafeAddressCase{
            "EmptyLabel", IDC_TO, "someone@例子..测试",
            "the domain of \"someone@例子..测试\" is not a valid domain name: it has an empty label"},
        UnsafeAddressCase{
            "NonAsciiLocalPart", IDC_TO, "用户@example.test",
            "the local part of \"用户@example.test\" is not ASCII: it needs SMTPUTF8 (RFC 6531), "
            "which this delivery does not use"},
        UnsafeAddressCase{
            "NonAsciiLocalPartOfTheSender", IDC_FROM, "发件人@例子.测试",
            "the local part of \"发件人@例子.测试\" is not ASCII: it needs SMTPUTF8 (RFC 6531), "
            "which this delivery does not use"},
        // 0x81 0x40 is one GBK character whose second byte is "@": the local part is "\x81@x".
        UnsafeAddressCase{"DoubleByteCharacterWithAnAtInTheLocalPart", IDC_TO, "\x81@x@example.test",
                          "the local part of \"\x81@x@example.test\" is not ASCII: it needs SMTPUTF8 (RFC "
                          "6531), which this delivery does not use",
                          936},
        UnsafeAddressCase{"NoTextOfTheCodePage", IDC_TO, "someone@\xff.test",
                          "\"someone@\xff.test\" is not text of this locale's character set (UTF-8)"},
        UnsafeAddressCase{"PathOver256InALabels", IDC_TO, std::string(60, 'a') + "@" + SeventeenLabels(),
                          "the recipient address in its angle brackets is 266 octets, more than the 256 RFC "
                          "5321 allows once its domain is in A-labels"}),
    [](const testing::TestParamInfo<UnsafeAddressCase>& row) { return row.param.name; });

TEST_F(SendCommandTest, AddressesAtTheLimitsGoOut) {
    const std::string local(64, 'a');
    // Two labels have the full 63 octets and the third fills up to 63 + 1 + 63 + 1 + 57 = 185. In
    // its brackets the whole address is 252 octets, below the 256 allowed.
    const std::string domain = std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(57, 'd');
    m_window.Type(IDC_TO, CString(local + "@" + domain));  // 64 + 1 + 185 = 250 octets
    Serve({});
    m_dialog.OnOK();
    // The box of a failed lookup, not of an illegal address: the address passed the checks and was
    // looked up.
    EXPECT_EQ(Boxes(), (BoxList{{"Parse email (" + domain + ") MX host failed.", MB_OK}}));
}

// ----- international domain names

// The recipient's domain goes to the lookup in A-labels, and the envelope and the header lines carry
// the A-label forms, so that they stay ASCII; an ASCII address goes byte for byte as typed.
struct OutgoingFormCase {
    const char* name;
    std::string to;
    std::string from;
    const char* question;  // the name the lookup asks for
    const char* rcpt;      // the address in RCPT TO and in the To header
    const char* mail;      // the address in MAIL FROM and in the From header
    UINT codePage = 65001;
};

using OutgoingForms = CodePageRows<OutgoingFormCase>;

// Sends one message and looks at the three places where an address leaves the program: the DNS
// question, the SMTP commands and the header lines.
TEST_P(OutgoingForms, GoToTheLookupTheEnvelopeAndTheHeaders) {
    const OutgoingFormCase& c = GetParam();
    // Set before the boxes are filled and the command runs, since it decides which characters the
    // typed bytes are.
    SetAnsiCodePage(c.codePage);
    m_window.Type(IDC_TO, CString(c.to));
    m_window.Type(IDC_FROM, CString(c.from));
    Serve({{10, Peer(ExchangerPeers::kAccept)}});
    m_peers.Start();
    m_dialog.OnOK();
    // Joins the peers' thread, so the logs read below are complete.
    m_peers.Stop();
    m_dns.Stop();
    EXPECT_EQ(Boxes(), (BoxList{{"Send E-Mail successfully.", MB_ICONINFORMATION}}));
    ASSERT_EQ(m_dns.Datagrams().size(), 1u);
    EXPECT_EQ(QuestionName(m_dns.Datagrams()[0]), c.question);
    // Guards both index accesses below: an exchanger adds the envelope and the message together.
    ASSERT_EQ(m_peers.Envelopes().size(), 1u);
    const std::string envelope = m_peers.Envelopes()[0];
    // The line break in front and the two commands in one search string pin their order: MAIL
    // follows an earlier line, and RCPT comes directly after MAIL.
    EXPECT_NE(envelope.find(std::string("\r\nMAIL From: <") + c.mail + ">\r\nRCPT TO: <" + c.rcpt + ">\r\n"),
              std::string::npos)
        << envelope;
    const std::string data = m_peers.Messages()[0];
    EXPECT_NE(data.find(std::string("\r\nTo: \"Torvane\" <") + c.rcpt + ">\r\n"), std::string::npos) << data;
    // Only the end of the From line is matched, because the display name before it is the
    // machine's host name.
    EXPECT_NE(data.find(std::string("\" <") + c.mail + ">\r\n"), std::string::npos) << data;
}

constexpr const char* kALabels = "xn--fsqu00a.xn--0zwm56d";  // 例子.测试

// The GBK row expects the same A-labels as the UTF-8 row, though the typed bytes differ. In
// "例子。TEST" the capitals become small because the domain goes through the mapping; a domain that
// is ASCII already skips it and keeps its capitals, as "Example.TEST" shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutgoingForms,
    testing::Values(OutgoingFormCase{"ULabelsInUtf8", "someone@例子.测试", "sender@example.test", kALabels,
                                     "someone@xn--fsqu00a.xn--0zwm56d", "sender@example.test"},
                    OutgoingFormCase{"ULabelsInGbk", "someone@\xc0\xfd\xd7\xd3.\xb2\xe2\xca\xd4",
                                     "sender@example.test", kALabels, "someone@xn--fsqu00a.xn--0zwm56d",
                                     "sender@example.test", 936},
                    // UTS #46 maps the ideographic full stop to a dot and capitals to small letters.
                    OutgoingFormCase{"MappedForms", "someone@例子。TEST", "sender@example.test",
                                     "xn--fsqu00a.test", "someone@xn--fsqu00a.test", "sender@example.test"},
                    OutgoingFormCase{"SenderInULabels", "someone@example.test", "sender@例子.测试",
                                     "example.test", "someone@example.test",
                                     "sender@xn--fsqu00a.xn--0zwm56d"},
                    OutgoingFormCase{"AsciiAsTyped", "Some.One@Example.TEST", "Sender@XN--fsqu00a.Test",
                                     "Example.TEST", "Some.One@Example.TEST", "Sender@XN--fsqu00a.Test"}),
    [](const testing::TestParamInfo<OutgoingFormCase>& row) { return row.param.name; });

// ----- the exchangers, in order of preference

TEST_F(SendCommandTest, EqualPreferencesAreTriedInTheOrderTheLookupAppendedThem) {
    const std::string ten = Peer(ExchangerPeers::kRefuse);
    const std::string firstFive = Peer(ExchangerPeers::kRefuse);
    const std::string secondFive = Peer(ExchangerPeers::kRefuse);
    // The answer lists 10, 5, 5 and the connections must come as index 1, 2, 0. All three refuse,
    // so the command has to walk through the whole list.
    Serve({{10, ten}, {5, firstFive}, {5, secondFive}});
    m_peers.Start();
    m_dialog.OnOK();
    m_peers.Stop();
    EXPECT_EQ(m_peers.Connections(), (std::vector<std::string>{firstFive, secondFive, ten}));
    EXPECT_EQ(Boxes(), (BoxList{{"Send E-Mail failed.", MB_ICONEXCLAMATION}}));
    EXPECT_EQ(m_window.focus, -1);
}

TEST_F(SendCommandTest, AnExchangerListedTwiceIsTriedTwice) {
    const std::string refusing = Peer(ExchangerPeers::kRefuse);
    // Entries are not merged by name: two records mean two attempts, even at the same address.
    Serve({{10, refusing}, {10, refusing}});
    m_peers.Start();
    m_dialog.OnOK();
    m_peers.Stop();
    EXPECT_EQ(m_peers.Connections(), (std::vector<std::string>{refusing, refusing}));
    EXPECT_EQ(Boxes(), (BoxList{{"Send E-Mail failed.", MB_ICONEXCLAMATION}}));
}

TEST_F(SendCommandTest, TheFirstToAcceptEndsTheCommandAndTheRestAreNeverContacted) {
    const std::string refusing = Peer(ExchangerPeers::kRefuse);
    const std::string accepting = Peer(ExchangerPeers::kAccept);
    const std::string untouched = Peer(ExchangerPeers::kAccept);
    // Listed as 30, 10, 20, so a walk in the order of the answer would meet the untouched
    // exchanger first and succeed there.
    Serve({{30, untouched}, {10, refusing}, {20, accepting}});
    m_peers.Start();
    m_dialog.OnOK();
    m_peers.Stop();
    EXPECT_EQ(m_peers.Connections(), (std::vector<std::string>{refusing, accepting}));
    EXPECT_EQ(Boxes(), (BoxList{{"Send E-Mail successfully.", MB_ICONINFORMATION}}));
    // Two attempts give two groups of three; a third exchanger would have added another "BRE".
    EXPECT_EQ(m_ui.CursorCalls(), "BREBRE") << "begin, restore, end around each attempt";
    ASSERT_EQ(m_peers.Messages().size(), 1u);
}

// A permanent refusal of the recipient is the domain's answer: a backup exchanger that took the message
// would bounce or lose it later. One for now lets the next exchanger try.
struct RefusalCase {
    const char* name;
    ExchangerPeers::Kind first;
    // Whether the command may go on to the second exchanger, which would accept the message.
    bool secondAsked;
    const char* box;
    UINT type;
};

class RecipientRefusal : public SendCommandTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(RecipientRefusal, EndsTheCommandOnlyWhenPermanent) {
    const RefusalCase& c = GetParam();
    const std::string first = Peer(c.first);
    // Since it accepts, a wrong step to this exchanger would show in the connections, in the
    // messages and in the box.
    const std::string second = Peer(ExchangerPeers::kAccept);
    Serve({{10, first}, {20, second}});
    m_peers.Start();
    m_dialog.OnOK();
    m_peers.Stop();
    const std::vector<std::string> asked =
        c.secondAsked ? std::vector<std::string>{first, second} : std::vector<std::string>{first};
    EXPECT_EQ(m_peers.Connections(), asked);
    EXPECT_EQ(m_peers.Messages().size(), c.secondAsked ? 1u : 0u);
    EXPECT_EQ(Boxes(), (BoxList{{c.box, c.type}}));
}

// What matters is the stage as well as the code: a 550 to RCPT speaks for the recipient and ends
// the command, while the 554 greeting, also a permanent code, speaks for that server alone and the
// next one is tried.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecipientRefusal,
    testing::Values(RefusalCase{"UnknownUserEndsTheCommand", ExchangerPeers::kRecipientUnknown, false,
                                "Send E-Mail failed.", MB_ICONEXCLAMATION},
                    RefusalCase{"TryAgainLaterGoesToTheNext", ExchangerPeers::kRecipientLater, true,
                                "Send E-Mail successfully.", MB_ICONINFORMATION},
                    RefusalCase{"RefusedGreetingGoesToTheNext", ExchangerPeers::kRefuse, true,
                                "Send E-Mail successfully.", MB_ICONINFORMATION}),
    [](const testing::TestParamInfo<RefusalCase>& row) { return row.param.name; });

// The reason of each exchanger goes with the failure as the detail of its box, in the order tried.
TEST_F(SendCommandTest, AFailedSendTellsEachExchangersReasonInTheDetail) {
    const std::string refusing = Peer(ExchangerPeers::kRefuse);
    const std::string later = Peer(ExchangerPeers::kRecipientLater);
    // Has to come last: its permanent refusal of the recipient ends the command, and exchangers
    // after it would leave no line in the detail.
    const std::string unknown = Peer(ExchangerPeers::kRecipientUnknown);
    Serve({{10, refusing}, {20, later}, {30, unknown}});
    m_peers.Start();
    m_dialog.OnOK();
    m_peers.Stop();
    ASSERT_EQ(m_ui.Boxes().size(), 1u);
    EXPECT_EQ(m_ui.Boxes()[0].text, "Send E-Mail failed.");
    EXPECT_EQ(m_ui.Boxes()[0].type, static_cast<UINT>(MB_ICONEXCLAMATION));
    // One line per attempt: the exchanger's name, the address in parentheses, the stage that
    // failed, the server's reply and its class, permanent for 5xx and temporary for 4xx. Name and
    // address are equal here because the peers are listed by address.
    EXPECT_EQ(m_ui.Boxes()[0].detail,
              refusing + " (" + refusing + "): refused the connection: 554 no mail taken here (permanent)\n" +
                  later + " (" + later + "): refused RCPT TO: 450 4.7.1 try again later (temporary)\n" +
                  unknown + " (" + unknown + "): refused RCPT TO: 550 5.1.1 unknown user (permanent)\n");
}

TEST_F(SendCommandTest, ASuccessfulSendHasNoDetail) {
    // The first exchanger fails and leaves a reason behind, which must not turn up in the box once
    // the second has accepted.
    Serve({{10, Peer(ExchangerPeers::kRefuse)}, {20, Peer(ExchangerPeers::kAccept)}});
    m_peers.Start();
    m_dialog.OnOK();
    m_peers.Stop();
    ASSERT_EQ(m_ui.Boxes().size(), 1u);
    EXPECT_EQ(m_ui.Boxes()[0].text, "Send E-Mail successfully.");
    EXPECT_EQ(m_ui.Boxes()[0].detail, "");
}

// A cancel (Esc in the window) ends the wait for a silent exchanger at once, as if it had failed, and
// the exchangers after it are not tried.
TEST_F(SendCommandTest, ACancelEndsTheCommandAndTriesNoOtherExchanger) {
    const std::string silent = Peer(ExchangerPeers::kSilent);
    const std::string accepting = Peer(ExchangerPeers::kAccept);
    Serve({{10, silent}, {20, accepting}});
    m_peers.Start();
    CCancelToken token;
    std::chrono::steady_clock::time_point ended;
    // The command blocks, so it runs on its own thread with the token in scope there, while this
    // thread cancels from outside as the window would.
    std::thread command([&] {
        CCancelScope scope(&token);
        m_dialog.OnOK();
        ended = std::chrono::steady_clock::now();
    });
    // Waits up to 1000 times 5 ms, 5 s, for the silent peer to log the connection, so that the
    // cancel meets a command already talking to an exchanger.
    for (int wait = 0; wait < 1000 && m_peers.Connections().empty(); ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto cancelled = std::chrono::steady_clock::now();
    token.Cancel();
    command.join();
    m_peers.Stop();
    // ended is written by the command's thread; the join above makes it readable here.
    EXPECT_LT(ended - cancelled, std::chrono::seconds(1));
    EXPECT_EQ(m_peers.Connections(), (std::vector<std::string>{silent}));
    ASSERT_EQ(m_ui.Boxes().size(), 1u);
    EXPECT_EQ(m_ui.Boxes()[0].text, "Send E-Mail failed.");
    // The silent peer accepts the connection but sends no 220 line, so the greeting is the stage
    // at which the cancel is reported.
    EXPECT_EQ(m_ui.Boxes()[0].detail,
              silent + " (" + silent + "): was cancelled while waiting for its greeting\n");
    // One group for one attempt: the cursor is ended after a cancel too, and the second exchanger
    // was not begun.
    EXPECT_EQ(m_ui.CursorCalls(), "BRE");
}

TEST_F(SendCommandTest, TheMessageCarriesTheDisplayFormsTheSubjectAndTheBody) {
    Serve({{10, Peer(ExchangerPeers::kAccept)}});
    m_peers.Start();
    m_dialog.OnOK();
    m_peers.Stop();
    ASSERT_EQ(m_peers.Messages().size(), 1u);
    const std::string data = m_peers.Messages()[0];
    // Zero-filled and passed one byte short, so the name is terminated even if gethostname fills
    // the space it is given.
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    const std::string name = host;
    // The search strings begin with a line break, so they match a whole header line and not text
    // in the middle of one.
    EXPECT_NE(data.find("\r\nFrom: \"" + name + "\" <sender@example.test>\r\n"), std::string::npos) << data;
    EXPECT_NE(data.find("\r\nTo: \"Torvane\" <someone@example.test>\r\n"), std::string::npos) << data;
    EXPECT_NE(data.find("\r\nSubject: [" + name + "] - Test [kestrano]\r\n"), std::string::npos) << data;
    // The empty line ends the headers. The body was typed without a final line break, so the one
    // before the closing dot was added on the way out.
    EXPECT_NE(data.find("\r\n\r\nHello\r\nthere\r\n.\r\n"), std::string::npos) << data;
}

// A body typed in Chinese travels in Base64 under the process code page's charset.
TEST_F(SendCommandTest, ABodyOfEightBitBytesNamesTheCodePagesCharset) {
    // Must be set before the command runs: it supplies the charset name in the header.
    SetAnsiCodePage(936);
    m_window.Type(IDC_BODY, "\xc4\xe3\xba\xc3");  // 你好 in code page 936
    Serve({{10, Peer(ExchangerPeers::kAccept)}});
    m_peers.Start();
    m_dialog.OnOK();
    m_peers.Stop();
    // Reset before the first assertion that can return early, because this fixture has no TearDown
    // that would do it.
    SetAnsiCodePage(0);
    ASSERT_EQ(m_peers.Messages().size(), 1u);
    const std::string data = m_peers.Messages()[0];
    // "xOO6ww0K" is the Base64 of c4 e3 ba c3 0d 0a: the four bytes typed, unconverted, and a
    // closing line break. Six bytes make exactly eight characters, so there is no padding.
    EXPECT_NE(
        data.find("\r\nContent-Type: text/plain; charset=\"GBK\"; boundary=QZ_MAIL_PaRt_BoUnDaRy_05151998\r\n"
                  "Content-Transfer-Encoding: base64\r\n\r\nxOO6ww0K\r\n.\r\n"),
        std::string::npos)
        << data;
}

TEST_F(SendCommandTest, WithoutAComputerNameTheFallbackStandsInTheSenderAndTheSubject) {
    Serve({{10, Peer(ExchangerPeers::kAccept)}});
    m_peers.Start();
    std::string output;
    // The send runs in a child process, which can have a host name of its own without changing
    // this one's. It is given the address of this test's DNS server, so its message still arrives
    // at the peer here.
    const DWORD run =
        linuxnet::RunCommand({KESTRANO_SEND_TEST_CHILD, "nameless", m_dns.Address()},
                             std::chrono::steady_clock::now() + std::chrono::seconds(30), &output);
    m_peers.Stop();
    ASSERT_EQ(run, NO_ERROR) << output;
    // The child's report that it could not get a namespace: the case cannot be set up on this
    // system, so it is skipped and not failed.
    if (output == "no-uts\n") {
        GTEST_SKIP() << "no UTS namespace for a host name of its own";
    }
    EXPECT_EQ(output, "Send E-Mail successfully.\n");
    ASSERT_EQ(m_peers.Messages().size(), 1u);
    const std::string data = m_peers.Messages()[0];
    // The fallback text takes the place of the host name in the From line and in the subject, and
    // the message still goes out.
    EXPECT_NE(data.find("\r\nFrom: \"Error Computer Name\" <sender@example.test>\r\n"), std::string::npos)
        << data;
    EXPECT_NE(data.find("\r\nSubject: [Error Computer Name] - Test [kestrano]\r\n"), std::string::npos)
        << data;
}

// ----- what ends the command early

TEST_F(SendCommandTest, ALookupWithNoExchangerNamesTheDomain) {
    Serve({});
    m_dialog.OnOK();
    EXPECT_EQ(Boxes(), (BoxList{{"Parse email (example.test) MX host failed.", MB_OK}}));
    // The cursor belongs to the attempts, and without an exchanger there is none.
    EXPECT_EQ(m_ui.CursorCalls(), "");
}

TEST_F(SendCommandTest, ALookupThatNoServerAnswersNamesTheDomain) {
    // Answers with RCODE 2. The user sees the same box as for a reply without exchangers; the
    // difference is in the detail, which names the server, its adapter and the error.
    m_dns.OnDatagram(
        [](const DnsBytes& query) { return std::vector<FakeDatagram>{{RcodeReplyTo(query, 2)}}; });
    m_dialog.OnOK();
    EXPECT_EQ(Boxes(), (BoxList{{"Parse email (example.test) MX host failed.", MB_OK}}));
    ASSERT_EQ(m_ui.Boxes().size(), 1u);
    EXPECT_EQ(
        m_ui.Boxes()[0].detail,
        std::string(m_dns.Address()) + " (eth-a): the server answered with an error: RCODE 2 (SERVFAIL)\n");
}

TEST_F(SendCommandTest, AnEmptyBodyIsRefusedOncePerExchangerThenTheSendFails) {
    m_window.Type(IDC_BODY, "");
    Serve({{10, Peer(ExchangerPeers::kAccept)}, {20, Peer(ExchangerPeers::kAccept)}});
    m_peers.Start();
    m_dialog.OnOK();
    m_peers.Stop();
    EXPECT_TRUE(m_peers.Connections().empty());
    // Two exchangers give two parameter boxes, one per attempt, then the closing failure. The body
    // is checked inside the attempt and before the connection, which is why no peer saw a client.
    EXPECT_EQ(Boxes(), (BoxList{{"Parameter error !", MB_OK},
                                {"Parameter error !", MB_OK},
                                {"Send E-Mail failed.", MB_ICONEXCLAMATION}}));
}

TEST_F(SendCommandTest, AnEmptySenderFailsEveryAttemptWithNoOtherBox) {
    // An empty sender passes the address check that refuses an empty recipient, so the lookup
    // still runs and the attempts fail one by one, without a box of their own.
    m_window.Type(IDC_FROM, "");
    Serve({{10, Peer(ExchangerPeers::kAccept)}, {20, Peer(ExchangerPeers::kAccept)}});
    m_peers.Start();
    m_dialog.OnOK();
    m_peers.Stop();
    EXPECT_TRUE(m_peers.Connections().empty()) << "the session refuses before it connects";
    EXPECT_EQ(Boxes(), (BoxList{{"Send E-Mail failed.", MB_ICONEXCLAMATION}}));
}

// A box that cannot be shown: its exception leaves the attempt, which still ends the wait cursor.
class ThrowingUi final : public IUiSink {
  public:
    // Replaces the sink that was set before, so the command's boxes and cursor calls come here.
    // The destructor clears the pointer, which would otherwise outlive this object.
    ThrowingUi() { SetUiSink(this); }
    ~ThrowingUi() override { SetUiSink(nullptr); }
    int MessageBox(const CString&, const CString&, UINT, UINT) override {
        throw std::runtime_error("no box");
    }
    void BeginWaitCursor() override { calls += 'B'; }
    void RestoreWaitCursor() override { calls += 'R'; }
    void EndWaitCursor() override { calls += 'E'; }
    std::string calls;
};

TEST_F(SendCommandTest, AnExceptionOutOfTheAttemptEndsTheWaitCursor) {
    m_window.Type(IDC_BODY, "");  // makes SendMail show "Parameter error !"
    // Nobody needs to listen at this address: the empty body stops the attempt before it connects.
    Serve({{10, "127.25.0.1"}});
    ThrowingUi ui;
    EXPECT_THROW(m_dialog.OnOK(), std::runtime_error);
    // The exception leaves between begin and restore, so there is no "R"; the "E" shows that the
    // cursor is ended while the exception passes through.
    EXPECT_EQ(ui.calls, "BE");
}

}  // namespace
