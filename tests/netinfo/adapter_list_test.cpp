// The adapter records and their enumeration, against a scripted IP Helper provider.
#include <arpa/inet.h>

#include <tuple>

#include <gtest/gtest.h>

#include "netinfo/netinfo.h"
#include "platform/linux/adapter_layout.h"
#include "platform/linux/resolv_conf.h"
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

// The script is declared before the list, so it exists first and is destroyed last.
class AdapterListTest : public ::testing::Test {
  protected:
    // Replaces the three tables of the script as a whole, so a test makes its own changes after
    // this call. The hardware addresses have 0, 6 and 2 bytes, to show that no length of six is
    // assumed.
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
        // Indexes start at 1 and positions at 0, so the record at position 1 is the adapter with
        // index 2.
        EXPECT_EQ(record->GetIndex(), static_cast<DWORD>(i + 1));
        ASSERT_EQ(record->GetDnsServerCount(), 1);
        EXPECT_EQ(record->GetDnsServer(0), dns[i]);
        EXPECT_EQ(record->GetMacAddress(), macs[i]);
        EXPECT_EQ(record->GetCurrentIpAddress(), "198.18.0." + std::to_string(i + 1));
    }
    // Positions outside the list give null, and the count itself is the first one past the end.
    EXPECT_EQ(list.GetAt(list.GetCount()), nullptr);
    EXPECT_EQ(list.GetAt(-1), nullptr);
    EXPECT_EQ(list.FindByIndex(3), list.GetAt(2));
    EXPECT_EQ(list.FindByIndex(4), nullptr);
}

// The first code answers the sizing call and the second the call that fills the buffer; kReal
// leaves a call to the script's normal answer.
struct EnumFailure {
    const char* name;
    ScriptedCodes codes;
    int adaptersInfoCalls;  // the second call is made only after the sizing call answers 111
};

class EnumFailureTest : public AdapterListTest, public ::testing::WithParamInterface<EnumFailure> {};

TEST_P(EnumFailureTest, EnumerationFailsWithAnEmptyList) {
    ThreeAdapters();
    // The list is filled first, so the zero count further down shows that a failed enumeration
    // also drops the records it had before.
    ASSERT_EQ(list.Refresh(), 1);
    ASSERT_EQ(list.GetCount(), 3);
    script.adaptersInfoCodes = GetParam().codes;
    // The Refresh above has already added its own calls to the counter.
    script.adaptersInfoCalls = 0;
    EXPECT_EQ(list.EnumAdapters(), -1);
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.GetAt(0), nullptr);
    EXPECT_EQ(script.adaptersInfoCalls, GetParam().adaptersInfoCalls);
}

// Code 111 is ERROR_BUFFER_OVERFLOW, the one sizing answer that leads to a second call. Success,
// no data and ERROR_INSUFFICIENT_BUFFER, which is 122, all end the enumeration after one call.
INSTANTIATE_TEST_SUITE_P(
    Cases, EnumFailureTest,
    ::testing::Values(EnumFailure{"SizingAnswersNoError", {NO_ERROR, kReal}, 1},
                      EnumFailure{"SizingAnswersNoData", {ERROR_NO_DATA, kReal}, 1},
                      EnumFailure{"SizingAnswersInsufficientBuffer", {ERROR_INSUFFICIENT_BUFFER, kReal}, 1},
                      EnumFailure{"SecondCallFails", {kReal, ERROR_GEN_FAILURE}, 2},
                      EnumFailure{"SecondCallStillTooSmall", {kReal, ERROR_BUFFER_OVERFLOW}, 2}),
    [](const auto& row) { return std::string(row.param.name); });

// The two codes are for the sizing and the filling call of GetPerAdapterInfo, for a single
// adapter.
struct DnsFailure {
    const char* name;
    ScriptedCodes codes;
};

class DnsFailureTest : public AdapterListTest, public ::testing::WithParamInterface<DnsFailure> {};

