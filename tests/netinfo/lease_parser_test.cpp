// The DHCP clients' lease formats, against files recorded from the real clients in the test network
// (dhclient, dhcpcd) and samples written to the documented formats (systemd-networkd, NetworkManager).
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "platform/iphlpapi.h"
#include "platform/linux/adapter_layout.h"
#include "platform/linux/dhcp/decimal.h"
#include "platform/linux/dhcp/dhcp_lease.h"
#include "platform/linux/kernel/link_snapshot.h"
#include "platform/linux/kernel/text_file.h"
#include "platform/linux/resolv_conf.h"

using namespace linuxnet;

namespace {

// A sample that can't be read fails the test but does not stop it, since EXPECT_TRUE carries on:
// the caller then parses whatever text holds, and its own ASSERT on the lease is what ends the
// test.
std::string Sample(const char* name) {
    std::string text;
    EXPECT_TRUE(ReadTextFile(std::string(KESTRANO_NETINFO_DATA) + "/" + name, &text)) << name;
    return text;
}

// The fields go in as std::tm wants them, years from 1900 and months from 0, so 2026/12 becomes
// 126 and 11. timegm reads them as UTC, where mktime would make the expected times depend on the
// machine's time zone. It also normalises fields that are out of range, so pass a real date.
std::int64_t Utc(int year, int month, int day, int hour, int minute, int second) {
    std::tm utc{};
    utc.tm_year = year - 1900;
    utc.tm_mon = month - 1;
    utc.tm_mday = day;
    utc.tm_hour = hour;
    utc.tm_min = minute;
    utc.tm_sec = second;
    return timegm(&utc);
}

std::string Address(std::uint32_t networkOrder) {
    return DottedQuad(networkOrder);
}

// One lookup in a recorded file: the interface picks the blocks that count, and the remaining
// fields are what the chosen block must give. Times are seconds since 1970, durations are seconds,
// and the WINS servers are compared in order.
struct DhclientCase {
    const char* name;
    const char* file;
    const char* interfaceName;
    const char* address;
    std::int64_t expires;
    std::int64_t leaseTime;
    std::vector<std::string> wins;
};

class DhclientLeaseTest : public ::testing::TestWithParam<DhclientCase> {};

TEST_P(DhclientLeaseTest, TheLastBlockOfTheInterfaceCounts) {
    const DhclientCase& c = GetParam();
    const auto lease = ParseDhclientLeases(Sample(c.file), c.interfaceName);
    ASSERT_TRUE(lease.has_value());
    EXPECT_EQ(Address(lease->address), c.address);
    EXPECT_EQ(lease->expires, c.expires);
    EXPECT_EQ(lease->leaseTime, c.leaseTime);
    // No start time is expected from the file itself: it is the expiry less the lease time. For
    // the Bound row that is 04:44:29 less 120 seconds, 04:42:29; for the Released row, whose
    // expiry is the release, the same sum gives 04:40:30.
    EXPECT_EQ(lease->obtained, c.expires - c.leaseTime);
    EXPECT_EQ(lease->winsServers, c.wins);
    EXPECT_EQ(lease->server, lease->leaseTime == 120 ? "198.18.0.1" : c.leaseTime == 600 ? "198.18.2.1" : "");
}

// The last two rows read one file for two interfaces, so each must get the last block of its own
// interface and not simply the last block of the file. The row names become part of the test
// names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Recorded, DhclientLeaseTest,
    ::testing::Values(DhclientCase{"Bound",
                                   "dhclient-bound.leases",
                                   "kv17486c",
                                   "198.18.0.103",
                                   Utc(2026, 12, 22, 4, 44, 29),
                                   120,
                                   {"198.18.0.44"}},
                      // dhclient -r appends a block whose expiry is the moment of release.
                      DhclientCase{"Released",
                                   "dhclient-released.leases",
                                   "kv17486c",
                                   "198.18.0.103",
                                   Utc(2026, 12, 22, 4, 42, 30),
                                   120,
                                   {"198.18.0.44"}},
                      DhclientCase{"SeveralLeasesLastWins",
                                   "dhclient-several.leases",
                                   "kv17486c",
                                   "198.18.0.103",
                                   Utc(2026, 12, 22, 4, 44, 31),
                                   120,
                                   {"198.18.0.44"}},
                      DhclientCase{"SeveralLeasesOtherInterface",
                                   "dhclient-several.leases",
                                   "kv17486d",
                                   "198.18.2.100",
                                   Utc(2026, 12, 22, 4, 52, 30),
                                   600,
                                   {"198.18.2.44", "198.18.2.45"}}),
    [](const auto& row) { return std::string(row.param.name); });

