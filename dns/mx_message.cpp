#include "dns/mx_message.h"

#include <cstring>

#include "dns/dns_name.h"
#include "dns/dns_reader.h"

namespace {

// RFC 1035 section 4.1.1: the header's fields and flags.
constexpr int kHeaderLength = 12;
constexpr int kIdOffset = 0;
constexpr int kFlagsOffset = 2;
constexpr int kQuestionCountOffset = 4;
constexpr int kAnswerCountOffset = 6;
constexpr WORD kQueryFlags = 0x0100;  // QR 0, OPCODE 0, RD 1
constexpr WORD kResponseBit = 0x8000;
constexpr WORD kTruncatedBit = 0x0200;
constexpr WORD kRcodeMask = 0x000F;
constexpr WORD kRcodeNoError = 0;
constexpr WORD kRcodeNameError = 3;

constexpr WORD kTypeMx = 15;
constexpr WORD kClassIn = 1;
// TYPE, CLASS, TTL and RDLENGTH after an answer's owner name (RFC 1035 section 4.1.3).
constexpr int kAnswerFixedLength = 10;
constexpr int kRdlengthOffset = 8;

void PutWord(BYTE* at, WORD value) {
    at[0] = static_cast<BYTE>(value >> 8);
    at[1] = static_cast<BYTE>(value);
}

// RFC 5452 section 9.1: a response answers our query only with our ID and our question.
bool IsReplyTo(const CDnsReader& reply, const BYTE* query, int queryLength) {
    WORD id = 0;
    WORD flags = 0;
    WORD questions = 0;
    if (!reply.ReadWord(kIdOffset, &id) || !reply.ReadWord(kFlagsOffset, &flags) ||
        !reply.ReadWord(kQuestionCountOffset, &questions)) {
        return false;
    }
    const WORD queryId = static_cast<WORD>(query[kIdOffset] << 8 | query[kIdOffset + 1]);
    // QNAME, QTYPE and QCLASS as we sent them; only letters fold, so the type and class match exactly.
    return id == queryId && (flags & kResponseBit) != 0 && questions == 1 &&
           reply.EqualsIgnoringCase(kHeaderLength, query + kHeaderLength, queryLength - kHeaderLength);
}

}  // namespace

int BuildMxQuery(const char* domain, WORD id, BYTE* query) {
    std::memset(query, 0, kHeaderLength);
    PutWord(query + kIdOffset, id);
    PutWord(query + kFlagsOffset, kQueryFlags);
    PutWord(query + kQuestionCountOffset, 1);
    const int end = kHeaderLength + EncodeDnsName(domain, query + kHeaderLength) + 1;
    PutWord(query + end, kTypeMx);
    PutWord(query + end + 2, kClassIn);
    return end + 4;
}

MxReplyVerdict ReadMxReply(const BYTE* message, int length, const BYTE* query, int queryLength,
                           MxRecordArray& records) {
    const CDnsReader reply(message, length);
    if (!IsReplyTo(reply, query, queryLength)) {
        return MxReplyVerdict::kNotOurReply;
    }
    WORD flags = 0;
    reply.ReadWord(kFlagsOffset, &flags);
    if (flags & kTruncatedBit) {
        return MxReplyVerdict::kTruncated;
    }
    switch (flags & kRcodeMask) {
        case kRcodeNoError:
            return ParseMxReply(reply, records) ? MxReplyVerdict::kAnswered : MxReplyVerdict::kMalformed;
        case kRcodeNameError: {
            // RFC 2308 section 2.1: the name does not exist; answers can hold only the alias chain.
            MxRecordArray none;
            return ParseMxReply(reply, none) ? MxReplyVerdict::kNoSuchName : MxReplyVerdict::kMalformed;
        }
        default:
            return MxReplyVerdict::kServerError;
    }
}

int ParseMxReply(const CDnsReader& reply, MxRecordArray& records) {
    char text[kDnsNameTextCapacity + 1] = {};
    // 1.
    WORD questions = 0;
    WORD answers = 0;
    if (!reply.ReadWord(kQuestionCountOffset, &questions) || !reply.ReadWord(kAnswerCountOffset, &answers)) {
        return 0;
    }
    // 2. Every question's QTYPE and QCLASS must be there, though they are passed over.
    int at = kHeaderLength;
    for (int q = 0; q < questions; ++q) {
        const int nameLength = ExpandDnsName(reply, at, text, kDnsNameTextCapacity);
        if (nameLength < 0 || !reply.Contains(at + nameLength, 4)) {
            return 0;
        }
        at += nameLength + 4;
    }
    // 3.
    if (answers == 0) {
        return 1;
    }
    // 4. RFC 1035 section 4.1.3: each answer is walked by its RDLENGTH.
    for (int a = 0; a < answers; ++a) {
        const int ownerLength = ExpandDnsName(reply, at, text, kDnsNameTextCapacity);
        if (ownerLength < 0) {
            return 0;
        }
        at += ownerLength;
        WORD type = 0;
        WORD recordClass = 0;
        WORD dataLength = 0;
        if (!reply.Contains(at, kAnswerFixedLength) || !reply.ReadWord(at, &type) ||
            !reply.ReadWord(at + 2, &recordClass) || !reply.ReadWord(at + kRdlengthOffset, &dataLength)) {
            return 0;
        }
        at += kAnswerFixedLength;
        if (!reply.Contains(at, dataLength)) {
            return 0;
        }
        const int next = at + dataLength;
        if (type == kTypeMx && recordClass == kClassIn) {
            // RFC 1035 section 3.3.9: PREFERENCE, then EXCHANGE, and nothing else in the data.
            WORD preference = 0;
            if (!reply.ReadWord(at, &preference)) {
                return 0;
            }
            const int exchangeLength = ExpandDnsName(reply, at + 2, text, kDnsNameTextCapacity);
            if (exchangeLength < 0 || 2 + exchangeLength != dataLength) {
                return 0;
            }
            MxRecord record;
            std::strncpy(record.exchange, text, sizeof record.exchange);  // zero to the end
            record.preference = preference;
            records.Add(record);
        }
        at = next;
    }
    // 5.
    return 1;
}
