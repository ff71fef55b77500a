// The adapter panel without a window: scripted adapters, a recording dialog window, recorded boxes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/kestrano_dlg.h"
#include "res/resource.h"
#include "tests/netinfo/scripted_ip_helper.h"
#include "tests/support/recording_dialog.h"
#include "tests/support/recording_ui.h"
#include "tests/support/zone_guard.h"

namespace {

// Held as a std::string so that the expectations can join it to other text with +.
const std::string kIntro = kAdapterIntroduction;
// The first line of a report: 45 hyphens after the index.
std::string Head(int index, const std::string& description) {
    // Head(2, "x") gives "Adapter Index.2 Net adapter ", the hyphens and a line end, then "x" and
    // a line end. Lines end in CR LF, as in the rest of the report.
    return "Adapter Index." + std::to_string(index) + " Net adapter " + std::string(45, '-') + "\r\n" +
           description + "\r\n";
}

// The main dialog on a recording window with the panel's controls and the Send command's boxes.
struct Panel {
    // Lists the edit boxes and the combo box apart, since the window records them differently.
    // Attaching here lets each test call the dialog's handlers at once.
    Panel() : window({IDC_TO, IDC_FROM, IDC_BODY, IDC_ADAPTER_INFO}, {IDC_ADAPTER_LIST}) {
        dialog.Attach(&window);
    }
    // The destructor body runs before the members are destroyed, so the dialog lets go of the
    // window while both still exist.
    ~Panel() { dialog.Detach(); }
    std::string Report() const { return window.GetControlText(IDC_ADAPTER_INFO).str(); }
    RecordingDialogWindow::ComboBox& Combo() { return window.comboBoxes[IDC_ADAPTER_LIST]; }