// The domain name holds a semicolon and braces inside quotes, and it stands before the lease time
// and the expiry. Were they taken as the end of the statement or the block, both values after them
// would be lost. The lease6 block also names eth0 and comes last, yet must not take the place of
// the IPv4 lease.
TEST(DhclientLeaseFormTest, OtherDateFormsCommentsAndStrangeText) {
    const char* text =
        "default-duid \"\\000\\001;{}\";\n"
        "# lease { interface \"eth0\"; fixed-address 198.18.9.9; }\n"
        "lease {\n  interface \"eth0\";\n  fixed-address 198.18.0.7;\n  option domain-name \"a;b {c}\";\n"
        "  option dhcp-lease-time 3600;\n  option dhcp-server-identifier not-an-address;\n  expire epoch "
        "1797918000; # Tue Dec 22 05:40:00 2026\n}\n"
        "lease6 {\n  interface \"eth0\";\n  ia-na 01020304 {\n    iaaddr 2001:db8::1 { max-life 10; }\n  "
        "}\n}\n";
    const auto lease = ParseDhclientLeases(text, "eth0");
    ASSERT_TRUE(lease.has_value());
    EXPECT_EQ(Address(lease->address), "198.18.0.7");
    EXPECT_EQ(lease->expires, 1797918000);
    // An epoch expiry takes part in the same sum as a calendar date: 1797918000 - 3600 =
    // 1797914400.
    EXPECT_EQ(lease->obtained, 1797918000 - 3600);
    // A server identifier that is no address leaves the server empty and costs the lease nothing
    // else.
    EXPECT_EQ(lease->server, "");

    const auto never =
        ParseDhclientLeases("lease { interface \"eth1\"; fixed-address 198.18.0.8; expire never; }", "eth1");
    ASSERT_TRUE(never.has_value());
    // A lease without end gets a marker instead of a date, so there is nothing to count back from
    // and the start stays unknown.
    EXPECT_EQ(never->expires, kNeverExpires);
    EXPECT_EQ(never->obtained, kUnknownTime);

    EXPECT_FALSE(ParseDhclientLeases(text, "eth1").has_value());
    EXPECT_FALSE(ParseDhclientLeases("", "eth0").has_value());
    // The address is already there, but the block is never closed, as in a file caught half
    // written. Such a block gives no lease.
    EXPECT_FALSE(
        ParseDhclientLeases("lease { interface \"eth0\"; fixed-address 198.18.0.7;", "eth0").has_value());
}

TEST(DhcpcdLeaseTest, RecordedReplyGivesAddressServerTimesAndWins) {
    const std::string reply = Sample("dhcpcd.lease");
    // The second argument is the file's time, which stands for the moment the lease was obtained.
    // The expiry follows from it: 1797914523 + 120 = 1797914643.
    const auto lease = ParseDhcpcdLease(reply, 1797914523);
    ASSERT_TRUE(lease.has_value());
    EXPECT_EQ(Address(lease->address), "198.18.0.150");
    EXPECT_EQ(lease->server, "198.18.0.1");
    EXPECT_EQ(lease->leaseTime, 120);
    EXPECT_EQ(lease->obtained, 1797914523);
    EXPECT_EQ(lease->expires, 1797914523 + 120);
    EXPECT_EQ(lease->winsServers, (std::vector<std::string>{"198.18.0.44"}));
}

// Keeps the order of its input, so a comparison of the result also checks the order in which the
// lease names the addresses.
std::vector<std::string> Addresses(const std::vector<std::uint32_t>& networkOrder) {
    std::vector<std::string> texts;
    for (const std::uint32_t address : networkOrder) {
        texts.push_back(Address(address));
    }
    return texts;
}

