// Release and renewal through the interface table, against a scripted IP Helper provider.
#include <gtest/gtest.h>

#include "netinfo/netinfo.h"
#include "tests/netinfo/scripted_ip_helper.h"

namespace {

// Drives release and renewal on a CNetAdapterInfo and checks the returned 1 or 0, the operations
// that reached the provider and the error text. The fixture lists one adapter with index 7; a test
// then sets the interface table and the answer codes before it calls the record. Each operation
// first sizes and then fills the table, picks the first entry with the record's index and hands
// that entry to the provider. The parameterized suites vary the table and the codes of those two
// calls, while the bounds test at the end replaces the script with a provider of its own.
class AddressOperationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ScriptedAdapter adapter;
        adapter.index = 7;
        adapter.name = "eth-b";
        script.adapters = {adapter};
        list.Refresh();
        // A fatal failure here keeps the test body from running with a null record.
        ASSERT_EQ(list.GetCount(), 1);
        record = list.GetAt(0);
    }

    // Declared before the list, so it is constructed first and destroyed last.
    ScriptedIpHelper script;
    CNetAdapterList list;
    CNetAdapterInfo* record = nullptr;
};

// An expected operation reads "release INDEX NAME", with the name taken from the matched table
// entry and not from the adapter. An empty list means that the provider was not asked at all.
struct TableCase {
    const char* name;
    std::vector<ScriptedInterface> table;
    int result;
    std::vector<std::string> operations;
};

class InterfaceTableTest : public AddressOperationTest, public ::testing::WithParamInterface<TableCase> {};

TEST_P(InterfaceTableTest, ReleaseIsAppliedToTheFirstEntryWithTheIndex) {
    script.interfaces = GetParam().table;
    EXPECT_EQ(record->ReleaseAddress(), GetParam().result);
    EXPECT_EQ(script.operations, GetParam().operations);
}

// With two entries of index 7, "first" alone is released. In the last case the entry named eth-b
// has index 8 and is passed over, although the adapter bears that name.
INSTANTIATE_TEST_SUITE_P(
    Cases, InterfaceTableTest,
    ::testing::Values(
        TableCase{"ThirdEntryMatches", {{1, u"lo"}, {3, u"eth-a"}, {7, u"eth-b"}}, 1, {"release 7 eth-b"}},
        TableCase{"NoEntryMatches", {{1, u"lo"}, {3, u"eth-a"}}, 0, {}}, TableCase{"ZeroEntries", {}, 0, {}},
        TableCase{"DuplicateIndexTakesTheFirst", {{7, u"first"}, {7, u"second"}}, 1, {"release 7 first"}},
        TableCase{"MatchedByIndexNeverByName", {{8, u"eth-b"}, {7, u"other"}}, 1, {"release 7 other"}}),
    [](const auto& row) { return std::string(row.param.name); });

// Code 1 would look like success if it were returned unchanged, and 0xFFFFFFFF would turn into -1
// as an int; both must come out as 0.
TEST_F(AddressOperationTest, AnyErrorCodeOfTheOperationGivesZero) {
    script.interfaces = {{7, u"eth-b"}};
    for (const DWORD code :
         {DWORD{1}, ERROR_INVALID_PARAMETER, ERROR_NOT_SUPPORTED, ERROR_TIMEOUT, DWORD{0xFFFFFFFF}}) {
        script.releaseCode = code;
        script.renewCode = code;
        EXPECT_EQ(record->ReleaseAddress(), 0) << code;
        EXPECT_EQ(record->RenewAddress(), 0) << code;
    }
}

// The codes answer successive GetInterfaceInfo calls, the sizing call first and the filling call
// second; kReal leaves a call to the script's normal answer.
struct SizingCase {
    const char* name;
    ScriptedCodes codes;
};

class InterfaceSizingTest : public AddressOperationTest, public ::testing::WithParamInterface<SizingCase> {};

TEST_P(InterfaceSizingTest, OperationIsNotAttempted) {
    script.interfaces = {{7, u"eth-b"}};
    script.interfaceInfoCodes = GetParam().codes;
    EXPECT_EQ(record->RenewAddress(), 0);
    EXPECT_TRUE(script.operations.empty());
}

// Sizing counts as successful only with ERROR_INSUFFICIENT_BUFFER. ERROR_BUFFER_OVERFLOW, which
// GetAdaptersInfo uses for the same purpose, is not accepted here, nor is NO_ERROR. The same "too
// small" code from the second call is a failure.
INSTANTIATE_TEST_SUITE_P(
    Cases, InterfaceSizingTest,
    ::testing::Values(SizingCase{"SizingAnswersBufferOverflow", {ERROR_BUFFER_OVERFLOW, kReal}},
                      SizingCase{"SizingAnswersNoError", {NO_ERROR, kReal}},
                      SizingCase{"SecondCallFails", {kReal, ERROR_GEN_FAILURE}},
                      SizingCase{"SecondCallStillTooSmall", {kReal, ERROR_INSUFFICIENT_BUFFER}}),
    [](const auto& row) { return std::string(row.param.name); });

