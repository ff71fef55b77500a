/*
 * Feeds CSmtpReplyBuffer server bytes in chosen segments and checks which whole replies come out
 * and which bytes stay behind. Each case is a row of the table, run by one test body.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mail/smtpreply.h"

namespace {

struct ReplyCase {
    const char* name;
    std::vector<std::string> segments;  // as they arrive
    std::vector<std::string> replies;   // the whole replies cut from them, in order
    std::string left;                   // bytes still held afterwards
};

class ReplyBuffer : public testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyBuffer, CutsWholeRepliesHoweverTheyAreSegmented) {
    CSmtpReplyBuffer buffer;
    std::vector<std::string> replies;
    for (const std::string& segment : GetParam().segments) {
        buffer.Append(segment.data(), static_cast<int>(segment.size()));
        // Drained after each segment, since one segment may complete several replies. In
        // MultiLineInSegments nothing comes out until the third segment turns the held "22" into
        // "220 c", and then all three lines come as one reply.
        for (int length; (length = buffer.CompleteReplyLength()) > 0;) {
            replies.push_back(buffer.Take(length).str());
        }
    }
    EXPECT_EQ(replies, GetParam().replies);
    // Taking everything still held shows that incomplete input, such as "250 ea", is kept and not
    // dropped or passed on as a reply.
    EXPECT_EQ(buffer.Take(buffer.GetLength()).str(), GetParam().left);
}

std::string CaseName(const testing::TestParamInfo<ReplyCase>& p) {
    return p.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyBuffer,
    testing::Values(
        ReplyCase{"OneLine", {"250 ok\r\n"}, {"250 ok\r\n"}, ""},
        ReplyCase{"CodeAlone", {"250\r\n"}, {"250\r\n"}, ""},
        ReplyCase{"SplitMidCode", {"25", "0 ok\r\n"}, {"250 ok\r\n"}, ""},
        ReplyCase{"SplitBetweenCrAndLf", {"250 ok\r", "\n"}, {"250 ok\r\n"}, ""},
        ReplyCase{"MultiLineInSegments",
                  {"220-a\r\n", "220-b\r\n22", "0 c\r\n"},
                  {"220-a\r\n220-b\r\n220 c\r\n"},
                  ""},
        ReplyCase{"ContinuationAloneIsIncomplete", {"250-a\r\n250-b\r\n"}, {}, "250-a\r\n250-b\r\n"},
        ReplyCase{"TwoRepliesInOneSegment", {"220 hi\r\n250 ok\r\n"}, {"220 hi\r\n", "250 ok\r\n"}, ""},
        ReplyCase{"BytesAfterAReplyAreKept", {"354 go\r\n250 ea"}, {"354 go\r\n"}, "250 ea"},
        ReplyCase{"BareLf", {"250-a\n250 b\n"}, {"250-a\n250 b\n"}, ""},
        ReplyCase{"MalformedLineEndsTheReply", {"hello there\r\n"}, {"hello there\r\n"}, ""},
        ReplyCase{"HyphenAfterFewerThanThreeDigitsEndsTheReply", {"25-x\r\n"}, {"25-x\r\n"}, ""}),
    CaseName);

}  // namespace