    // Members are constructed in this order and destroyed in reverse: the helper, the box recorder
    // and the window are there before the dialog and outlast it.
    ScriptedIpHelper helper;
    RecordingUi ui;
    RecordingDialogWindow window;
    CKestranoDlg dialog;
};

// A plain adapter with one address and one gateway, which the cases below alter. The name follows
// the index, so Adapter(2, ...) is called eth2 and matches the u"eth2" entries of the interface
// tables.
ScriptedAdapter Adapter(DWORD index, const char* description) {
    ScriptedAdapter adapter;
    adapter.index = index;
    adapter.name = std::string("eth") + std::to_string(index);
    adapter.description = description;
    adapter.addresses = {{"198.18.0.2", "255.255.255.0"}};
    adapter.gateways = {"198.18.0.1"};
    return adapter;
}

// One row of the report test. An empty dns or mac means that the helper gets no entry for the
// adapter, not an entry with nothing in it.
struct ReportCase {
    const char* name;
    ScriptedAdapter adapter;
    std::vector<std::string> dns;
    std::vector<BYTE> mac;
    std::string expected;  // the report before the introduction
};

// The lease runs 3600 seconds, so the two times in the expected report lie one hour apart.
ScriptedAdapter Dhcp() {
    ScriptedAdapter a = Adapter(2, "Intel(R) PRO/1000");
    a.dhcpEnabled = 1;
    a.dhcpServer = "198.18.0.1";
    a.leaseObtained = 1700000000;  // 2023-11-14 22:13:20 UTC
    a.leaseExpires = 1700003600;
    a.haveWins = TRUE;
    a.primaryWins = "198.18.0.44";
    a.secondaryWins = "198.18.0.45";
    return a;
}
// Each address has its own mask, so the report must pair them line by line; the current address
// remains the first.
ScriptedAdapter TwoAddresses() {
    ScriptedAdapter a = Adapter(3, "Two addresses");
    a.addresses = {{"198.18.0.2", "255.255.255.0"}, {"198.18.1.2", "255.255.0.0"}};
    return a;
}
ScriptedAdapter TwoGateways() {
    ScriptedAdapter a = Adapter(4, "Two gateways");
    a.gateways = {"198.18.0.1", "198.18.0.254"};
    // With -1 there is no current address to show, and the report is expected to say 0.0.0.0.
    a.currentAddress = -1;
    return a;
}
// Starts from Dhcp(), so the lease lines still appear but are empty behind the colon for times
// below zero. The WINS addresses also stay filled in; with haveWins off the report must leave them
// out.
ScriptedAdapter NegativeLease() {
    ScriptedAdapter a = Dhcp();
    a.haveWins = FALSE;
    a.leaseObtained = -1;
    a.leaseExpires = -5;
    return a;
}

// The MAC text follows the number of bytes given: {0x0A, 0x0B} becomes "0A-0B", and no bytes leave
// the line empty. Rows without DNS servers have no DNS line at all.
const ReportCase kReports[] = {
    {"DhcpWithWins",
     Dhcp(),
     {"198.18.0.53"},
     {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E},
     Head(2, "Intel(R) PRO/1000") +
         "Adapter Name : eth2\r\nType : Ethernet - Dynamic Address (DHCP)\r\n"
         "IP.1 : 198.18.0.2\tSubnet : 255.255.255.0\r\nDNS.1 : 198.18.0.53\r\nGateway.1 : 198.18.0.1\r\n"
         "DHCP Server : 198.18.0.1\r\nLease Obtained : 2023-11-15 06:13:20\r\n"
         "Lease Expires : 2023-11-15 07:13:20\r\nWINS Enabled : Yes\r\n"
         "Primary WINS Server : 198.18.0.44\r\nSecondary WINS Server : 198.18.0.45\r\n"
         "Current IP : 198.18.0.2\r\nMAC Address : 00-1A-2B-3C-4D-5E\r\n\r\n"},
    {"StaticTwoAddresses",
     TwoAddresses(),
     {"198.18.0.53", "198.18.1.53"},
     {},
     Head(3, "Two addresses") +
         "Adapter Name : eth3\r\nType : Ethernet - Static IP\r\n"
         "IP.1 : 198.18.0.2\tSubnet : 255.255.255.0\r\nIP.2 : 198.18.1.2\tSubnet : 255.255.0.0\r\n"
         "DNS.1 : 198.18.0.53\r\nDNS.2 : 198.18.1.53\r\nGateway.1 : 198.18.0.1\r\nWINS Enabled : No\r\n"
         "Current IP : 198.18.0.2\r\nMAC Address : \r\n\r\n"},
    {"NoDnsTwoGateways",
     TwoGateways(),
     {},
     {0x0A, 0x0B},
     Head(4, "Two gateways") +
         "Adapter Name : eth4\r\nType : Ethernet - Static IP\r\nIP.1 : 198.18.0.2\tSubnet : 255.255.255.0\r\n"
         "Gateway.1 : 198.18.0.1\r\nGateway.2 : 198.18.0.254\r\nWINS Enabled : No\r\n"
         "Current IP : 0.0.0.0\r\nMAC Address : 0A-0B\r\n\r\n"},
    {"NegativeLeaseTimesWinsOff",
     NegativeLease(),
     {"198.18.0.53"},
     {},
     Head(2, "Intel(R) PRO/1000") +
         "Adapter Name : eth2\r\nType : Ethernet - Dynamic Address (DHCP)\r\n"
         "IP.1 : 198.18.0.2\tSubnet : 255.255.255.0\r\nDNS.1 : 198.18.0.53\r\nGateway.1 : 198.18.0.1\r\n"
         "DHCP Server : 198.18.0.1\r\nLease Obtained : \r\nLease Expires : \r\nWINS Enabled : No\r\n"
         "Current IP : 198.18.0.2\r\nMAC Address : \r\n\r\n"},
};

class AdapterReportTest : public testing::TestWithParam<ReportCase> {};

TEST_P(AdapterReportTest, ReportLinesThenTheIntroduction) {
    // In a POSIX zone string a minus sign means east of Greenwich, so CST-8 is UTC plus eight
    // hours: 22:13:20 on 14 November is reported as 06:13:20 on the 15th. The zone is set before
    // the report is made, which keeps the result independent of the machine's own zone.
    ZoneGuard zone("CST-8");
    Panel panel;
    const ReportCase& row = GetParam();
    panel.helper.adapters = {row.adapter};
    if (!row.dns.empty()) {
        panel.helper.dnsServers[row.adapter.index] = row.dns;
    }
    if (!row.mac.empty()) {
        panel.helper.hardware = {{row.adapter.index, row.mac, static_cast<DWORD>(row.mac.size())}};
    }
    panel.dialog.FillAdapterList(0);
    // The expected text already ends in an empty line; the extra line end belongs to the
    // introduction, which carries it even when no adapter is selected.
    EXPECT_EQ(panel.Report(), row.expected + "\r\n" + kIntro);
    ASSERT_EQ(panel.Combo().entries.size(), 1u);
    EXPECT_EQ(panel.Combo().entries[0].text, row.adapter.description.c_str());
    EXPECT_EQ(panel.Combo().selection, 0);
    EXPECT_TRUE(panel.ui.Boxes().empty());
}

// The row names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Adapters, AdapterReportTest, testing::ValuesIn(kReports),
                         [](const testing::TestParamInfo<ReportCase>& row) { return row.param.name; });