// The routers a lease names, in the server's order: a renewal waits for the client to route through them.
TEST(LeaseRoutersTest, EachClientsLeaseNamesItsRoutersInOrder) {
    const auto dhcpcd = ParseDhcpcdLease(Sample("dhcpcd.lease"), 0);
    ASSERT_TRUE(dhcpcd.has_value());
    EXPECT_EQ(Addresses(dhcpcd->routers), (std::vector<std::string>{"198.18.0.1"}));
    const auto several = ParseDhclientLeases(Sample("dhclient-several.leases"), "kv17486d");
    ASSERT_TRUE(several.has_value());
    EXPECT_EQ(Addresses(several->routers), (std::vector<std::string>{"198.18.2.1"}));
    // The list has commas with and without spaces around them. The eth0 block has no fixed-address
    // and still gives a lease, and the eth1 block after it must not supply anything to the answer
    // for eth0.
    const auto two = ParseDhclientLeases(
        "lease { interface \"eth0\"; option routers 198.18.0.1,198.18.0.2 , 198.18.0.3; }\n"
        "lease { interface \"eth1\"; fixed-address 198.18.1.9; }\n",
        "eth0");
    ASSERT_TRUE(two.has_value());
    EXPECT_EQ(Addresses(two->routers), (std::vector<std::string>{"198.18.0.1", "198.18.0.2", "198.18.0.3"}));
    // A lease that names no routers is still a lease: the list is empty and the result present.
    const auto none = ParseDhclientLeases("lease { interface \"eth1\"; fixed-address 198.18.1.9; }", "eth1");
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->routers.empty());
}

// The first 240 bytes are the fixed part of the DHCP message, 236 bytes, and the four-byte magic
// cookie. Below that there can be no lease. From there on a cut may fall inside an option, where
// either outcome is allowed, but a lease that is returned must carry the right address, which lies
// whole in bytes 16 to 19.
TEST(DhcpcdLeaseTest, EveryTruncationFailsCleanlyOrKeepsTheFixedPart) {
    const std::string reply = Sample("dhcpcd.lease");
    for (size_t length = 0; length < reply.size(); ++length) {
        const auto lease = ParseDhcpcdLease(std::string_view(reply).substr(0, length), 0);
        if (length < 240) {
            EXPECT_FALSE(lease.has_value()) << length;
        } else if (lease) {
            EXPECT_EQ(Address(lease->address), "198.18.0.150") << length;
        }
    }
}

// A reply built by hand: option 52 moves options into 'file', and option 44 comes in two parts.
TEST(DhcpcdLeaseTest, OverloadedAndSplitOptions) {
    std::string reply(240, '\0');
    reply[16] = static_cast<char>(198), reply[17] = 18, reply[18] = 0, reply[19] = 9;
    reply[236] = 99, reply[237] = static_cast<char>(130), reply[238] = 83, reply[239] = 99;
    reply += std::string("\x34\x01\x01", 3);                  // overload: file
    // Option 44 with four bytes, C6 12 00 2C, which is 198.18.0.44. The explicit length is needed
    // because the literal holds a zero byte, where a std::string built from the bare literal would
    // end.
    reply += std::string("\x2c\x04\xc6\x12\x00\x2c", 6);      // WINS, first part
    // Option 51 with all bits set is DHCP's infinite lease time, and the 0xFF after its four bytes
    // ends this options area. The reader must still go on to the 'file' field that the overload
    // option announced.
    reply += std::string("\x33\x04\xff\xff\xff\xff\xff", 7);  // infinite lease, end
    std::string file = std::string("\x2c\x04\xc6\x12\x00\x2d\x36\x04\xc6\x12\x00\x01\xff", 13);
    // The 'file' field begins at byte 108 and has 128 bytes. Exactly as many bytes are replaced as
    // are put in, so the cookie and the options behind the field keep their places.
    reply.replace(108, file.size(), file);
    const auto lease = ParseDhcpcdLease(reply, 100);
    ASSERT_TRUE(lease.has_value());
    EXPECT_EQ(Address(lease->address), "198.18.0.9");
    EXPECT_EQ(lease->server, "198.18.0.1");
    // All bits set must not be added to the file time as a number, which would give 100 +
    // 4294967295 and a date far ahead.
    EXPECT_EQ(lease->expires, kNeverExpires);
    // The two parts of option 44 count as one value, the options area first and 'file' second, so
    // the eight joined bytes give two addresses in this order.
    EXPECT_EQ(lease->winsServers, (std::vector<std::string>{"198.18.0.44", "198.18.0.45"}));

    // The option announces 16 bytes and only two follow. The reply is refused as a whole, although
    // its fixed part holds a good address.
    std::string runaway = reply.substr(0, 240) + std::string("\x2c\x10\xc6\x12", 4);
    EXPECT_FALSE(ParseDhcpcdLease(runaway, 0).has_value());
    std::string noCookie = reply;
    noCookie[236] = 0;
    EXPECT_FALSE(ParseDhcpcdLease(noCookie, 0).has_value());
}

