// EncodeDnsName, ExpandDnsName and CheckDomainText, case by case.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dns/dns.h"
#include "tests/dns/support/case_name.h"
#include "tests/dns/support/dns_message_builder.h"

namespace {

DnsBytes Join(std::initializer_list<DnsBytes> parts) {
    DnsBytes all;
    for (const DnsBytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

DnsBytes Raw(std::initializer_list<uint8_t> bytes) {
    return DnsBytes(bytes);
}

// A name of labels as they stand (dots inside a label allowed), ending in the zero byte.
DnsBytes WireName(std::initializer_list<std::string> labels) {
    CDnsMessageBuilder name;
    for (const std::string& label : labels) {
        name.Label(label);
    }
    return name.Byte(0).Build();
}

// A header and the question "ab.c" at offset 12, as replies start; compressed names point at 12.
const DnsBytes kHeaderAndQuestion =
    CDnsMessageBuilder().Header(0xDEAD, 0x8180, 1, 0).Question("ab.c").Build();
const int kAfterQuestion = static_cast<int>(kHeaderAndQuestion.size());

// ----- EncodeDnsName

struct EncodeCase {
    const char* name;
    std::string domain;
    DnsBytes encoded;
    friend void PrintTo(const EncodeCase& row, std::ostream* out) { *out << row.name; }
};

class EncodeDnsNameTest : public testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeDnsNameTest, WritesLengthPrefixedLabels) {
    const EncodeCase& c = GetParam();
    BYTE out[300];
    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(EncodeDnsName(c.domain.c_str(), out), static_cast<int>(c.domain.size()) + 1);
    EXPECT_EQ(DnsBytes(out, out + c.domain.size() + 2), c.encoded);
    EXPECT_EQ(out[c.domain.size() + 2], 0xEE) << "wrote past the name";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EncodeDnsNameTest,
    testing::Values(EncodeCase{"TwoLabels", "ab.c", Raw({2, 'a', 'b', 1, 'c', 0})},
                    EncodeCase{"OneLabel", "example", WireName({"example"})},
                    EncodeCase{"ThreeLabels", "mx1.kestrano.test", WireName({"mx1", "kestrano", "test"})},
                    EncodeCase{"LabelOf63", std::string(63, 'x') + ".c",
                               WireName({std::string(63, 'x'), "c"})},
                    // It tests nothing: a trailing dot becomes a zero length that ends the name early.
                    EncodeCase{"TrailingDotEndsEarly", "ab.", Raw({2, 'a', 'b', 0, 0})}),
    CaseName());

// ----- ExpandDnsName

struct ExpandCase {
    const char* name;
    DnsBytes message;
    int position;
    int expected;  // bytes occupied at position, or -1
    std::string text;
    int capacity = kDnsNameTextCapacity;
    friend void PrintTo(const ExpandCase& row, std::ostream* out) { *out << row.name; }
};

class ExpandDnsNameTest : public testing::TestWithParam<ExpandCase> {};

TEST_P(ExpandDnsNameTest, ExpandsOrFails) {
    const ExpandCase& c = GetParam();
    // The message alone on the heap, so a read past its end is caught by the address sanitizer.
    std::vector<BYTE> message(c.message.begin(), c.message.end());
    std::vector<char> text(static_cast<size_t>(c.capacity) + 1, '\x7F');
    const BYTE* start = message.data();
    const int result =
        ExpandDnsName(start, start + message.size(), start + c.position, text.data(), c.capacity);
    ASSERT_EQ(result, c.expected);
    if (c.expected >= 0) {
        EXPECT_STREQ(text.data(), c.text.c_str());
    }
    EXPECT_EQ(text[static_cast<size_t>(c.capacity)], '\x7F') << "wrote past the capacity";
}

const std::string k63(63, 'a');
const std::string k60(60, 'b');
const std::string k61(61, 'b');
const std::string k62(62, 'b');
const std::string k253 = k63 + "." + k63 + "." + k63 + "." + std::string(61, 'd');
const DnsBytes kNameOf253 = WireName({k63, k63, k63, std::string(61, 'd')});

// Three labels of 63 and one of length bytes, then a pointer to the question ab.c (6 octets).
DnsBytes ThroughAPointer(int length) {
    CDnsMessageBuilder name;
    name.Label(k63).Label(k63).Label(k63).Label(std::string(static_cast<size_t>(length), 'e')).Pointer(12);
    return Join({kHeaderAndQuestion, name.Build()});
}

// The longest text: a name of 255 octets whose every label byte is NUL, each escaped as \000.
const std::string kNul(1, '\0');
std::string Escaped(size_t nuls) {
    std::string text;
    for (size_t i = 0; i < nuls; ++i) {
        text += "\\000";
    }
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExpandDnsNameTest,
    testing::Values(
        ExpandCase{"PlainName", Raw({2, 'a', 'b', 1, 'c', 0}), 0, 6, "ab.c"},
        ExpandCase{"RootName", Raw({0}), 0, 1, ""},
        ExpandCase{"NameInsideTheMessage", Raw({9, 9, 9, 2, 'a', 'b', 0}), 3, 4, "ab"},
        ExpandCase{"PointerToTheQuestion", Join({kHeaderAndQuestion, Raw({0xC0, 0x0C})}), kAfterQuestion, 2,
                   "ab.c"},
        ExpandCase{"LabelThenPointer", Join({kHeaderAndQuestion, Raw({3, 'm', 'x', '1', 0xC0, 0x0C})}),
                   kAfterQuestion, 6, "mx1.ab.c"},
        // Only the bytes where the name stands count, not those of the names it points to.
        ExpandCase{"PointerToAPointer",
                   Join({kHeaderAndQuestion,
                         Raw({3, 'm', 'x', '1', 0xC0, 0x0C, 0xC0, static_cast<uint8_t>(kAfterQuestion)})}),
                   kAfterQuestion + 6, 2, "mx1.ab.c"},
        ExpandCase{"EscapedDotInALabel", WireName({"a.b", "c"}), 0, 7, "a\\.b.c"},
        ExpandCase{"PointerAtTheEnd", Raw({2, 'a', 'b', 0xC0, 5}), 0, -1, ""},
        ExpandCase{"PointerPastTheEnd", Raw({2, 'a', 'b', 0xC0, 0x3F}), 0, -1, ""},
        ExpandCase{"PointerWithoutItsSecondByte", Raw({2, 'a', 'b', 0xC0}), 0, -1, ""},
        ExpandCase{"PointerToItself", Raw({0, 0, 0xC0, 0x02}), 2, -1, ""},
        ExpandCase{"PointersInALoop", Raw({0xC0, 0x02, 0xC0, 0x00}), 0, -1, ""},
        ExpandCase{"LabelInALoop", Raw({1, 'a', 0xC0, 0x00}), 0, -1, ""},
        ExpandCase{"LengthByte0x40", Raw({0x40, 'a', 0}), 0, -1, ""},
        ExpandCase{"LengthByte0x7F", Raw({0x7F, 'a', 0}), 0, -1, ""},
        ExpandCase{"LengthByte0x80", Raw({0x80, 'a', 0}), 0, -1, ""},
        ExpandCase{"LengthByte0xBF", Raw({0xBF, 'a', 0}), 0, -1, ""},
        ExpandCase{"LabelRunsPastTheEnd", Raw({5, 'a', 'b'}), 0, -1, ""},
        ExpandCase{"NoZeroByteAtTheEnd", Raw({2, 'a', 'b'}), 0, -1, ""},
        ExpandCase{"PositionAtTheEnd", Raw({0}), 1, -1, ""},
        // RFC 1035 section 2.3.4: names of up to 255 octets expand whole, longer ones not at all.
        ExpandCase{"Name253Characters", kNameOf253, 0, 255, k253},
        ExpandCase{"Name256Octets", WireName({k63, k63, k63, k62}), 0, -1, ""},
        ExpandCase{"Name255OctetsThroughAPointer", ThroughAPointer(56), kAfterQuestion, 251,
                   k63 + "." + k63 + "." + k63 + "." + std::string(56, 'e') + ".ab.c"},
        ExpandCase{"Name256OctetsThroughAPointer", ThroughAPointer(57), kAfterQuestion, -1, ""},
        // RFC 1035 section 5.1: the label bytes a dotted text cannot hold as they are come out escaped.
        ExpandCase{"BackslashInALabel", WireName({"a\\b", "c"}), 0, 7, "a\\\\b.c"},
        ExpandCase{"NulInALabel", WireName({"a" + kNul + "b", "c"}), 0, 7, "a\\000b.c"},
        ExpandCase{"EveryByteEscaped",
                   WireName({std::string(63, '\0'), std::string(63, '\0'), std::string(63, '\0'),
                             std::string(61, '\0')}),
                   0, 255, Escaped(63) + "." + Escaped(63) + "." + Escaped(63) + "." + Escaped(61)},
        // A smaller capacity bounds the text: with 127, names of up to 125 characters expand.
        ExpandCase{"Text125", WireName({k63, k61}), 0, 127, k63 + "." + k61, 127},
        ExpandCase{"Text126", WireName({k63, k62}), 0, -1, "", 127},
        ExpandCase{"Text126WithAnEscapedDot", WireName({k63, k60 + "."}), 0, 127, k63 + "." + k60 + "\\.",
                   127},
        ExpandCase{"Text126WithTheEscapedDotFirst", WireName({k63, "." + k60}), 0, 127, k63 + ".\\." + k60,
                   127},
        ExpandCase{"Text127", WireName({k63, k63}), 0, -1, "", 127},
        ExpandCase{"Text127WithTwoEscapedDots", WireName({k63, "." + std::string(59, 'b') + "."}), 0, -1, "",
                   127},
        ExpandCase{"EscapedNulFillsTheCapacity", WireName({kNul}), 0, 3, "\\000", 5},
        ExpandCase{"EscapedNulOverTheCapacity", WireName({kNul}), 0, -1, "", 4},
        ExpandCase{"CapacityHoldsOnlyTheRoot", Raw({0}), 0, 1, "", 1},
        ExpandCase{"CapacityTooSmall", Raw({2, 'a', 'b', 0}), 0, -1, "", 3},
        ExpandCase{"CapacityJustEnough", Raw({2, 'a', 'b', 0}), 0, 4, "ab", 4}),
    CaseName());

// No host name holds an escaped byte; the record that has one is skipped.
TEST(HoldsEscapedByte, FindsOnlyEscapes) {
    EXPECT_FALSE(HoldsEscapedByte(""));
    EXPECT_FALSE(HoldsEscapedByte("mx1.kestrano.test"));
    for (const char* escaped : {"a\\.b", "a\\\\b", "a\\000b", "\\."}) {
        EXPECT_TRUE(HoldsEscapedByte(escaped)) << escaped;
    }
}

TEST(ExpandDnsName, RefusesMissingArguments) {
    const BYTE message[] = {0};
    char text[8];
    EXPECT_EQ(ExpandDnsName(message, message + 1, message, nullptr, 8), -1);
    EXPECT_EQ(ExpandDnsName(message, message + 1, message, text, 0), -1);
    EXPECT_EQ(ExpandDnsName(nullptr, nullptr, nullptr, text, 8), -1);
    EXPECT_EQ(ExpandDnsName(message, message, message, text, 8), -1);  // an empty message
}

// A long chain of pointers within a message is followed as far as the message's length allows.
TEST(ExpandDnsName, FollowsPointerChainsUntilTheyCouldLoop) {
    // Offsets 0..2k-1 hold pointers each to the one before; offset 0 points at the name "a" at the end.
    for (int pointers : {1, 10, 100}) {
        CDnsMessageBuilder message;
        message.Pointer(2 * pointers);
        for (int i = 1; i < pointers; ++i) {
            message.Pointer(2 * (i - 1));
        }
        message.Name("a");
        const DnsBytes& bytes = message.Build();
        char text[128];
        EXPECT_EQ(ExpandDnsName(bytes.data(), bytes.data() + bytes.size(), bytes.data() + 2 * (pointers - 1),
                                text, 127),
                  2)
            << pointers;
        EXPECT_STREQ(text, "a");
    }
}

// ----- CheckDomainText

struct DomainCase {
    const char* name;
    std::string domain;
    int expected;  // the length to encode, or -1
    friend void PrintTo(const DomainCase& row, std::ostream* out) { *out << row.name; }
};

class CheckDomainTextTest : public testing::TestWithParam<DomainCase> {};

TEST_P(CheckDomainTextTest, GivesTheLengthToEncodeOrRefuses) {
    EXPECT_EQ(CheckDomainText(GetParam().domain.c_str()), GetParam().expected);
}

const std::string kName253 = k63 + "." + k63 + "." + k63 + "." + std::string(61, 'd');

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckDomainTextTest,
    testing::Values(DomainCase{"PlainDomain", "ab.c", 4}, DomainCase{"OneTrailingDotIsTheRoot", "ab.c.", 4},
                    DomainCase{"SingleLabel", "localhost", 9}, DomainCase{"Empty", "", -1},
                    DomainCase{"RootAlone", ".", -1}, DomainCase{"LeadingDot", ".ab.c", -1},
                    DomainCase{"TwoDotsInARow", "ab..c", -1}, DomainCase{"TwoTrailingDots", "ab.c..", -1},
                    DomainCase{"LabelOf63", k63 + ".c", 65}, DomainCase{"LabelOf64", k63 + "a.c", -1},
                    DomainCase{"Encoded255", kName253, 253},
                    DomainCase{"Encoded255AndTheRoot", kName253 + ".", 253},
                    DomainCase{"Encoded256", kName253 + "d", -1},
                    DomainCase{"FarTooLong", std::string(3000, 'a'), -1}),
    CaseName());

TEST(CheckDomainText, RefusesNull) {
    EXPECT_EQ(CheckDomainText(nullptr), -1);
}

}  // namespace
