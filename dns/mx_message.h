// The MX query message and the reading of its reply: bytes only, no sockets.
#pragma once

#include "dns/mx_record.h"
#include "platform/wintypes.h"

class CDnsReader;

// The query buffer, and the reply buffer of a datagram; a reply over TCP has a buffer of its own.
inline constexpr int kDnsMessageBufferSize = 2048;

// Builds the standard query (recursion desired) for the MX records of domain at query, which must
// hold 18 + strlen(domain) bytes; returns that length.
int BuildMxQuery(const char* domain, WORD id, BYTE* query);

enum class MxReplyVerdict {
    kNotOurReply,  // not a response, another ID, or another question
    kTruncated,    // TC set: the whole answer must be asked for over TCP
    kServerError,  // an RCODE other than no error and no such name
    kMalformed,    // does not parse to its end; records parsed before stay appended
    kNoSuchName,   // RCODE 3: parsed, and nothing appended
    kAnswered,     // RCODE 0: parsed, one record appended per MX answer
};

// Reads a received message as the reply to query: matches it, checks TC and RCODE, then parses it.
// With rcode non-null, a reply to the query leaves its RCODE there.
MxReplyVerdict ReadMxReply(const BYTE* message, int length, const BYTE* query, int queryLength,
                           MxRecordArray& records, int* rcode = nullptr);

// Parses a message's questions and answers, appending one record per MX answer of class IN whose
// owner is the first question's name or the alias its CNAME answers lead to, and whose exchange holds
// no escaped byte; other answers are passed over. 1 when it parses to its end, else 0 with the records
// before the fault kept.
int ParseMxReply(const CDnsReader& reply, MxRecordArray& records);