TEST(NetworkdLeaseTest, KeyValueAndJsonForms) {
    // Both samples describe the same kind of lease in the two forms, and the reader is not told
    // which one it gets: it has to tell them apart by the text.
    for (const char* file : {"networkd-lease-3", "networkd-lease-json"}) {
        const auto lease = ParseNetworkdLease(Sample(file));
        ASSERT_TRUE(lease.has_value()) << file;
        EXPECT_EQ(Address(lease->address),
                  std::string(file) == "networkd-lease-3" ? "198.18.0.120" : "198.18.0.121");
        EXPECT_EQ(lease->server, "198.18.0.1") << file;
        EXPECT_EQ(lease->leaseTime, 120) << file;
        EXPECT_EQ(lease->expires, kUnknownTime)
            << file;  // relative times only: the kernel's lifetime tells the rest
        EXPECT_TRUE(lease->winsServers.empty());
    }
    // Without an address there is no lease, whether the text is well formed but lacks one, or is
    // JSON that stops inside the address.
    EXPECT_FALSE(ParseNetworkdLease("NETMASK=255.255.255.0\n").has_value());
    EXPECT_FALSE(ParseNetworkdLease("{ \"Address\" : [198, 18").has_value());
}

TEST(NetworkManagerLeaseTest, InternalLeaseFileHoldsTheAddressAlone) {
    // This lease gives an address and nothing on the server or the expiry, which must come back as
    // empty and unknown instead of failing the read.
    const auto internal = ParseNetworkManagerLease(Sample("nm-internal.lease"));
    ASSERT_TRUE(internal.has_value());
    EXPECT_EQ(Address(internal->address), "198.18.0.122");
    EXPECT_TRUE(internal->server.empty());
    EXPECT_EQ(internal->expires, kUnknownTime);
    EXPECT_FALSE(ParseNetworkManagerLease("GENERAL.DEVICE:eth0\n").has_value());
}

// Dates and durations as a lease file may hold them: every one out of range, or garbage, leaves that
// value unknown; none overflows (the sanitizer build aborts on a signed overflow) or wraps.
struct LeaseDateCase {
    const char* name;
    const char* statements;  // inside the lease block
    // kUnknownTime in any of these three means that the value is missing, unreadable or out of
    // range. The start needs both of the others, so it is unknown as soon as one of them is.
    std::int64_t expires;
    std::int64_t leaseTime;
    std::int64_t obtained;
};

class LeaseDateTest : public ::testing::TestWithParam<LeaseDateCase> {};

TEST_P(LeaseDateTest, OutOfRangeIsUnknown) {
    const LeaseDateCase& c = GetParam();
    // The block around the row's statements is always sound, with an interface and an address.
    // That way a bad date or duration can be seen to cost its own value and not the lease.
    const std::string text =
        std::string("lease {\n  interface \"eth0\";\n  fixed-address 198.18.0.7;\n") + c.statements + "}\n";
    const auto lease = ParseDhclientLeases(text, "eth0");
    ASSERT_TRUE(lease.has_value());
    EXPECT_EQ(lease->expires, c.expires);
    EXPECT_EQ(lease->leaseTime, c.leaseTime);
    EXPECT_EQ(lease->obtained, c.obtained);
}

