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

constexpr WORD kTypeCname = 5;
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

// RFC 4343: names compare without the case of ASCII letters.
bool SameName(const char* a, const char* b) {
    if (std::strcmp(a, b) == 0) {
        return true;  // as servers mostly write it: in the letters of the question
    }
    for (;; ++a, ++b) {
        if (FoldDnsCase(static_cast<BYTE>(*a)) != FoldDnsCase(static_cast<BYTE>(*b))) {
            return false;
        }
        if (*a == '\0') {
            return true;
        }
    }
}

// RFC 1034 section 3.6.2: the names whose records answer the query are the name asked for and the
// aliases its CNAME records lead to, in the order of the answer section.
class CAnswerOwners {
  public:
    void SetQueried(const char* name) {
        std::strcpy(m_queried, name);
        m_hasQueried = true;
    }
    bool Holds(const char* owner) const {
        return (m_hasQueried && SameName(owner, m_queried)) || (m_hasAlias && SameName(owner, m_alias));
    }
    void FollowAlias(const char* target) {
        std::strcpy(m_alias, target);
        m_hasAlias = true;
    }

  private:
    char m_queried[kDnsNameTextBufferSize];
    char m_alias[kDnsNameTextBufferSize];  // the end of the alias chain so far
    bool m_hasQueried = false;
    bool m_hasAlias = false;
};

// Every question's QTYPE and QCLASS must be there, though they are passed over. The first question's
// name is the name asked for: ReadMxReply has matched it to ours.
bool PassQuestions(const CDnsReader& reply, int questions, int* at, CAnswerOwners& owners) {
    char name[kDnsNameTextBufferSize];
    for (int q = 0; q < questions; ++q) {
        const int nameLength = ExpandDnsName(reply, *at, name, kDnsNameTextCapacity);
        if (nameLength < 0 || !reply.Contains(*at + nameLength, 4)) {
            return false;
        }
        if (q == 0) {
            owners.SetQueried(name);
        }
        *at += nameLength + 4;
    }
    return true;
}

// RFC 1035 section 3.3.9: PREFERENCE, then EXCHANGE, and nothing else in the data. Only an answer of
// ours becomes a record, and only when its exchange can be a host name.
bool ReadMxData(const CDnsReader& reply, int data, int dataLength, bool ours, MxRecordArray& records) {
    WORD preference = 0;
    char exchange[kDnsNameTextBufferSize];
    if (!reply.ReadWord(data, &preference)) {
        return false;
    }
    const int exchangeLength = ExpandDnsName(reply, data + 2, exchange, kDnsNameTextCapacity);
    if (exchangeLength < 0 || 2 + exchangeLength != dataLength) {
        return false;
    }
    if (ours && !HoldsEscapedByte(exchange)) {
        MxRecord record;
        std::strncpy(record.exchange, exchange, sizeof record.exchange);  // zero to the end
        record.preference = preference;
        records.Add(record);
    }
    return true;
}

// RFC 1035 section 3.3.1: the data is the alias's target, one name.
bool ReadCnameData(const CDnsReader& reply, int data, int dataLength, CAnswerOwners& owners) {
    char target[kDnsNameTextBufferSize];
    if (ExpandDnsName(reply, data, target, kDnsNameTextCapacity) != dataLength) {
        return false;
    }
    owners.FollowAlias(target);
    return true;
}

// One answer, walked by its RDLENGTH (RFC 1035 section 4.1.3). False when it does not parse.
bool ReadAnswer(const CDnsReader& reply, int* at, CAnswerOwners& owners, MxRecordArray& records) {
    char owner[kDnsNameTextBufferSize];
    const int ownerLength = ExpandDnsName(reply, *at, owner, kDnsNameTextCapacity);
    if (ownerLength < 0) {
        return false;
    }
    const int fixed = *at + ownerLength;
    WORD type = 0;
    WORD recordClass = 0;
    WORD dataLength = 0;
    if (!reply.ReadWord(fixed, &type) || !reply.ReadWord(fixed + 2, &recordClass) ||
        !reply.ReadWord(fixed + kRdlengthOffset, &dataLength)) {
        return false;
    }
    const int data = fixed + kAnswerFixedLength;
    if (!reply.Contains(data, dataLength)) {
        return false;
    }
    *at = data + dataLength;
    if (recordClass != kClassIn) {
        return true;
    }
    const bool ours = owners.Holds(owner);
    if (type == kTypeMx) {
        return ReadMxData(reply, data, dataLength, ours, records);
    }
    if (type == kTypeCname && ours) {
        return ReadCnameData(reply, data, dataLength, owners);
    }
    return true;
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
                           MxRecordArray& records, int* rcode) {
    const CDnsReader reply(message, length);
    if (!IsReplyTo(reply, query, queryLength)) {
        return MxReplyVerdict::kNotOurReply;
    }
    WORD flags = 0;
    reply.ReadWord(kFlagsOffset, &flags);
    if (rcode) {
        *rcode = flags & kRcodeMask;
    }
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
    WORD questions = 0;
    WORD answers = 0;
    if (!reply.ReadWord(kQuestionCountOffset, &questions) || !reply.ReadWord(kAnswerCountOffset, &answers)) {
        return 0;
    }
    CAnswerOwners owners;
    int at = kHeaderLength;
    if (!PassQuestions(reply, questions, &at, owners)) {
        return 0;
    }
    for (int a = 0; a < answers; ++a) {
        if (!ReadAnswer(reply, &at, owners, records)) {
            return 0;
        }
    }
    return 1;
}
