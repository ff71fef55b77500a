// The Message-ID: its form, the domain it takes, and its random part.
#include <cstdint>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "mail/message_id.h"

namespace {

TEST(MessageId, IsTheTimeInUtcAndTheBitsUnderTheDomain) {
    // 1228136707 seconds after the epoch is 1 December 2008, 13:05:07 in UTC; formatting in local
    // time would fail on a machine in another zone. The zero case below shows that the bits are
    // padded to 16 hex digits.
    EXPECT_EQ(FormatMessageId(CTime(1228136707), 0x0123456789abcdef, "pc.example.test").str(),
              "<20081201130507.0123456789abcdef@pc.example.test>");
    EXPECT_EQ(FormatMessageId(CTime(0), 0, "[198.18.0.2]").str(),
              "<19700101000000.0000000000000000@[198.18.0.2]>");
}

struct DomainCase {
    const char* name;
    std::string helo;
    std::string from;
    std::string domain;
};

class MessageIdDomainTest : public testing::TestWithParam<DomainCase> {};

TEST_P(MessageIdDomainTest, IsTheHeloNameTheSendersDomainOrTheAddressLiteral) {
    const DomainCase& c = GetParam();
    EXPECT_EQ(MessageIdDomain(c.helo, c.from, "[198.18.0.2]").str(), c.domain);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MessageIdDomainTest,
    testing::Values(
        DomainCase{"AFullyQualifiedHeloName", "vm.example.test", "a@sender.test", "vm.example.test"},
        DomainCase{"AnAddressLiteralGivesTheSendersDomain", "[198.18.0.2]", "a@sender.test", "sender.test"},
        DomainCase{"AOneLabelHeloGivesTheSendersDomain", "vm", "a@sender.test", "sender.test"},
        DomainCase{"TheDomainAfterTheLastAt", "[198.18.0.2]", "\"a@b\"@sender.test", "sender.test"},
        DomainCase{"ASenderWithoutDomain", "[198.18.0.2]", "postmaster", "[198.18.0.2]"},
        DomainCase{"ASenderDomainThatIsNoDotAtom", "[198.18.0.2]", "a@send er.test", "[198.18.0.2]"},
        DomainCase{"ASenderDomainEndingInADot", "[198.18.0.2]", "a@sender.test.", "[198.18.0.2]"},
        DomainCase{"AnEmptySenderDomain", "vm", "a@", "[198.18.0.2]"}),
    [](const testing::TestParamInfo<DomainCase>& p) { return std::string(p.param.name); });

TEST(MessageId, DrawsOtherBitsEachTime) {
    std::set<std::uint64_t> drawn;
    for (int i = 0; i < 1000; ++i) {
        drawn.insert(DrawMessageIdBits());
    }
    // Among 1000 uniform 64-bit draws there are about 500,000 pairs, so a chance repeat has odds
    // of roughly 3 in 10^14. A smaller set means that the source repeats itself.
    EXPECT_EQ(drawn.size(), 1000u);
}

}  // namespace
