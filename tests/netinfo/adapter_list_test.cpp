// The adapter records and their enumeration, against a scripted IP Helper provider.
#include <gtest/gtest.h>

#include "netinfo/netinfo.h"
#include "tests/netinfo/scripted_ip_helper.h"

namespace {

ScriptedAdapter Adapter(DWORD index, const std::string& name) {
    ScriptedAdapter adapter;
    adapter.index = index;
    adapter.name = name;
    adapter.description = "Card " + name;
    adapter.addresses = {{"198.18.0." + std::to_string(index), "255.255.255.0"}};
    return adapter;
}

class AdapterListTest : public ::testing::Test {
  protected:
    void ThreeAdapters() {
        script.adapters = {Adapter(1, "lo"), Adapter(2, "eth0"), Adapter(3, "eth1")};
        script.dnsServers = {{1, {"127.0.0.1"}}, {2, {"198.18.0.53"}}, {3, {"198.18.1.53"}}};
        script.hardware = {{1, {}, 0}, {2, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, 6}, {3, {0x0A, 0x0B}, 2}};
    }

    ScriptedIpHelper script;
    CNetAdapterList list;
};

TEST_F(AdapterListTest, RefreshReadsRecordsInChainOrderWithTheirDnsAndHardwareAddresses) {
    ThreeAdapters();
    EXPECT_EQ(list.Refresh(), 1);
    ASSERT_EQ(list.GetCount(), 3);
    const char* names[] = {"lo", "eth0", "eth1"};
    const char* dns[] = {"127.0.0.1", "198.18.0.53", "198.18.1.53"};
    const char* macs[] = {"", "00-1A-2B-3C-4D-5E", "0A-0B"};
    for (int i = 0; i < 3; ++i) {
        CNetAdapterInfo* record = list.GetAt(i);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->GetAdapterName(), names[i]);
        EXPECT_EQ(record->GetDescription(), CString("Card ") + names[i]);
        EXPECT_EQ(record->GetIndex(), static_cast<DWORD>(i + 1));
        ASSERT_EQ(record->GetDnsServerCount(), 1);
        EXPECT_EQ(record->GetDnsServer(0), dns[i]);
        EXPECT_EQ(record->GetMacAddress(), macs[i]);
        EXPECT_EQ(record->GetCurrentIpAddress(), "198.18.0." + std::to_string(i + 1));
    }
    EXPECT_EQ(list.GetAt(list.GetCount()), nullptr);
    EXPECT_EQ(list.GetAt(-1), nullptr);
    EXPECT_EQ(list.FindByIndex(3), list.GetAt(2));
    EXPECT_EQ(list.FindByIndex(4), nullptr);
}

struct EnumFailure {
    const char* name;
    ScriptedCodes codes;
    int adaptersInfoCalls;  // the second call is made only after the sizing call answers 111
};

class EnumFailureTest : public AdapterListTest, public ::testing::WithParamInterface<EnumFailure> {};

TEST_P(EnumFailureTest, EnumerationFailsWithAnEmptyList) {
    ThreeAdapters();
    ASSERT_EQ(list.Refresh(), 1);
    ASSERT_EQ(list.GetCount(), 3);
    script.adaptersInfoCodes = GetParam().codes;
    script.adaptersInfoCalls = 0;
    EXPECT_EQ(list.EnumAdapters(), -1);
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.GetAt(0), nullptr);
    EXPECT_EQ(script.adaptersInfoCalls, GetParam().adaptersInfoCalls);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EnumFailureTest,
    ::testing::Values(EnumFailure{"SizingAnswersNoError", {NO_ERROR, kReal}, 1},
                      EnumFailure{"SizingAnswersNoData", {ERROR_NO_DATA, kReal}, 1},
                      EnumFailure{"SizingAnswersInsufficientBuffer", {ERROR_INSUFFICIENT_BUFFER, kReal}, 1},
                      EnumFailure{"SecondCallFails", {kReal, ERROR_GEN_FAILURE}, 2},
                      EnumFailure{"SecondCallStillTooSmall", {kReal, ERROR_BUFFER_OVERFLOW}, 2}),
    [](const auto& row) { return std::string(row.param.name); });

struct DnsFailure {
    const char* name;
    ScriptedCodes codes;
};

