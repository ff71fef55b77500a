/*
 * Checks how CTransparency turns mail text into the bytes sent after DATA: line ends become CR LF,
 * a period at the start of a line is doubled, and the end of the data follows. Wire passes the
 * blocks through one rule object in order, so what the rule remembers at the end of one block
 * decides how the next begins. The table pins exact bytes for chosen inputs, and the property
 * tests hold Wire against Reference and against the same text cut in other places. The last two
 * tests watch the pieces handed to the sink, for copying and for early stopping.
 */
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mail/transparency.h"

namespace {

// The bytes rule hands on for text, gathered into one string.
std::string ApplyToString(CTransparency& rule, std::string_view text) {
    std::string bytes;
    // Only a starting size, since the string grows when the output is longer: 40 bare LFs reserve
    // 56 bytes and give 80.
    bytes.reserve(text.size() + text.size() / 64 + 16);
    // Answering true asks Apply to go on; the piece is copied at once, so nothing depends on how
    // long the view stays valid.
    rule.Apply(text, [&bytes](std::string_view piece) {
        bytes += piece;
        return true;
    });
    return bytes;
}

// The blocks sent one after another after the 354, and the end of the data.
std::string Wire(const std::vector<std::string>& blocks) {
    // One rule serves all blocks. With a new one for each, "a\r" followed by "\n.b" would count
    // two line ends instead of one.
    CTransparency rule;
    rule.Reset();
    std::string wire;
    for (const std::string& block : blocks) {
        wire += ApplyToString(rule, block);
    }
    // EndOfData has to come after the last block, because it depends on how the text ended: after
    // "a" it must first close the line, after "a\r\n" it gives just ".\r\n".
    return wire + std::string(rule.EndOfData());
}

// The same rules written the plain way, in two passes over the whole text: every line end made CR LF,
// then one more "." before each line that begins with one, then the end of the data.
std::string Reference(const std::string& text) {
    std::string lines;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            lines += "\r\n";
            // Adds 1 when an LF follows the CR, so that the pair counts once. In "a\r\r\nb" the
            // first CR stands alone and the second takes the LF, which makes two line ends.
            i += text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
        } else {
            lines += text[i];
        }
    }
    std::string wire;
    for (size_t start = 0; start < lines.size();) {
        size_t end = lines.find("\r\n", start);
        // A last line without a line end runs to the end of the text; otherwise the line takes its
        // CR LF along, and the next start is a true line start.
        end = end == std::string::npos ? lines.size() : end + 2;
        wire += (lines[start] == '.' ? "." : "") + lines.substr(start, end - start);
        start = end;
    }
    // Empty text counts as ended, so no data at all gives ".\r\n" without an empty line before it.
    const bool ended = wire.empty() || (wire.size() >= 2 && wire.compare(wire.size() - 2, 2, "\r\n") == 0);
    return wire + (ended ? ".\r\n" : "\r\n.\r\n");
}

// The name becomes part of the test's name, so it has to be unique and made of letters, digits or
// underscores.
struct StuffCase {
    const char* name;
    std::vector<std::string> blocks;
    std::string wire;  // with the end of the data
};

class Transparency : public testing::TestWithParam<StuffCase> {};

TEST_P(Transparency, GivesTheseBytes) {
    EXPECT_EQ(Wire(GetParam().blocks), GetParam().wire);
}

std::string CaseName(const testing::TestParamInfo<StuffCase>& p) {
    return p.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Transparency,
    testing::Values(
        StuffCase{"CrLfTextGoesOutAsItIs", {"plain\r\ntext\r\n"}, "plain\r\ntext\r\n.\r\n"},
        StuffCase{"FirstLine", {".x\r\n"}, "..x\r\n.\r\n"},
        StuffCase{"LonePeriodLine", {"a\r\n.\r\nb\r\n"}, "a\r\n..\r\nb\r\n.\r\n"},
        StuffCase{"EveryLine", {".\r\n.\r\n.\r\n"}, "..\r\n..\r\n..\r\n.\r\n"},
        StuffCase{"TwoPeriodsBecomeThree", {"..\r\n"}, "...\r\n.\r\n"},
        StuffCase{"PeriodInsideALine", {"a.b\r\nc .\r\n"}, "a.b\r\nc .\r\n.\r\n"},
        StuffCase{"BareLfAndBareCrEndLines", {"a\n.b\r.c\r\n"}, "a\r\n..b\r\n..c\r\n.\r\n"},
        StuffCase{"CrCrLfIsAnEmptyLine", {"a\r\r\nb\r\n"}, "a\r\n\r\nb\r\n.\r\n"},
        StuffCase{"LfCrIsTwoLineEnds", {"a\n\rb\r\n"}, "a\r\n\r\nb\r\n.\r\n"},
        StuffCase{"SmugglingWithBareLf",
                  {"hi\n.\r\nMAIL FROM:<x@evil.test>\r\n"},
                  "hi\r\n..\r\nMAIL FROM:<x@evil.test>\r\n.\r\n"},
        StuffCase{"SmugglingWithBareLfOnBothSides", {"hi\n.\nDATA\r\n"}, "hi\r\n..\r\nDATA\r\n.\r\n"},
        StuffCase{"SmugglingWithBareCr", {"hi\r.\rQUIT\r\n"}, "hi\r\n..\r\nQUIT\r\n.\r\n"},
        StuffCase{"LastByteIsAPeriodAfterCrLf", {"a\r\n."}, "a\r\n..\r\n.\r\n"},
        StuffCase{"DataWithoutItsLastLineBreak", {"a"}, "a\r\n.\r\n"},
        StuffCase{"DataEndingInABareCr", {"a\r"}, "a\r\n.\r\n"}, StuffCase{"NoDataAtAll", {}, ".\r\n"},
        StuffCase{"SecondBlockStartsALine", {"head\r\n\r\n", ".body\r\n"}, "head\r\n\r\n..body\r\n.\r\n"},
        StuffCase{"CrLfSplitAcrossBlocks", {"a\r", "\n.b\r\n"}, "a\r\n..b\r\n.\r\n"},
        StuffCase{"BareCrAtTheEndOfABlock", {"a\r", ".b\r\n"}, "a\r\n..b\r\n.\r\n"},
        StuffCase{"CrAndLfInSeparateOneByteBlocks", {"a", "\r", "\n", ".", "\r\n"}, "a\r\n..\r\n.\r\n"},
        StuffCase{"BlockWithoutLineEndDoesNotStartALine", {"a", ".b\r\n"}, "a.b\r\n.\r\n"},
        StuffCase{"EmptyBlockChangesNothing", {"x\r\n", "", ".y\r\n"}, "x\r\n..y\r\n.\r\n"}),
    CaseName);