// A failed DNS read costs one record its servers but neither its other fields nor the success of
// Refresh, which still returns 1.
TEST_P(DnsFailureTest, OnlyThatRecordLosesItsDnsServers) {
    ThreeAdapters();
    // The key is the adapter's index, so this is eth0, which stands at position 1 of the list.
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

// Here Refresh returns 0, unlike after a failed DNS read, yet the records and their DNS servers
// stay usable. A caller must not take 0 to mean an empty list.
TEST_F(AdapterListTest, HardwareAddressReadFailingLeavesEveryMacEmpty) {
    ThreeAdapters();
    for (const DWORD code : {ERROR_NO_DATA, ERROR_GEN_FAILURE, ERROR_NOT_SUPPORTED}) {
        // Both calls get the code, since the addresses are read twice even when the first call
        // succeeds.
        script.addressesCodes = {code, code};
        EXPECT_EQ(list.Refresh(), 0) << code;
        ASSERT_EQ(list.GetCount(), 3);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(list.GetAt(i)->GetMacAddress(), "") << code;
            EXPECT_EQ(list.GetAt(i)->GetDnsServerCount(), 1);
        }
    }
}

// The first call offers 144 bytes and the second offers the size that the first one reported or
// left. So the list of sizes shows both the fixed start and the growth.
TEST_F(AdapterListTest, HardwareAddressesStartWith144BytesAndAlwaysReadTwice) {
    ThreeAdapters();  // three entries fit in 144 bytes: the first call already succeeds
    // Guards the first half of the test: if the structure grew, three entries would no longer fit
    // and the sizes expected below would be wrong.
    ASSERT_LE(3 * sizeof(IP_ADAPTER_ADDRESSES), 144u);
    EXPECT_EQ(list.Refresh(), 1);
    EXPECT_EQ(script.addressesCalls, 2);
    EXPECT_EQ(script.addressesBufferSizes, (std::vector<ULONG>{144, 144}));

    script.hardware.clear();
    // Twenty entries for three adapters are too many for 144 bytes; the entries from index 4 on
    // match no record and are passed over.
    for (DWORD i = 1; i <= 20; ++i) {
        script.hardware.push_back({i, {0x02, 0, 0, 0, 0, static_cast<BYTE>(i)}, 6});
    }
    // The counter and the recorded sizes are cleared so that the check below sees the second
    // Refresh alone.
    script.addressesCalls = 0;
    script.addressesBufferSizes.clear();
    EXPECT_EQ(list.Refresh(), 1);
    const auto needed = static_cast<ULONG>(20 * sizeof(IP_ADAPTER_ADDRESSES));
    EXPECT_EQ(script.addressesBufferSizes, (std::vector<ULONG>{144, needed}));
    EXPECT_EQ(list.GetAt(2)->GetMacAddress(), "02-00-00-00-00-03");
}

// The entries come in another order than the records, and index 9 belongs to none of them.
// Matching by position would give lo the bytes of eth1.
TEST_F(AdapterListTest, HardwareEntriesMatchRecordsByIndexOnly) {
    ThreeAdapters();
    script.hardware = {
        {3, {0x0A, 0x0B}, 2}, {9, {1, 2, 3, 4, 5, 6}, 6}, {2, {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}, 0}};
    EXPECT_EQ(list.Refresh(), 1);
    EXPECT_EQ(list.GetAt(0)->GetMacAddress(), "");  // no entry
    EXPECT_EQ(list.GetAt(1)->GetMacAddress(), "");  // length 0 is passed over
    EXPECT_EQ(list.GetAt(2)->GetMacAddress(), "0A-0B");
}

// The entry claims 10 bytes where its field holds 8, so the length has to be cut before copying.
// Eight bytes make 16 digits and 7 dashes, 23 characters in all.
TEST_F(AdapterListTest, ALengthAboveEightStoresEightBytes) {
    ThreeAdapters();
    script.hardware = {{2, {1, 2, 3, 4, 5, 6, 7, 8}, 10}};
    EXPECT_EQ(list.Refresh(), 1);
    EXPECT_EQ(list.GetAt(1)->GetMacAddress(), "01-02-03-04-05-06-07-08");
    EXPECT_EQ(list.GetAt(1)->GetMacAddress().GetLength(), 23);
}