class DnsFailureTest : public AdapterListTest, public ::testing::WithParamInterface<DnsFailure> {};

TEST_P(DnsFailureTest, OnlyThatRecordLosesItsDnsServers) {
    ThreeAdapters();
    script.perAdapterCodes[2] = GetParam().codes;
    EXPECT_EQ(list.Refresh(), 1);
    ASSERT_EQ(list.GetCount(), 3);
    EXPECT_EQ(list.GetAt(1)->GetDnsServerCount(), 0);
    EXPECT_EQ(list.GetAt(1)->GetDnsServer(0), "");
    EXPECT_EQ(list.GetAt(1)->GetMacAddress(), "00-1A-2B-3C-4D-5E");
    EXPECT_EQ(list.GetAt(1)->GetIpAddress(0), "198.18.0.2");
    EXPECT_EQ(list.GetAt(0)->GetDnsServerCount(), 1);
    EXPECT_EQ(list.GetAt(2)->GetDnsServer(0), "198.18.1.53");
}

INSTANTIATE_TEST_SUITE_P(Cases, DnsFailureTest,
                         ::testing::Values(DnsFailure{"SizingAnswersNoError", {NO_ERROR, kReal}},
                                           DnsFailure{"SizingAnswersNoData", {ERROR_NO_DATA, kReal}},
                                           DnsFailure{"SecondCallFails", {kReal, ERROR_INVALID_PARAMETER}}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(AdapterListTest, HardwareAddressReadFailingLeavesEveryMacEmpty) {
    ThreeAdapters();
    for (const DWORD code : {ERROR_NO_DATA, ERROR_GEN_FAILURE, ERROR_NOT_SUPPORTED}) {
        script.addressesCodes = {code, code};
        EXPECT_EQ(list.Refresh(), 0) << code;
        ASSERT_EQ(list.GetCount(), 3);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(list.GetAt(i)->GetMacAddress(), "") << code;
            EXPECT_EQ(list.GetAt(i)->GetDnsServerCount(), 1);
        }
    }
}

TEST_F(AdapterListTest, HardwareAddressesStartWith144BytesAndAlwaysReadTwice) {
    ThreeAdapters();  // three entries fit in 144 bytes: the first call already succeeds
    ASSERT_LE(3 * sizeof(IP_ADAPTER_ADDRESSES), 144u);
    EXPECT_EQ(list.Refresh(), 1);
    EXPECT_EQ(script.addressesCalls, 2);
    EXPECT_EQ(script.addressesBufferSizes, (std::vector<ULONG>{144, 144}));

    script.hardware.clear();
    for (DWORD i = 1; i <= 20; ++i) {
        script.hardware.push_back({i, {0x02, 0, 0, 0, 0, static_cast<BYTE>(i)}, 6});
    }
    script.addressesCalls = 0;
    script.addressesBufferSizes.clear();
    EXPECT_EQ(list.Refresh(), 1);
    const auto needed = static_cast<ULONG>(20 * sizeof(IP_ADAPTER_ADDRESSES));
    EXPECT_EQ(script.addressesBufferSizes, (std::vector<ULONG>{144, needed}));
    EXPECT_EQ(list.GetAt(2)->GetMacAddress(), "02-00-00-00-00-03");
}

TEST_F(AdapterListTest, HardwareEntriesMatchRecordsByIndexOnly) {
    ThreeAdapters();
    script.hardware = {
        {3, {0x0A, 0x0B}, 2}, {9, {1, 2, 3, 4, 5, 6}, 6}, {2, {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}, 0}};
    EXPECT_EQ(list.Refresh(), 1);
    EXPECT_EQ(list.GetAt(0)->GetMacAddress(), "");  // no entry
    EXPECT_EQ(list.GetAt(1)->GetMacAddress(), "");  // length 0 is passed over
    EXPECT_EQ(list.GetAt(2)->GetMacAddress(), "0A-0B");
}

TEST_F(AdapterListTest, ALengthAboveEightStoresEightBytes) {
    ThreeAdapters();
    script.hardware = {{2, {1, 2, 3, 4, 5, 6, 7, 8}, 10}};
    EXPECT_EQ(list.Refresh(), 1);
    EXPECT_EQ(list.GetAt(1)->GetMacAddress(), "01-02-03-04-05-06-07-08");
    EXPECT_EQ(list.GetAt(1)->GetMacAddress().GetLength(), 23);
}

TEST_F(AdapterListTest, RecordsSharingAnIndexGiveTheFirstAndOnlyItGetsTheHardwareAddress) {
    script.adapters = {Adapter(5, "first"), Adapter(5, "second")};
    script.hardware = {{5, {1, 2, 3, 4, 5, 6}, 6}, {5, {6, 5, 4, 3, 2, 1}, 6}};
    EXPECT_EQ(list.Refresh(), 1);
    ASSERT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.FindByIndex(5), list.GetAt(0));
    EXPECT_EQ(list.GetAt(0)->GetMacAddress(), "06-05-04-03-02-01");  // the last entry wins
    EXPECT_EQ(list.GetAt(1)->GetMacAddress(), "");
}

