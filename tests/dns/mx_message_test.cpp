// The query message and the reading of replies, without sockets.
#include <string>

#include <gtest/gtest.h>

#include "dns/dns.h"
#include "dns/dns_reader.h"
#include "tests/dns/support/dns_message_builder.h"

namespace {

DnsBytes Query(const char* domain, WORD id) {
    BYTE query[kDnsMessageBufferSize] = {};
    const int length = BuildMxQuery(domain, id, query);
    return DnsBytes(query, query + length);
}

MxReplyVerdict Read(const DnsBytes& reply, const DnsBytes& query, MxRecordArray& records) {
    return ReadMxReply(reply.data(), static_cast<int>(reply.size()), query.data(),
                       static_cast<int>(query.size()), records);
}

TEST(BuildMxQuery, IsTheTwentyTwoBytesForAbC) {
    EXPECT_EQ(Query("ab.c", 0xDEAD),
              DnsBytes({0xDE, 0xAD, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
                        0x00, 0x02, 'a',  'b',  0x01, 'c',  0x00, 0x00, 0x0F, 0x00, 0x01}));
}

TEST(BuildMxQuery, IsEighteenBytesMoreThanTheDomainText) {
    for (const std::string& domain : {std::string("a"), std::string("kestrano.test"),
                                      std::string(63, 'x') + "." + std::string(63, 'y')}) {
        EXPECT_EQ(Query(domain.c_str(), 1).size(), 18 + domain.size()) << domain;
    }
}

// Every prefix of a valid reply that stops before its answers end must fail, and read nothing past it.
TEST(ReadMxReply, EveryCutOfAValidReplyFails) {
    const DnsBytes query = Query("ab.c", 0x1234);
    CDnsMessageBuilder reply;
    reply.Header(0x1234, CDnsMessageBuilder::kAnswerFlags, 1, 3).Question("ab.c");
    reply.Pointer(12).Record(CDnsMessageBuilder::kCname).Labels("alias").Pointer(12).EndData();
    reply.MxAnswerUnderQuestion(10, "mx1").MxAnswerUnderQuestion(20, "mx2");
    const DnsBytes& whole = reply.Build();
    MxRecordArray records;
    ASSERT_EQ(Read(whole, query, records), MxReplyVerdict::kAnswered);
    ASSERT_EQ(records.GetCount(), 2);
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        const DnsBytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
        MxRecordArray some;
        const MxReplyVerdict verdict = Read(part, query, some);
        EXPECT_TRUE(verdict == MxReplyVerdict::kNotOurReply || verdict == MxReplyVerdict::kMalformed) << cut;
        EXPECT_LT(some.GetCount(), 2) << cut;
    }
}

// A truncated reply is not parsed: its partial answers must not become records.
TEST(ReadMxReply, TruncatedReplyAppendsNothing) {
    const DnsBytes query = Query("ab.c", 7);
    MxRecordArray records;
    EXPECT_EQ(Read(MxReplyUnderQuestion(7, "ab.c", {{10, "mx1"}},
                                        CDnsMessageBuilder::kAnswerFlags | CDnsMessageBuilder::kTruncated),
                   query, records),
              MxReplyVerdict::kTruncated);
    EXPECT_EQ(records.GetCount(), 0);
}

// RFC 2308: NXDOMAIN after an alias; the alias's answer is parsed, nothing appended.
TEST(ReadMxReply, NoSuchNameAppendsNothing) {
    const DnsBytes query = Query("ab.c", 7);
    CDnsMessageBuilder reply;
    reply.Header(7, 0x8183, 1, 1).Question("ab.c");
    reply.Pointer(12).Record(CDnsMessageBuilder::kCname).Labels("gone").Pointer(12).EndData();
    MxRecordArray records;
    EXPECT_EQ(Read(reply.Build(), query, records), MxReplyVerdict::kNoSuchName);
    EXPECT_EQ(records.GetCount(), 0);
    // ... and a malformed one still fails.
    DnsBytes cut = reply.Build();
    cut.pop_back();
    EXPECT_EQ(Read(cut, query, records), MxReplyVerdict::kMalformed);
}

// Without the matching that ReadMxReply adds, the parse walks any number of questions.
TEST(ParseMxReply, WalksEveryQuestion) {
    CDnsMessageBuilder reply;
    reply.Header(1, 0x8180, 2, 1).Question("ab.c").Question("x.y");
    reply.Pointer(12).Record(CDnsMessageBuilder::kMx).Word(5).Pointer(22).EndData();
    const DnsBytes& bytes = reply.Build();
    MxRecordArray records;
    ASSERT_EQ(ParseMxReply(CDnsReader(bytes.data(), static_cast<int>(bytes.size())), records), 1);
    ASSERT_EQ(records.GetCount(), 1);
    EXPECT_STREQ(records[0].exchange, "x.y");
    EXPECT_EQ(records[0].preference, 5);
}

}  // namespace