// Agrees with the epoch used above: 1797918000 is 05:40:00 on the same day, and 3331 seconds
// earlier is 04:44:29.
constexpr std::int64_t k2026 = 1797914669;  // 2026/12/22 04:44:29
// Above 2147483647, the largest signed 32-bit value, so the row fails if a time passes through a
// 32-bit integer on its way.
constexpr std::int64_t k2040 = 2208988800;  // 2040/01/01 00:00:00, past 32 bits

// Dates run from 1970 to 253402300799, the last second of 9999. The digit before a date is a
// weekday from 0 to 6, held to its range but not to the date: LeapDay says 4 for a Tuesday and is
// accepted. LeaseTimeUint32Max keeps its duration but has no start, because 1797914669 -
// 4294967295 is below zero, before 1970. One second more, 4294967296, no longer fits DHCP's 32-bit
// lease time, and the duration is unknown too.
INSTANTIATE_TEST_SUITE_P(
    Crafted, LeaseDateTest,
    ::testing::Values(
        LeaseDateCase{"Plain", "option dhcp-lease-time 120;\nexpire 2 2026/12/22 04:44:29;\n", k2026, 120,
                      k2026 - 120},
        LeaseDateCase{"IntMinFields", "expire 2 -2147483648/-2147483648/01 00:00:00;\n", kUnknownTime,
                      kUnknownTime, kUnknownTime},
        LeaseDateCase{"IntMaxYear", "expire 2 2147483647/12/31 23:59:59;\n", kUnknownTime, kUnknownTime,
                      kUnknownTime},
        LeaseDateCase{"Past2038", "option dhcp-lease-time 600;\nexpire 0 2040/01/01 00:00:00;\n", k2040, 600,
                      k2040 - 600},
        LeaseDateCase{"Year9999", "expire 5 9999/12/31 23:59:59;\n", 253402300799, kUnknownTime,
                      kUnknownTime},
        LeaseDateCase{"Year10000", "expire 6 10000/01/01 00:00:00;\n", kUnknownTime, kUnknownTime,
                      kUnknownTime},
        LeaseDateCase{"Before1970", "expire 3 1969/12/31 23:59:59;\n", kUnknownTime, kUnknownTime,
                      kUnknownTime},
        LeaseDateCase{"Month13", "expire 2 2026/13/01 00:00:00;\n", kUnknownTime, kUnknownTime, kUnknownTime},
        LeaseDateCase{"April31", "expire 2 2026/04/31 00:00:00;\n", kUnknownTime, kUnknownTime, kUnknownTime},
        LeaseDateCase{"LeapDay", "expire 4 2028/02/29 12:00:00;\n", 1835438400, kUnknownTime, kUnknownTime},
        LeaseDateCase{"CommonFeb29", "expire 0 2027/02/29 12:00:00;\n", kUnknownTime, kUnknownTime,
                      kUnknownTime},
        // Gregorian leap years: a century is one only when it divides by 400.
        LeaseDateCase{"CenturyFeb29", "expire 1 2100/02/29 12:00:00;\n", kUnknownTime, kUnknownTime,
                      kUnknownTime},
        LeaseDateCase{"Feb29Of2000", "expire 2 2000/02/29 12:00:00;\n", 951825600, kUnknownTime,
                      kUnknownTime},
        LeaseDateCase{"March1Of2100", "expire 1 2100/03/01 00:00:00;\n", 4107542400, kUnknownTime,
                      kUnknownTime},
        LeaseDateCase{"Hour24", "expire 2 2026/12/22 24:00:00;\n", kUnknownTime, kUnknownTime, kUnknownTime},
        LeaseDateCase{"Weekday7", "expire 7 2026/12/22 04:44:29;\n", kUnknownTime, kUnknownTime,
                      kUnknownTime},
        LeaseDateCase{"PlusSign", "expire 2 +2026/12/22 04:44:29;\n", kUnknownTime, kUnknownTime,
                      kUnknownTime},
        LeaseDateCase{"HighBytes", "expire 2 2026/1\xb2/22 04:44:29;\noption dhcp-lease-time 1\xb2\xb3;\n",
                      kUnknownTime, kUnknownTime, kUnknownTime},
        LeaseDateCase{"TrailingGarbage", "expire 2 2026/12/22 04:44:29x;\n", kUnknownTime, kUnknownTime,
                      kUnknownTime},
        LeaseDateCase{"EpochHuge", "expire epoch 1000000000000000000;\n", kUnknownTime, kUnknownTime,
                      kUnknownTime},
        LeaseDateCase{"EpochNegative", "expire epoch -5;\n", kUnknownTime, kUnknownTime, kUnknownTime},
        LeaseDateCase{"Epoch2040", "expire epoch 2208988800;\n", k2040, kUnknownTime, kUnknownTime},
        LeaseDateCase{"LeaseTime10e18",
                      "option dhcp-lease-time 1000000000000000000;\nexpire epoch 1797914669;\n", k2026,
                      kUnknownTime, kUnknownTime},
        LeaseDateCase{"LeaseTimeUint32Max", "option dhcp-lease-time 4294967295;\nexpire epoch 1797914669;\n",
                      k2026, 4294967295, kUnknownTime},
        LeaseDateCase{"LeaseTimeUint32MaxPlusOne",
                      "option dhcp-lease-time 4294967296;\nexpire epoch 1797914669;\n", k2026, kUnknownTime,
                      kUnknownTime},
        LeaseDateCase{"LeaseTimeNegative", "option dhcp-lease-time -120;\nexpire epoch 1797914669;\n", k2026,
                      kUnknownTime, kUnknownTime},
        LeaseDateCase{"Never", "option dhcp-lease-time 120;\nexpire never;\n", kNeverExpires, 120,
                      kUnknownTime}),
    [](const auto& row) { return std::string(row.param.name); });