TEST_F(AdapterListTest, RefreshDeletesTheOldRecordsFirstAndRebuildsTheSame) {
    ThreeAdapters();
    ASSERT_EQ(list.Refresh(), 1);
    std::vector<std::string> before;
    for (int i = 0; i < list.GetCount(); ++i) {
        before.push_back(std::string(list.GetAt(i)->GetAdapterName()) + "|" +
                         list.GetAt(i)->GetMacAddress().str() + "|" + list.GetAt(i)->GetDnsServer(0).str());
    }
    std::vector<int> countsSeen;
    script.onAdaptersInfo = [&] { countsSeen.push_back(list.GetCount()); };
    ASSERT_EQ(list.Refresh(), 1);
    EXPECT_EQ(countsSeen, (std::vector<int>{0, 0}));
    std::vector<std::string> after;
    for (int i = 0; i < list.GetCount(); ++i) {
        after.push_back(std::string(list.GetAt(i)->GetAdapterName()) + "|" +
                        list.GetAt(i)->GetMacAddress().str() + "|" + list.GetAt(i)->GetDnsServer(0).str());
    }
    EXPECT_EQ(before, after);
    list.RemoveAll();
    EXPECT_EQ(list.GetCount(), 0);
}

TEST_F(AdapterListTest, RecordCopiesEveryFieldOfItsNode) {
    ScriptedAdapter a = Adapter(7, "wan0");
    a.type = MIB_IF_TYPE_PPP;
    a.dhcpEnabled = 1;
    a.addresses = {{"198.18.3.4", "255.255.255.0"}, {"198.18.9.9", "255.255.0.0"}};
    a.currentAddress = 1;
    a.gateways = {"198.18.3.1", "198.18.3.2"};
    a.dhcpServer = "198.18.3.250";
    a.haveWins = TRUE;
    a.primaryWins = "198.18.3.44";
    a.secondaryWins = "198.18.3.45";
    a.leaseObtained = 1700000000;
    a.leaseExpires = -5;
    script.adapters = {a};
    script.dnsServers = {{7, {"198.18.3.53", "", "198.18.4.53"}}};
    list.Refresh();
    ASSERT_EQ(list.GetCount(), 1);
    const CNetAdapterInfo& r = *list.GetAt(0);
    EXPECT_EQ(r.GetTypeName(), "PPP");
    EXPECT_EQ(r.IsDhcpEnabled(), 1);
    ASSERT_EQ(r.GetIpAddressCount(), 2);
    EXPECT_EQ(r.GetIpAddress(1), "198.18.9.9");
    EXPECT_EQ(r.GetSubnetMask(1), "255.255.0.0");
    EXPECT_EQ(r.GetIpAddress(2), "");
    EXPECT_EQ(r.GetSubnetMask(-1), "");
    EXPECT_EQ(r.GetCurrentIpAddress(), "198.18.9.9");
    ASSERT_EQ(r.GetGatewayCount(), 2);
    EXPECT_EQ(r.GetGateway(1), "198.18.3.2");
    EXPECT_EQ(r.GetGateway(2), "");
    ASSERT_EQ(r.GetDnsServerCount(), 3);
    EXPECT_EQ(r.GetDnsServer(0), "198.18.3.53");
    EXPECT_EQ(r.GetDnsServer(1), "");
    EXPECT_EQ(r.GetDnsServer(2), "198.18.4.53");
    EXPECT_EQ(r.GetDnsServer(3), "");
    EXPECT_EQ(r.GetDnsServer(-1), "");
    EXPECT_EQ(r.GetDhcpServer(), "198.18.3.250");
    EXPECT_EQ(r.IsWinsEnabled(), TRUE);
    EXPECT_EQ(r.GetPrimaryWinsServer(), "198.18.3.44");
    EXPECT_EQ(r.GetSecondaryWinsServer(), "198.18.3.45");
    EXPECT_EQ(r.GetLeaseObtained(), 1700000000);
    EXPECT_EQ(r.GetLeaseExpires(), -5);
}