// A search by index stops at the first match, so both hardware entries land on the same record,
// the later over the earlier, and the second record stays without one.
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
    // The records are compared as text, because Refresh deletes the old objects and pointers to
    // them would no longer be valid.
    std::vector<std::string> before;
    for (int i = 0; i < list.GetCount(); ++i) {
        before.push_back(std::string(list.GetAt(i)->GetAdapterName()) + "|" +
                         list.GetAt(i)->GetMacAddress().str() + "|" + list.GetAt(i)->GetDnsServer(0).str());
    }
    std::vector<int> countsSeen;
    // Set after the first Refresh, so it records the second one alone. It runs in the sizing and
    // in the filling call.
    script.onAdaptersInfo = [&] { countsSeen.push_back(list.GetCount()); };
    ASSERT_EQ(list.Refresh(), 1);
    // Zero both times: the old records are gone before the sizing call, and new ones are added
    // only after the buffer has been filled. Code that runs in between sees an empty list.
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

// The addresses and times differ from field to field, so two fields swapped in the copy would
// show.
TEST_F(AdapterListTest, RecordCopiesEveryFieldOfItsNode) {
    ScriptedAdapter a = Adapter(7, "wan0");
    a.type = MIB_IF_TYPE_PPP;
    a.dhcpEnabled = 1;
    a.addresses = {{"198.18.3.4", "255.255.255.0"}, {"198.18.9.9", "255.255.0.0"}};
    // A position in the addresses above, so the current address is the second one, 198.18.9.9.
    a.currentAddress = 1;
    a.gateways = {"198.18.3.1", "198.18.3.2"};
    a.dhcpServer = "198.18.3.250";
    a.haveWins = TRUE;
    a.primaryWins = "198.18.3.44";
    a.secondaryWins = "198.18.3.45";
    a.leaseObtained = 1700000000;
    // A negative time has to come through unchanged, with no clamping to zero.
    a.leaseExpires = -5;
    script.adapters = {a};
    // The empty server in the middle keeps its place, so the count is 3 and the last address stays
    // at position 2.
    script.dnsServers = {{7, {"198.18.3.53", "", "198.18.4.53"}}};
    list.Refresh();
    ASSERT_EQ(list.GetCount(), 1);
    // The list owns the record, so the reference holds until the next Refresh or RemoveAll.
    const CNetAdapterInfo& r = *list.GetAt(0);
    EXPECT_EQ(r.GetTypeName(), "PPP");
    EXPECT_EQ(r.IsDhcpEnabled(), 1);
    ASSERT_EQ(r.GetIpAddressCount(), 2);
    EXPECT_EQ(r.GetIpAddress(1), "198.18.9.9");
    EXPECT_EQ(r.GetSubnetMask(1), "255.255.0.0");
    // For the text getters a position outside the chain, negative or too large, gives an empty
    // text and not an error.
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

// Zero addresses and empty texts are entries like others: the record keeps them and leaves it to
// its reader to pass over them.
TEST_F(AdapterListTest, ChainsAreKeptWhateverTheirText) {
    ScriptedAdapter a = Adapter(4, "dummy0");
    a.addresses = {{"0.0.0.0", "0.0.0.0"}};
    // No position in the addresses; the current address must still read 0.0.0.0.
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
    // The test sets no gateway, but the first gateway node is part of IP_ADAPTER_INFO itself, so
    // the chain has one entry.
    ASSERT_EQ(r.GetGatewayCount(), 1);
    EXPECT_EQ(r.GetGateway(0), "0.0.0.0");
}

// The texts of 300 and 200 characters are longer than the fields, which hold the maximum length
// plus 4 bytes. One byte goes to the terminator, hence plus 3: 259 characters for the name and 131
// for the description.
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

// Seven types have a name. The other values lie below the table, in a gap between its rows and
// above its end, up to the largest UINT, and share one text.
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

// The length is what the caller claims, not the size of the bytes, as in the row with length 0 and
// one byte.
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
        // A zeroed node is enough to build a record, and the record has no hardware address until
        // one is set.
        IP_ADAPTER_INFO node{};
        CNetAdapterInfo record(&node);
        EXPECT_EQ(record.GetMacAddress(), "") << row.name;
        record.SetHardwareAddress(row.length, row.bytes.data());
        EXPECT_EQ(record.GetMacAddress(), row.text) << row.name;
        // A null pointer with a length above zero must neither be read nor erase the address set
        // before.
        record.SetHardwareAddress(3, nullptr);  // changes nothing
        EXPECT_EQ(record.GetMacAddress(), row.text) << row.name;
    }
    const BYTE bytes[] = {0xAB};
    // A negative length is treated like zero, although there is a byte to read.
    EXPECT_EQ(FormatHardwareAddress(-1, bytes), "");
    EXPECT_EQ(FormatHardwareAddress(0, bytes), "");
    EXPECT_EQ(FormatHardwareAddress(1, bytes), "AB");
}