TEST(AdapterPanelTest, NoAdapterLeavesTheReportAndTheButtonsDoNothing) {
    Panel panel;
    // The enumeration already stops at its sizing step with "no data", so the list stays empty.
    panel.helper.adaptersInfoCodes.sizing = ERROR_NO_DATA;
    // Put in place first, so that a report which was cleared or rewritten can be told from one
    // that was left alone.
    panel.window.SetControlText(IDC_ADAPTER_INFO, "what the box showed");
    panel.dialog.FillAdapterList(0);
    EXPECT_TRUE(panel.Combo().entries.empty());
    EXPECT_EQ(panel.Combo().selection, -1);
    EXPECT_EQ(panel.Report(), "what the box showed");
    panel.dialog.OnRelease();
    panel.dialog.OnRenew();
    EXPECT_TRUE(panel.ui.Boxes().empty());
    EXPECT_TRUE(panel.helper.operations.empty());
    EXPECT_EQ(panel.Report(), "what the box showed");
}

TEST(AdapterPanelTest, NoSelectionShowsTheIntroductionAlone) {
    Panel panel;
    panel.helper.adapters = {Adapter(1, "one")};
    panel.dialog.FillAdapterList(0);
    // Setting the field sends no notification, so the handler is called by hand, as the window
    // system would after a change.
    panel.Combo().selection = -1;
    panel.dialog.OnSelchangeAdapterList();
    EXPECT_EQ(panel.Report(), "\r\n" + kIntro);
}

// A combo box selection together with the item data of that entry. The data, not the entry's
// position, says which adapter record is meant.
struct SelectionCase {
    const char* name;
    int selection;
    LPARAM itemData;
    bool found;
};

class SelectedAdapterTest : public testing::TestWithParam<SelectionCase> {};

TEST_P(SelectedAdapterTest, OnlyAnEntryInRangeWithDataInRangeGivesARecord) {
    Panel panel;
    panel.helper.adapters = {Adapter(1, "one"), Adapter(2, "two")};
    panel.dialog.FillAdapterList(0);
    panel.Combo().selection = GetParam().selection;
    // The list has two entries, so only selections 0 and 1 have data to overwrite; the row with
    // selection -1 must not index the vector.
    if (GetParam().selection >= 0 && GetParam().selection < 2) {
        panel.Combo().entries[GetParam().selection].data = GetParam().itemData;
    }
    // No row selects 99, so a call that failed to store the position would show.
    int position = 99;
    CNetAdapterInfo* adapter = panel.dialog.GetSelectedAdapter(&position);
    EXPECT_EQ(position, GetParam().selection);  // stored whatever it is
    EXPECT_EQ(adapter != nullptr, GetParam().found);
    if (adapter) {
        // Positions 0 and 1 hold the adapters with index 1 and 2. In DataCrossed, entry 1 carries
        // data 0 and must yield index 1, which a lookup by entry position would get wrong.
        EXPECT_EQ(adapter->GetIndex(), static_cast<DWORD>(GetParam().itemData + 1));
    }
}