// dhcpcd's lease has no date of its own: its file time and the lease time give the two.
TEST(DhcpcdLeaseTest, FileTimesOutsideTheCalendarAreUnknown) {
    const std::string reply = Sample("dhcpcd.lease");
    // One time before 1970, the two ends of the 64-bit range, and 253402300800, the first second
    // of the year 10000. Adding the 120 seconds to INT64_MAX would overflow, so the range has to
    // be checked before the sum.
    for (const std::int64_t fileTime :
         {std::int64_t{-1}, std::int64_t{INT64_MIN}, std::int64_t{INT64_MAX}, std::int64_t{253402300800}}) {
        const auto lease = ParseDhcpcdLease(reply, fileTime);
        ASSERT_TRUE(lease.has_value()) << fileTime;
        EXPECT_EQ(lease->obtained, kUnknownTime) << fileTime;
        EXPECT_EQ(lease->expires, kUnknownTime) << fileTime;
        // The duration comes from the reply itself, so a useless file time does not touch it.
        EXPECT_EQ(lease->leaseTime, 120) << fileTime;
    }
}

TEST(NetworkdLeaseTest, DurationsOutOfRangeAreUnknown) {
    // The key=value form counts seconds and the JSON form microseconds: 120000000 becomes 120. The
    // largest 64-bit number would still be 18446744073709 seconds after the division, above the
    // 32-bit limit of 4294967295, and so is unknown.
    const std::pair<const char*, std::int64_t> rows[] = {
        {"ADDRESS=198.18.0.9\nLIFETIME=4294967295\n", 4294967295},
        {"ADDRESS=198.18.0.9\nLIFETIME=4294967296\n", kUnknownTime},
        {"ADDRESS=198.18.0.9\nLIFETIME=-1\n", kUnknownTime},
        {"ADDRESS=198.18.0.9\nLIFETIME=99999999999999999999999\n", kUnknownTime},
        {"ADDRESS=198.18.0.9\nLIFETIME=12\xb3\n", kUnknownTime},
        {"{ \"Address\": [198, 18, 0, 9], \"LifetimeUSec\": 120000000 }", 120},
        {"{ \"Address\": [198, 18, 0, 9], \"LifetimeUSec\": 18446744073709551615 }", kUnknownTime},
    };
    for (const auto& [text, leaseTime] : rows) {
        const auto lease = ParseNetworkdLease(text);
        ASSERT_TRUE(lease.has_value()) << text;
        EXPECT_EQ(lease->leaseTime, leaseTime) << text;
    }
    // An octet outside 0 to 255 refuses the lease, unlike a bad duration: an address cut down to
    // eight bits would be a different, plausible one.
    EXPECT_FALSE(ParseNetworkdLease("{ \"Address\": [198, 18, 0, 256] }").has_value());
    EXPECT_FALSE(ParseNetworkdLease("{ \"Address\": [198, 18, 0, -1] }").has_value());
}