// ----- the IPv6 side, read with the hardware addresses

// The scripted adapters, with GetAdaptersAddresses laid out by the Linux provider's own layout from
// links and name servers of the test's making.
class Ipv6Script final : public IIpHelperProvider {
  public:
    // Takes the place of the current provider on construction, and the destructor puts the base
    // back. The base therefore has to outlive this object.
    explicit Ipv6Script(ScriptedIpHelper& base) : m_base(base) { SetIpHelperProvider(this); }
    ~Ipv6Script() override { SetIpHelperProvider(&m_base); }
    Ipv6Script(const Ipv6Script&) = delete;
    Ipv6Script& operator=(const Ipv6Script&) = delete;

    // Both are read at the time of the call, so a test can fill them after the provider is in
    // place but must do so before Refresh.
    std::vector<linuxnet::LinkSnapshot> links;
    linuxnet::AdapterNameservers nameservers;

    DWORD GetAdaptersInfo(IP_ADAPTER_INFO* info, ULONG* size) override {
        return m_base.GetAdaptersInfo(info, size);
    }
    DWORD GetPerAdapterInfo(ULONG index, IP_PER_ADAPTER_INFO* info, ULONG* size) override {
        return m_base.GetPerAdapterInfo(index, info, size);
    }
    // The one call that does not go to the base. The hardware table and the address codes of the
    // script have no effect here; hardware addresses come from the links.
    DWORD GetAdaptersAddresses(ULONG, ULONG, void*, IP_ADAPTER_ADDRESSES* addresses, ULONG* size) override {
        return linuxnet::LayOutAdaptersAddresses(links, nameservers, addresses, size);
    }
    DWORD GetInterfaceInfo(IP_INTERFACE_INFO* table, ULONG* size) override {
        return m_base.GetInterfaceInfo(table, size);
    }
    DWORD IpReleaseAddress(IP_ADAPTER_INDEX_MAP* entry) override { return m_base.IpReleaseAddress(entry); }
    DWORD IpRenewAddress(IP_ADAPTER_INDEX_MAP* entry) override { return m_base.IpRenewAddress(entry); }

  private:
    ScriptedIpHelper& m_base;
};

// A text that does not parse fails the test through EXPECT_EQ but does not stop it, as the
// function has to return a value.
linuxnet::Ipv6Bytes Ipv6(const char* text) {
    linuxnet::Ipv6Bytes bytes{};
    EXPECT_EQ(inet_pton(AF_INET6, text, bytes.data()), 1) << text;
    return bytes;
}

// The servers of "nameserver" lines, as resolv.conf gives them; a link-local one on the link of scopeId.
std::vector<linuxnet::Nameserver> Servers(const std::vector<std::string>& addresses,
                                          std::uint32_t scopeId = 0) {
    // The addresses go through the real parser, so it is the parser that splits the zone from an
    // address such as fe80::53%2.
    std::string text;
    for (const std::string& address : addresses) {
        text += "nameserver " + address + "\n";
    }
    std::vector<linuxnet::Nameserver> servers = linuxnet::ParseNameservers(text);
    for (linuxnet::Nameserver& server : servers) {
        // Servers without a zone get scope 0. All those with a zone share the given scope, so one
        // call can describe link-local servers of one link only.
        server.scopeId = server.zone.empty() ? 0 : scopeId;
    }
    return servers;
}

// Eth0 comes first, then the test's own servers and addresses, then Record, which refreshes the
// list from all of it.
class AdapterIpv6Test : public AdapterListTest {
  protected:
    // eth0 (index 2) with a hardware address; its links entry is the test's to fill.
    linuxnet::LinkSnapshot& Eth0() {
        // Adapter and link both carry index 2, because the addresses read is joined to the records
        // by index.
        script.adapters = {Adapter(2, "eth0")};
        ipv6.links.resize(1);
        ipv6.links[0].index = 2;
        ipv6.links[0].hardwareAddress = {0x02, 0, 0, 0, 0, 0x02};
        return ipv6.links[0];
    }
    // Each call refreshes and so invalidates the reference returned by an earlier one.
    const CNetAdapterInfo& Record() {
        list.Refresh();
        EXPECT_EQ(list.GetCount(), 1);
        return *list.GetAt(0);
    }
    static std::vector<std::string> Lookup(const CNetAdapterInfo& r) {
        std::vector<std::string> servers;
        for (int j = 0; j < r.GetLookupDnsServerCount(); ++j) {
            servers.push_back(r.GetLookupDnsServer(j).str());
        }
        return servers;
    }