// With two records, data 2 is the first value past the end and -1 the first below the start; both
// must give null even though the entry itself exists.
INSTANTIATE_TEST_SUITE_P(Cases, SelectedAdapterTest,
                         testing::Values(SelectionCase{"First", 0, 0, true},
                                         SelectionCase{"DataCrossed", 1, 0, true},
                                         SelectionCase{"NoSelection", -1, 0, false},
                                         SelectionCase{"DataPastTheList", 1, 2, false},
                                         SelectionCase{"NegativeData", 0, -1, false}),
                         [](const testing::TestParamInfo<SelectionCase>& row) { return row.param.name; });

// Remembers what the report box showed when each box came up.
class ReportAtBox final : public IUiSink {
  public:
    // Takes over as the sink for its lifetime. The destructor sets null, which brings back the
    // plain sink and not one that was in force before.
    explicit ReportAtBox(const RecordingDialogWindow& window) : m_window(window) { SetUiSink(this); }
    ~ReportAtBox() override { SetUiSink(nullptr); }
    int MessageBox(const CString& text, const CString&, UINT type, UINT) override {
        boxes.push_back({text.str(), type});
        // Read inside the call, so it shows what the user would see behind the box and whether the
        // rebuild came first.
        reports.push_back(m_window.GetControlText(IDC_ADAPTER_INFO).str());
        return IDOK;
    }
    void BeginWaitCursor() override { cursor += 'B'; }
    void RestoreWaitCursor() override {}
    void EndWaitCursor() override {}
    std::vector<std::pair<std::string, UINT>> boxes;
    std::vector<std::string> reports;
    std::string cursor;

  private:
    const RecordingDialogWindow& m_window;
};

TEST(AdapterPanelTest, ReleaseAtPositionTwoWithTwoAdaptersLeftChoosesPositionZero) {
    Panel panel;
    panel.helper.adapters = {Adapter(1, "one"), Adapter(2, "two"), Adapter(3, "three")};
    panel.helper.interfaces = {{1, u"eth1"}, {2, u"eth2"}, {3, u"eth3"}};
    panel.dialog.FillAdapterList(2);
    ASSERT_EQ(panel.Combo().selection, 2);
    // The released adapter is gone from the next enumeration.
    panel.helper.onAdaptersInfo = [&] {
        // Drops the last adapter only after an operation was recorded, so the first listing still
        // has three. The size test stops a second removal, however often the hook runs.
        if (!panel.helper.operations.empty() && panel.helper.adapters.size() == 3) {
            panel.helper.adapters.pop_back();
        }
    };
    ReportAtBox boxes(panel.window);
    panel.dialog.OnRelease();
    EXPECT_EQ(panel.helper.operations, (std::vector<std::string>{"release 3 eth3"}));
    ASSERT_EQ(panel.Combo().entries.size(), 2u);
    // Position 2 no longer exists in a list of two, and the choice falls back to the first entry,
    // not to the nearest one, which would be 1.
    EXPECT_EQ(panel.Combo().selection, 0);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    // The message names the adapter as it was before the list was read again.
    EXPECT_EQ(boxes.boxes[0].first, "All address information for [ three ] has been released.");
    EXPECT_EQ(boxes.boxes[0].second, MB_ICONINFORMATION);
    // The report was rebuilt before the box came up, and no wait cursor was shown.
    EXPECT_EQ(boxes.reports[0].rfind(Head(1, "one"), 0), 0u);
    EXPECT_EQ(boxes.cursor, "");
}

