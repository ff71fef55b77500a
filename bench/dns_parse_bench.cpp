// Reading a reply of 10 MX answers with compressed names, as QueryMxRecords reads one: matched to its
// query, then parsed into records. Target: 1,000,000 replies per second on one core. Beside it, a TCP
// reply of 120 answers whose exchanges are names of 253 characters written out in full: the cost per
// answer should stay that of the short reply's, give or take the longer names.
#include <benchmark/benchmark.h>

#include <string>

#include "dns/dns.h"
#include "tests/dns/support/dns_message_builder.h"

namespace {

// One reply read into records per iteration, matched to its query as QueryMxRecords matches it.
void ReadEachIteration(benchmark::State& state, const DnsBytes& bytes, const BYTE* query, int queryLength) {
    MxRecordArray records;
    for (auto _ : state) {
        records.RemoveAll();
        const MxReplyVerdict verdict =
            ReadMxReply(bytes.data(), static_cast<int>(bytes.size()), query, queryLength, records);
        benchmark::DoNotOptimize(verdict);
        benchmark::DoNotOptimize(records.GetAt(records.GetUpperBound()).exchange[0]);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["reply_bytes"] = static_cast<double>(bytes.size());
}

void ReadReplyOfTenMxAnswers(benchmark::State& state) {
    const char* domain = "kestrano.test";
    BYTE query[kDnsMessageBufferSize] = {};
    const int queryLength = BuildMxQuery(domain, 0x4B53, query);
    CDnsMessageBuilder reply;
    reply.Header(0x4B53, CDnsMessageBuilder::kAnswerFlags, 1, 10).Question(domain);
    for (int i = 0; i < 10; ++i) {
        reply.MxAnswerUnderQuestion(static_cast<WORD>(10 * (i + 1)), "mx" + std::to_string(i));
    }
    ReadEachIteration(state, reply.Build(), query, queryLength);
}
BENCHMARK(ReadReplyOfTenMxAnswers);

void ReadTcpReplyOf120LongestExchanges(benchmark::State& state) {
    const char* domain = "kestrano.test";
    BYTE query[kDnsMessageBufferSize] = {};
    const int queryLength = BuildMxQuery(domain, 0x4B53, query);
    const std::string labels = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c');
    CDnsMessageBuilder reply;
    reply.Header(0x4B53, CDnsMessageBuilder::kAnswerFlags, 1, 120).Question(domain);
    for (int i = 0; i < 120; ++i) {
        const std::string last = std::string(56 - std::to_string(i).size(), 'e') + std::to_string(i);
        reply.Pointer(12)
            .Record(CDnsMessageBuilder::kMx)
            .Word(static_cast<WORD>(i))
            .Name(labels + "." + last);
        reply.EndData();
    }
    ReadEachIteration(state, reply.Build(), query, queryLength);
}
BENCHMARK(ReadTcpReplyOf120LongestExchanges);

}  // namespace
