// libFuzzer target: any bytes as a received DNS message (a datagram, or a reply over TCP), read as
// QueryMxRecords reads a reply, parsed as a reply whatever its header says, and expanded as a name at
// every position.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dns/dns.h"
#include "dns/dns_reader.h"

namespace {

// A broken invariant crashes, so the fuzzer reports it.
void Require(bool holds) {
    if (!holds) {
        __builtin_trap();
    }
}

// Each exchange is a name of at most 253 characters without an escaped byte, zero to the end of its array.
void CheckRecords(const MxRecordArray& records) {
    for (const MxRecord& record : records) {
        const size_t length = strnlen(record.exchange, sizeof record.exchange);
        Require(length <= kMaxDnsNameLength - 2);
        Require(!HoldsEscapedByte(record.exchange));
        for (size_t i = length; i < sizeof record.exchange; ++i) {
            Require(record.exchange[i] == '\0');
        }
        Require(record.preference >= 0 && record.preference <= 0xFFFF);
    }
}

// As the reply to a query for the message's own question and ID, so that the matching lets it in.
void ReadAsTheReplyToItsQuestion(const uint8_t* data, int size, const CDnsReader& message) {
    char question[kDnsNameTextBufferSize] = {};
    WORD id = 0;
    if (!message.ReadWord(0, &id) || ExpandDnsName(message, 12, question, kDnsNameTextCapacity) < 0) {
        return;
    }
    const int domainLength = CheckDomainText(question);
    if (domainLength < 0) {
        return;
    }
    question[domainLength] = '\0';
    BYTE query[kDnsMessageBufferSize] = {};
    const int queryLength = BuildMxQuery(question, id, query);
    MxRecordArray records;
    ReadMxReply(data, size, query, queryLength, records);
    CheckRecords(records);
}

void ExpandEverywhere(const uint8_t* data, int size) {
    char text[kDnsNameTextBufferSize];
    const int positions = size < 512 ? size : 512;  // keeps each run short; names start early in messages
    for (int at = 0; at < positions; ++at) {
        for (const int capacity : {kDnsNameTextCapacity, 8, 1}) {
            const int occupied = ExpandDnsName(data, data + size, data + at, text, capacity);
            if (occupied >= 0) {
                Require(occupied <= size - at);
                // A name of 255 octets whose every label byte is escaped to four characters: 1003.
                Require(strnlen(text, static_cast<size_t>(capacity)) < static_cast<size_t>(capacity));
                Require(strlen(text) <= 4 * (kMaxDnsNameLength - 5) + 3);
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > static_cast<size_t>(kDnsTcpMessageMaxLength)) {
        return 0;  // no reply longer than a TCP reply's two-byte length can say is ever read
    }
    const int length = static_cast<int>(size);
    const CDnsReader message(data, length);
    ReadAsTheReplyToItsQuestion(data, length, message);
    MxRecordArray records;
    ParseMxReply(message, records);
    CheckRecords(records);
    ExpandEverywhere(data, length);
    return 0;
}