// The caller reads why an operation failed: the platform's reason when the operation ran, the step's own
// when it never ran, and nothing left over from an earlier failure.
TEST_F(AddressOperationTest, EachFailureLeavesItsOwnReason) {
    const char* refusal = "the dhclient named by /run/dhclient.eth-b.pid runs as uid 1002; not used";
    script.interfaces = {{7, u"eth-b"}};
    script.releaseCode = ERROR_NOT_SUPPORTED;
    script.operationErrorText = refusal;
    EXPECT_EQ(record->ReleaseAddress(), 0);
    EXPECT_STREQ(record->GetOperationErrorText().GetString(), refusal);

    // The script still holds the refusal text, so this also shows that a failed table read reports
    // its own reason instead of the provider's.
    script.interfaceInfoCodes = {ERROR_BUFFER_OVERFLOW, kReal};
    EXPECT_EQ(record->RenewAddress(), 0);
    EXPECT_STREQ(record->GetOperationErrorText().GetString(), "the interface table cannot be read");
    script.interfaceInfoCodes = {kReal, ERROR_GEN_FAILURE};
    EXPECT_EQ(record->RenewAddress(), 0);
    EXPECT_STREQ(record->GetOperationErrorText().GetString(), "the interface table cannot be read");

    // Without scripted codes the table can be read again, which leaves the absent index 7 as the
    // only cause of failure.
    script.interfaceInfoCodes = {};
    script.interfaces = {{1, u"lo"}};
    EXPECT_EQ(record->ReleaseAddress(), 0);
    EXPECT_STREQ(record->GetOperationErrorText().GetString(),
                 "no entry of the interface table has the index 7");

    script.interfaces = {{7, u"eth-b"}};
    // The refusal text is still set in the script: success must give an empty reason even when the
    // provider has a text to offer.
    script.renewCode = NO_ERROR;
    EXPECT_EQ(record->RenewAddress(), 1);
    EXPECT_STREQ(record->GetOperationErrorText().GetString(), "");
    // The release code is still ERROR_NOT_SUPPORTED from above, so the operation fails with no
    // text to pass on.
    script.operationErrorText.clear();
    EXPECT_EQ(record->ReleaseAddress(), 0);  // a platform that gives no reason
    EXPECT_STREQ(record->GetOperationErrorText().GetString(), "");
}

TEST_F(AddressOperationTest, ReleaseThenRenewEachReadTheTableAnewWithTheirOwnResults) {
    script.interfaces = {{7, u"eth-b"}};
    script.renewCode = ERROR_GEN_FAILURE;
    EXPECT_EQ(record->ReleaseAddress(), 1);
    EXPECT_EQ(record->RenewAddress(), 0);
    // Two operations with a sizing and a filling call each make 4; a table kept from the release
    // would give 2.
    EXPECT_EQ(script.interfaceInfoCalls, 4);
    EXPECT_EQ(script.operations, (std::vector<std::string>{"release 7 eth-b", "renew 7 eth-b"}));
}

// A provider whose table claims more entries than its buffer holds is read only as far as the buffer.
class OverclaimingTable final : public IIpHelperProvider {
  public:
    // Registers itself for its own lifetime, so it has to exist before an operation is called on
    // the record.
    OverclaimingTable() { SetIpHelperProvider(this); }
    ~OverclaimingTable() override { SetIpHelperProvider(nullptr); }
    DWORD GetAdaptersInfo(IP_ADAPTER_INFO*, ULONG*) override { return ERROR_NO_DATA; }
    DWORD GetPerAdapterInfo(ULONG, IP_PER_ADAPTER_INFO*, ULONG*) override { return ERROR_NO_DATA; }
    DWORD GetAdaptersAddresses(ULONG, ULONG, void*, IP_ADAPTER_ADDRESSES*, ULONG*) override {
        return ERROR_NO_DATA;
    }
    DWORD GetInterfaceInfo(IP_INTERFACE_INFO* table, ULONG* size) override {
        // The caller is told to allocate room for a single entry.
        if (!table) {
            *size = InterfaceInfoSize(1);
            return ERROR_INSUFFICIENT_BUFFER;
        }
        // The count claims 1000 entries, and the one that fits has index 1. A search for 7 that
        // went by the count alone would read on past the buffer; one limited by the buffer size
        // stops after the first entry.
        table->NumAdapters = 1000;
        table->Adapter[0].Index = 1;
        return NO_ERROR;
    }
    // The operations would succeed, so a result of 0 in the test below means that no entry was
    // matched.
    DWORD IpReleaseAddress(IP_ADAPTER_INDEX_MAP*) override { return NO_ERROR; }
    DWORD IpRenewAddress(IP_ADAPTER_INDEX_MAP*) override { return NO_ERROR; }
};

TEST(InterfaceTableBoundsTest, EntriesPastTheBufferAreNeverRead) {
    IP_ADAPTER_INFO node{};
    node.Index = 7;
    OverclaimingTable provider;
    CNetAdapterInfo record(&node);
    EXPECT_EQ(record.ReleaseAddress(), 0);
}

}  // namespace