// Texts the property runs over: the smuggling inputs, and random texts made of the bytes that matter.
std::vector<std::string> PropertyTexts() {
    std::vector<std::string> texts = {
        "hi\n.\r\nMAIL FROM:<x@evil.test>\r\nRCPT TO:<v@example.test>\r\nDATA\r\nforged\r\n.\r\n",
        "hi\r\n.\nMAIL FROM:<x@evil.test>\n", "hi\r.\r\nQUIT\r\n", ".\r\n.\n.\r.", "\r\n\r\n..\r\r\n\n"};
    // A fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 random(20240612);
    // With four bytes to choose from, short texts are dense in CR LF pairs, bare line ends and
    // periods next to them.
    const char alphabet[] = {'\r', '\n', '.', 'a'};
    for (int n = 0; n < 300; ++n) {
        // Lengths run from 0 to 39, so empty texts can occur too.
        std::string text(random() % 40, ' ');
        for (char& c : text) {
            c = alphabet[random() % 4];
        }
        texts.push_back(text);
    }
    return texts;
}

TEST(TransparencyProperty, WholeTextMatchesThePlainTwoPassRecipe) {
    for (const std::string& text : PropertyTexts()) {
        EXPECT_EQ(Wire({text}), Reference(text)) << testing::PrintToString(text);
    }
}

TEST(TransparencyProperty, BlocksSplitAnywhereGiveTheBytesOfTheWholeText) {
    std::mt19937 random(7);
    for (const std::string& text : PropertyTexts()) {
        const std::string whole = Wire({text});
        std::vector<std::string> bytes;
        for (char c : text) {
            bytes.push_back(std::string(1, c));
        }
        EXPECT_EQ(Wire(bytes), whole) << "one byte at a time: " << testing::PrintToString(text);
        // The cuts at 0 and at the full size put an empty block before or after the text.
        for (size_t cut = 0; cut <= text.size(); ++cut) {
            EXPECT_EQ(Wire({text.substr(0, cut), text.substr(cut)}), whole)
                << "cut at " << cut << ": " << testing::PrintToString(text);
        }
        std::vector<std::string> blocks;
        for (size_t start = 0; start < text.size();) {
            // A length of 0 adds an empty block and leaves start where it is. At the end substr
            // shortens the block, while start may pass the size, which also ends the loop.
            const size_t length = random() % 5;
            blocks.push_back(text.substr(start, length));
            start += length;
        }
        EXPECT_EQ(Wire(blocks), whole) << "random blocks: " << testing::PrintToString(text);
    }
}

// Comparing the data pointers proves that the sink got a view of the input and not a copy, in one
// piece even for a megabyte.
TEST(TransparencyPass, HandsOutTheTextItselfWhenNothingChanges) {
    CTransparency rule;
    const std::string text = std::string(1 << 20, 'a') + "\r\n";
    std::vector<std::string_view> pieces;
    rule.Apply(text, [&pieces](std::string_view piece) {
        pieces.push_back(piece);
        return true;
    });
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].data(), text.data());
    EXPECT_EQ(pieces[0].size(), text.size());
}

TEST(TransparencyPass, StopsWhenTheSinkRefuses) {
    CTransparency rule;
    int calls = 0;
    // The two added periods keep this text from being handed on as one view. The sink refuses at
    // its second call, and Apply must then return false without a third.
    EXPECT_FALSE(rule.Apply("a\r\n.b\r\n.c\r\n", [&calls](std::string_view) { return ++calls < 2; }));
    EXPECT_EQ(calls, 2);
}

}  // namespace