    // Declared in the derived fixture, so it is destroyed before the script, which its destructor
    // still needs when it restores the provider.
    Ipv6Script ipv6{script};
};

TEST_F(AdapterIpv6Test, AddressesWithPrefixAndScopeGatewaysAndDnsServers) {
    linuxnet::LinkSnapshot& link = Eth0();
    // Four scopes have names, and 42 has none, so it must come out as the number. The prefixes of
    // 10, 48 and 128 show that 64 is not assumed.
    link.ipv6Addresses = {{Ipv6("fd00:18::2"), 64, IP_SCOPE_GLOBAL},
                          {Ipv6("fe80::2"), 64, IP_SCOPE_LINK},
                          {Ipv6("fec0::2"), 10, IP_SCOPE_SITE},
                          {Ipv6("::1"), 128, IP_SCOPE_HOST},
                          {Ipv6("fd00:19::2"), 48, 42}};
    link.ipv6Gateways = {Ipv6("fe80::1"), Ipv6("fe80::fe")};
    // This list holds both families, but the IPv6 getter must give fd00:18::53 alone. The IPv4
    // server also comes from GetPerAdapterInfo and must not be counted twice.
    ipv6.nameservers[2] = Servers({"fd00:18::53", "198.18.0.53"});
    script.dnsServers = {{2, {"198.18.0.53"}}};
    const CNetAdapterInfo& r = Record();
    const std::vector<std::tuple<std::string, int, std::string>> expected = {
        {"fd00:18::2", 64, "global"}, {"fe80::2", 64, "link"},  {"fec0::2", 10, "site"},
        {"::1", 128, "host"},         {"fd00:19::2", 48, "42"},
    };
    ASSERT_EQ(r.GetIpv6AddressCount(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(
            std::make_tuple(r.GetIpv6Address(i).str(), r.GetIpv6PrefixLength(i), r.GetIpv6Scope(i).str()),
            expected[i]);
    }
    EXPECT_EQ(r.GetIpv6Address(5), "");
    // A prefix length of 0 is valid, so a position outside the list is marked with -1.
    EXPECT_EQ(r.GetIpv6PrefixLength(-1), -1);
    EXPECT_EQ(r.GetIpv6Scope(5), "");
    ASSERT_EQ(r.GetIpv6GatewayCount(), 2);
    EXPECT_EQ(r.GetIpv6Gateway(1), "fe80::fe");
    EXPECT_EQ(r.GetIpv6Gateway(2), "");
    ASSERT_EQ(r.GetIpv6DnsServerCount(), 1);
    EXPECT_EQ(r.GetIpv6DnsServer(0), "fd00:18::53");
    EXPECT_EQ(r.GetIpv6DnsServer(1), "");
    // The panel's own DNS list stays the IPv4 one, and the hardware address is read as before.
    ASSERT_EQ(r.GetDnsServerCount(), 1);
    EXPECT_EQ(r.GetDnsServer(0), "198.18.0.53");
    EXPECT_EQ(r.GetMacAddress(), "02-00-00-00-00-02");
}

// A tunnel has no hardware address, and its IPv6 configuration is still read.
TEST_F(AdapterIpv6Test, AnEntryWithoutHardwareAddressStillGivesItsIpv6Side) {
    linuxnet::LinkSnapshot& link = Eth0();
    // An entry without hardware bytes is passed over for the MAC address, and that must not skip
    // the rest of the entry.
    link.hardwareAddress.clear();
    link.ipv6Addresses = {{Ipv6("fd00:18::2"), 64, IP_SCOPE_GLOBAL}};
    const CNetAdapterInfo& r = Record();
    EXPECT_EQ(r.GetMacAddress(), "");
    ASSERT_EQ(r.GetIpv6AddressCount(), 1);
    EXPECT_EQ(r.GetIpv6Address(0), "fd00:18::2");
}

// The MX lookup's servers: the panel's IPv4 ones as GetPerAdapterInfo gives them, each IPv6 one after
// the IPv4 ones that the addresses read lists before it.
struct LookupCase {
    const char* name;
    std::vector<std::string> panel;  // GetPerAdapterInfo; empty: that read answers with no data
    std::vector<std::string> read;   // the addresses read's DNS servers, both families
    std::vector<std::string> lookup;
};

class LookupOrderTest : public AdapterIpv6Test, public testing::WithParamInterface<LookupCase> {};

// The two reads are merged for the lookup alone; the count at the end shows that the panel's own
// list has not gained the IPv6 servers.
TEST_P(LookupOrderTest, Ipv6ServersStandWhereTheConfigurationListsThem) {
    const LookupCase& c = GetParam();
    Eth0();
    if (!c.panel.empty()) {
        script.dnsServers = {{2, c.panel}};
    }
    // Scope 2 is the index of eth0 itself, which is why the zone of a link-local server can be
    // written as the link's name.
    ipv6.nameservers[2] = Servers(c.read, 2);
    const CNetAdapterInfo& r = Record();
    EXPECT_EQ(Lookup(r), c.lookup);
    EXPECT_EQ(r.GetDnsServerCount(), static_cast<int>(c.panel.size()));
}

// In the interleaved case fd00::53 has one IPv4 server before it in the addresses read and goes
// after the first of the panel's; fd00::54 has two before it and goes after the second. IPv4
// servers missing from that read are still kept, behind the others.
INSTANTIATE_TEST_SUITE_P(
    Cases, LookupOrderTest,
    testing::Values(
        LookupCase{"Ipv4Only",
                   {"198.18.0.53", "198.18.1.53"},
                   {"198.18.0.53", "198.18.1.53"},
                   {"198.18.0.53", "198.18.1.53"}},
        LookupCase{"NothingFromTheAddressesRead", {"198.18.0.53", ""}, {}, {"198.18.0.53", ""}},
        LookupCase{"Ipv6First", {"198.18.0.53"}, {"fd00::53", "198.18.0.53"}, {"fd00::53", "198.18.0.53"}},
        LookupCase{"Interleaved",
                   {"198.18.0.53", "198.18.1.53"},
                   {"198.18.0.53", "fd00::53", "198.18.1.53", "fd00::54"},
                   {"198.18.0.53", "fd00::53", "198.18.1.53", "fd00::54"}},
        LookupCase{"Ipv6Only", {}, {"fd00::53", "fd00::54"}, {"fd00::53", "fd00::54"}},
        LookupCase{"ThePanelsListIsKeptWhole",
                   {"198.18.0.53", "198.18.1.53", "198.18.2.53"},
                   {"fd00::53", "198.18.0.53"},
                   {"fd00::53", "198.18.0.53", "198.18.1.53", "198.18.2.53"}},
        // RFC 4007 section 11: a link-local server with its link's name as the zone.
        LookupCase{"LinkLocalOfThisLink", {}, {"fe80::53%2"}, {"fe80::53%eth0"}}),
    [](const testing::TestParamInfo<LookupCase>& row) { return row.param.name; });

TEST_F(AdapterIpv6Test, ALinkLocalServerOfAnotherLinkKeepsItsIndexAsTheZone) {
    Eth0();
    // Index 7 is not that of eth0, the one adapter known here, so there is no name to put in and
    // the number stays.
    ipv6.nameservers[2] = Servers({"fe80::53%7"}, 7);
    EXPECT_EQ(Lookup(Record()), std::vector<std::string>{"fe80::53%7"});
}

// ----- the name servers of resolv.conf

struct ResolvConfCase {
    const char* name;
    const char* text;
    std::vector<std::string> servers;  // "4 ADDRESS" or "6 ADDRESS ZONE"
};

class ResolvConfNameserversTest : public testing::TestWithParam<ResolvConfCase> {};

// Both families share one result, so the order of the file can be checked across them. An IPv6
// server without a zone leaves a space at the end of its text, as in "6 fd00::53 ".
TEST_P(ResolvConfNameserversTest, BothFamiliesInFileOrder) {
    std::vector<std::string> servers;
    for (const linuxnet::Nameserver& server : linuxnet::ParseNameservers(GetParam().text)) {
        servers.push_back(server.family == AF_INET
                              ? "4 " + linuxnet::DottedQuad(server.ipv4)
                              : "6 " + FormatIpv6Address(server.ipv6.data()).str() + " " + server.zone);
    }
    EXPECT_EQ(servers, GetParam().servers);
}

// The keyword has to match as a whole, so "nameservers" is passed over, while a tab before it or
// two spaces after it do no harm. A zone on an IPv4 address, brackets and a quad of three parts
// each drop the line. Addresses come back in their shortest form, FD00:0::53 as fd00::53.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolvConfNameserversTest,
    testing::Values(
        ResolvConfCase{"BothFamilies",
                       "nameserver 198.18.0.1\nnameserver FD00:0::53\nnameserver 198.18.0.2\n",
                       {"4 198.18.0.1", "6 fd00::53 ", "4 198.18.0.2"}},
        ResolvConfCase{
            "Zones", "nameserver fe80::1%eth0\nnameserver fe80::2%2\n", {"6 fe80::1 eth0", "6 fe80::2 2"}},
        ResolvConfCase{"CommentsAndOtherLines",
                       "# nameserver fd00::1\n; nameserver fd00::2\nnameserver fd00::3 # after\n"
                       "search test\nnameservers fd00::4\nnameserver\n\tnameserver  fd00::5\n",
                       {"6 fd00::3 ", "6 fd00::5 "}},
        ResolvConfCase{"NotAnAddress",
                       "nameserver fd00::zz\nnameserver 198.18.0.1%eth0\nnameserver 198.18.0\n"
                       "nameserver [fd00::1]\n",
                       {}},
        ResolvConfCase{"Ipv4MappedStaysIpv6", "nameserver ::ffff:198.18.0.1\n", {"6 ::ffff:198.18.0.1 "}}),
    [](const testing::TestParamInfo<ResolvConfCase>& row) { return row.param.name; });