// Goes through OnRenew with all three adapters still listed, so position 1 remains valid and stays
// selected after the list is read again.
TEST(AdapterPanelTest, ReleaseKeepsThePositionWhileItExists) {
    Panel panel;
    panel.helper.adapters = {Adapter(1, "one"), Adapter(2, "two"), Adapter(3, "three")};
    panel.helper.interfaces = {{1, u"eth1"}, {2, u"eth2"}, {3, u"eth3"}};
    panel.dialog.FillAdapterList(1);
    panel.dialog.OnRenew();
    EXPECT_EQ(panel.helper.operations, (std::vector<std::string>{"renew 2 eth2"}));
    EXPECT_EQ(panel.Combo().selection, 1);
    ASSERT_EQ(panel.ui.Boxes().size(), 1u);
    EXPECT_EQ(panel.ui.Boxes()[0].text, "All address information for [ two ] has been renewed.");
}

// One failing command: which button is pressed and the exact text of its box.
struct FailureCase {
    const char* name;
    bool renew;
    const char* message;
};

class FailedOperationTest : public testing::TestWithParam<FailureCase> {};

TEST_P(FailedOperationTest, ShowsItsMessageAndLeavesThePanelAsItWas) {
    Panel panel;
    panel.helper.adapters = {Adapter(1, "one"), Adapter(2, "two")};
    panel.helper.interfaces = {{1, u"eth1"}, {2, u"eth2"}};
    // Both codes are set for both rows, so the operation that the row chooses decides which
    // failure is met. The error text is shared and must arrive as the detail of the box.
    panel.helper.releaseCode = ERROR_GEN_FAILURE;
    panel.helper.renewCode = ERROR_TIMEOUT;
    panel.helper.operationErrorText = "no DHCP server answered on eth2";
    panel.dialog.FillAdapterList(1);
    const std::string before = panel.Report();
    const int reads = panel.helper.adaptersInfoCalls;
    GetParam().renew ? panel.dialog.OnRenew() : panel.dialog.OnRelease();
    ASSERT_EQ(panel.ui.Boxes().size(), 1u);
    EXPECT_EQ(panel.ui.Boxes()[0].text, GetParam().message);
    EXPECT_EQ(panel.ui.Boxes()[0].type, MB_ICONHAND);
    EXPECT_EQ(panel.ui.Boxes()[0].detail, "no DHCP server answered on eth2");  // the operation's reason
    EXPECT_EQ(panel.Report(), before);
    EXPECT_EQ(panel.helper.adaptersInfoCalls, reads);  // the list is not read again
    EXPECT_EQ(panel.Combo().selection, 1);
}

// The messages are compared letter for letter, so their spelling here has to follow the dialog's.
INSTANTIATE_TEST_SUITE_P(Cases, FailedOperationTest,
                         testing::Values(FailureCase{"Release", false,
                                                     "Failed to release adapater addresses."},
                                         FailureCase{"Renew", true, "Failed to renewed adapater addresses."}),
                         [](const testing::TestParamInfo<FailureCase>& row) { return row.param.name; });

TEST(AdapterPanelTest, AnAdapterMissingFromTheInterfaceTableFailsToRelease) {
    Panel panel;
    panel.helper.adapters = {Adapter(5, "five")};
    // The table knows only index 6 while the adapter has 5, so the lookup fails before the
    // operation starts: none is recorded, and the detail names the missing index.
    panel.helper.interfaces = {{6, u"eth6"}};
    panel.dialog.FillAdapterList(0);
    panel.dialog.OnRelease();
    EXPECT_TRUE(panel.helper.operations.empty());
    ASSERT_EQ(panel.ui.Boxes().size(), 1u);
    EXPECT_EQ(panel.ui.Boxes()[0].text, "Failed to release adapater addresses.");
    EXPECT_EQ(panel.ui.Boxes()[0].detail, "no entry of the interface table has the index 5");
}

}  // namespace