TEST_F(AdapterListTest, ChainsAreKeptWhateverTheirText) {
    ScriptedAdapter a = Adapter(4, "dummy0");
    a.addresses = {{"0.0.0.0", "0.0.0.0"}};
    a.currentAddress = -1;
    script.adapters = {a};
    script.dnsServers = {{4, {""}}};
    list.Refresh();
    const CNetAdapterInfo& r = *list.GetAt(0);
    EXPECT_EQ(r.GetCurrentIpAddress(), "0.0.0.0");
    ASSERT_EQ(r.GetIpAddressCount(), 1);
    EXPECT_EQ(r.GetIpAddress(0), "0.0.0.0");
    EXPECT_EQ(r.GetSubnetMask(0), "0.0.0.0");
    ASSERT_EQ(r.GetDnsServerCount(), 1);
    EXPECT_EQ(r.GetDnsServer(0), "");
    ASSERT_EQ(r.GetGatewayCount(), 1);
    EXPECT_EQ(r.GetGateway(0), "0.0.0.0");
}

TEST_F(AdapterListTest, UnterminatedTextFieldsAreCutAtTheFieldsEnd) {
    script.adapters = {Adapter(1, std::string(300, 'n'))};
    script.adapters[0].description = std::string(200, 'd');
    list.Refresh();
    ASSERT_EQ(list.GetCount(), 1);
    EXPECT_EQ(list.GetAt(0)->GetAdapterName().GetLength(), MAX_ADAPTER_NAME_LENGTH + 3);
    EXPECT_EQ(list.GetAt(0)->GetDescription().GetLength(), MAX_ADAPTER_DESCRIPTION_LENGTH + 3);
}

struct TypeRow {
    UINT type;
    const char* text;
};

TEST(AdapterTypeNameTest, EveryRowOfTheTable) {
    const TypeRow rows[] = {{1, "Other"},
                            {6, "Ethernet"},
                            {9, "Token Ring"},
                            {15, "FDDI"},
                            {23, "PPP"},
                            {24, "Loopback"},
                            {28, "SLIP"},
                            {0, "Invalid Adapter Type"},
                            {2, "Invalid Adapter Type"},
                            {71, "Invalid Adapter Type"},
                            {0xFFFFFFFF, "Invalid Adapter Type"}};
    for (const TypeRow& row : rows) {
        EXPECT_EQ(AdapterTypeName(row.type), row.text) << row.type;
    }
}

struct HardwareRow {
    const char* name;
    std::vector<BYTE> bytes;
    UINT length;
    const char* text;
};

TEST(HardwareAddressTest, SetAndFormat) {
    const HardwareRow rows[] = {
        {"six bytes", {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, 6, "00-1A-2B-3C-4D-5E"},
        {"two bytes", {0x0A, 0x0B}, 2, "0A-0B"},
        {"ten offered, eight kept", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 10, "01-02-03-04-05-06-07-08"},
        {"length zero", {0xFF}, 0, ""},
    };
    for (const HardwareRow& row : rows) {
        IP_ADAPTER_INFO node{};
        CNetAdapterInfo record(&node);
        EXPECT_EQ(record.GetMacAddress(), "") << row.name;
        record.SetHardwareAddress(row.length, row.bytes.data());
        EXPECT_EQ(record.GetMacAddress(), row.text) << row.name;
        record.SetHardwareAddress(3, nullptr);  // changes nothing
        EXPECT_EQ(record.GetMacAddress(), row.text) << row.name;
    }
    const BYTE bytes[] = {0xAB};
    EXPECT_EQ(FormatHardwareAddress(-1, bytes), "");
    EXPECT_EQ(FormatHardwareAddress(0, bytes), "");
    EXPECT_EQ(FormatHardwareAddress(1, bytes), "AB");
}

}  // namespace