// The refresh writes its dotted quads itself: the same texts as inet_ntop's.
TEST(DottedQuadTest, SameTextAsInetNtop) {
    // The numbers have one, two and three digits, with the changes at 9 to 10 and 99 to 100, and a
    // zero in the middle that must still be written.
    for (const char* text :
         {"0.0.0.0", "9.10.99.100", "198.18.0.1", "255.255.255.255", "1.2.3.4", "100.0.10.1"}) {
        std::uint32_t address = 0;
        ASSERT_EQ(inet_pton(AF_INET, text, &address), 1);
        // The address is passed as inet_pton stored it, in network byte order.
        EXPECT_EQ(linuxnet::DottedQuad(address), text);
    }
}

// And its IPv6 texts: every address whose groups are each one of four values, so that every pattern of
// zero groups (runs, ties, the ::/80 forms with a dotted quad) meets inet_ntop's text.
TEST(Ipv6TextTest, SameTextAsInetNtop) {
    // Zero makes the runs, 1 and 0xab0 need their leading zeros dropped, with the last zero of ab0
    // kept, and 0xffff after five zero groups gives the IPv4-mapped form.
    const unsigned values[] = {0, 1, 0xab0, 0xffff};
    // Two bits choose the value of each of the eight groups, so 16 bits cover all 65536 addresses.
    // Pattern 3 sets the first group to ffff and gives "ffff::"; pattern 0x4000 sets the last to 1
    // and gives "::1".
    for (unsigned pattern = 0; pattern < (1u << 16); ++pattern) {
        BYTE bytes[16];
        for (int group = 0; group < 8; ++group) {
            const unsigned value = values[(pattern >> (2 * group)) & 3];
            // The high byte goes first, as inet_ntop expects: 0xab0 is stored as 0x0a, 0xb0.
            bytes[2 * group] = static_cast<BYTE>(value >> 8);
            bytes[2 * group + 1] = static_cast<BYTE>(value);
        }
        char text[INET6_ADDRSTRLEN] = {};
        ASSERT_NE(inet_ntop(AF_INET6, bytes, text, sizeof text), nullptr);
        // ASSERT_EQ stops at the first difference, since one mistake could otherwise be reported
        // thousands of times.
        ASSERT_EQ(FormatIpv6Address(bytes), text) << pattern;
    }
}

}  // namespace
