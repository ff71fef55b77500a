// One MX query to dnsmasq on a loopback address, in-process time from send to parsed records, beside
// a bare UDP round trip of the same query to the same server. Run inside the private namespace:
//   bash tools/private-netns.sh build/bench/dns_query_bench
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "dns/dns.h"
#include "tests/dns/support/dnsmasq_server.h"
#include "tests/dns/support/loopback_port53.h"
#include "tests/dns/support/raw_dns_client.h"

namespace {

const char* kDomain = "kestrano.test";

// dnsmasq serving three MX records, started once for all benchmarks; null when it cannot run here.
CDnsmasqServer* Dnsmasq(benchmark::State& state) {
    static std::unique_ptr<CDnsmasqServer> server;
    static std::string failure;
    if (!InPrivateNetworkNamespace()) {
        state.SkipWithError("starts dnsmasq on port 53: run inside tools/private-netns.sh");
        return nullptr;
    }
    if (!server) {
        server = std::make_unique<CDnsmasqServer>();
        failure = server->Start({"--mx-host=kestrano.test,mx1.kestrano.test,10",
                                 "--mx-host=kestrano.test,mx2.kestrano.test,20",
                                 "--mx-host=kestrano.test,mx3.kestrano.test,30"});
    }
    if (!failure.empty()) {
        state.SkipWithError(failure.c_str());
        return nullptr;
    }
    return server.get();
}

void QueryMxRecordsOfDnsmasq(benchmark::State& state) {
    CDnsmasqServer* dnsmasq = Dnsmasq(state);
    if (!dnsmasq) {
        return;
    }
    MxRecordArray records;
    for (auto _ : state) {
        records.RemoveAll();
        if (QueryMxRecords(kDomain, dnsmasq->Address().c_str(), records) != 1 || records.GetCount() != 3) {
            state.SkipWithError("the query did not give the three records");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(QueryMxRecordsOfDnsmasq)->UseRealTime();

void RawUdpRoundTripToDnsmasq(benchmark::State& state) {
    CDnsmasqServer* dnsmasq = Dnsmasq(state);
    if (!dnsmasq) {
        return;
    }
    BYTE query[kDnsMessageBufferSize] = {};
    const DnsBytes message(query, query + BuildMxQuery(kDomain, 0x4B53, query));
    CRawDnsClient client(dnsmasq->Address());
    for (auto _ : state) {
        if (client.OverUdp(message).empty()) {
            state.SkipWithError("dnsmasq did not answer");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(RawUdpRoundTripToDnsmasq)->UseRealTime();

}  // namespace
