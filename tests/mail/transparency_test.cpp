#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mail/transparency.h"

namespace {

struct StuffCase {
    const char* name;
    std::vector<std::string> blocks;  // sent one after another after the 354
    std::string wire;
};

class Transparency : public testing::TestWithParam<StuffCase> {};

TEST_P(Transparency, LinesThatBeginWithAPeriodGetOneMore) {
    CTransparency rule;
    rule.Reset();
    std::string wire;
    for (const std::string& block : GetParam().blocks) {
        std::string spare;
        wire += rule.Apply(block, spare);
    }
    EXPECT_EQ(wire, GetParam().wire);
}

std::string CaseName(const testing::TestParamInfo<StuffCase>& p) {
    return p.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Transparency,
    testing::Values(
        StuffCase{"NoPeriods", {"plain\r\ntext\r\n"}, "plain\r\ntext\r\n"},
        StuffCase{"FirstLine", {".x\r\n"}, "..x\r\n"},
        StuffCase{"LonePeriodLine", {"a\r\n.\r\nb\r\n"}, "a\r\n..\r\nb\r\n"},
        StuffCase{"EveryLine", {".\r\n.\r\n.\r\n"}, "..\r\n..\r\n..\r\n"},
        StuffCase{"TwoPeriodsBecomeThree", {"..\r\n"}, "...\r\n"},
        StuffCase{"PeriodInsideALine", {"a.b\r\nc .\r\n"}, "a.b\r\nc .\r\n"},
        StuffCase{"BareLfAndBareCrStartNoLine", {"a\n.b\r.c\r\n"}, "a\n.b\r.c\r\n"},
        StuffCase{"LastByteIsAPeriodAfterCrLf", {"a\r\n."}, "a\r\n.."},
        StuffCase{"SecondBlockStartsALine", {"head\r\n\r\n", ".body\r\n"}, "head\r\n\r\n..body\r\n"},
        StuffCase{"CrLfSplitAcrossBlocks", {"a\r", "\n.b\r\n"}, "a\r\n..b\r\n"},
        StuffCase{"CrAndLfInSeparateOneByteBlocks", {"a", "\r", "\n", ".", "\r\n"}, "a\r\n..\r\n"},
        StuffCase{"BlockWithoutLineEndDoesNotStartALine", {"a", ".b\r\n"}, "a.b\r\n"},
        StuffCase{"EmptyBlockChangesNothing", {"x\r\n", "", ".y\r\n"}, "x\r\n..y\r\n"}),
    CaseName);

TEST(TransparencyPass, ReturnsTheTextItselfWhenNothingChanges) {
    CTransparency rule;
    const std::string text(1 << 20, 'a');
    std::string spare;
    EXPECT_EQ(rule.Apply(text, spare).data(), text.data());
    EXPECT_TRUE(spare.empty());
}

}  // namespace