TEST(DecimalTest, OneReaderForEveryNumber) {
    std::uint64_t value = 0;
    EXPECT_TRUE(ReadDecimal("0", 10, &value));
    EXPECT_TRUE(ReadDecimal("18446744073709551615", UINT64_MAX, &value));
    EXPECT_EQ(value, UINT64_MAX);
    // The second argument is the largest value accepted, itself included, so "11" fails against
    // 10. The number 18446744073709551616 is one more than 64 bits hold and would wrap to 0, which
    // a check made only after the sum would let through. Signs, blanks and bytes above 127 are no
    // digits.
    for (const char* bad : {"", " 1", "1 ", "+1", "-1", "1x", "\xb9", "18446744073709551616", "11"}) {
        EXPECT_FALSE(ReadDecimal(bad, 10, &value)) << bad;
    }
}

TEST(AdapterTypeTest, HardwareTypesOfTheKernel) {
    // The left number is the kernel's ARPHRD value and the right one the type that the Windows
    // interface reports. Several kernel values share a type, and tunnels and InfiniBand are
    // expected as MIB_IF_TYPE_OTHER.
    const std::pair<unsigned, unsigned> rows[] = {
        {1, MIB_IF_TYPE_ETHERNET},     // ARPHRD_ETHER: Ethernet, Wi-Fi, veth, virtio
        {772, MIB_IF_TYPE_LOOPBACK},   // ARPHRD_LOOPBACK
        {512, MIB_IF_TYPE_PPP},        // ARPHRD_PPP
        {256, MIB_IF_TYPE_SLIP},       // ARPHRD_SLIP
        {257, MIB_IF_TYPE_SLIP},       // ARPHRD_CSLIP
        {6, MIB_IF_TYPE_TOKENRING},    // ARPHRD_IEEE802
        {800, MIB_IF_TYPE_TOKENRING},  // ARPHRD_IEEE802_TR
        {774, MIB_IF_TYPE_FDDI},       // ARPHRD_FDDI
        {65534, MIB_IF_TYPE_OTHER},    // ARPHRD_NONE: tun, wireguard
        {768, MIB_IF_TYPE_OTHER},      // ARPHRD_TUNNEL
        {32, MIB_IF_TYPE_OTHER},       // ARPHRD_INFINIBAND
    };
    for (const auto& [arpType, type] : rows) {
        EXPECT_EQ(AdapterTypeOfHardware(arpType), type) << arpType;
    }
}

TEST(ResolvConfTest, Ipv4NameserversInFileOrder) {
    // Three of these lines count. An indent, a tab after the keyword and a trailing comment are
    // accepted; a commented line, an IPv6 address, the longer word "nameservers" and an octet of
    // 300 are passed over without ending the read.
    const char* text =
        "# nameserver 198.18.9.9\nsearch test\nnameserver 198.18.0.1\n  nameserver\t127.0.0.53 # stub\n"
        "nameserver 2001:db8::53\nnameserver 198.18.1.53;comment\nnameservers 198.18.7.7\nnameserver "
        "300.1.1.1\n";
    const std::vector<std::uint32_t> servers = ParseResolvConfNameservers(text);
    std::vector<std::string> texts;
    for (const std::uint32_t server : servers) {
        texts.push_back(DottedQuad(server));
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"198.18.0.1", "127.0.0.53", "198.18.1.53"}));
}

}  // namespace
