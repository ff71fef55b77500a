// CNetAdapterList::Refresh over the links of the network namespace it runs in; started with
// `ip netns exec` by netinfo_refresh.sh, which builds namespaces of 1, 64 and 256 veth links.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "netinfo/netinfo.h"
#include "platform/linux/kernel/netlink_reader.h"

static void BM_Refresh(benchmark::State& state) {
    CNetAdapterList list;
    for (auto _ : state) {
        benchmark::DoNotOptimize(list.Refresh());
    }
    state.counters["adapters"] = list.GetCount();
    state.counters["per_adapter_us"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * list.GetCount(),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Refresh)->Unit(benchmark::kMillisecond);

// The reads one refresh makes, one by one, to show which of them dominates.
static void BM_GetAdaptersInfoSizing(benchmark::State& state) {
    for (auto _ : state) {
        ULONG size = 0;
        benchmark::DoNotOptimize(GetAdaptersInfo(nullptr, &size));
    }
}
BENCHMARK(BM_GetAdaptersInfoSizing)->Unit(benchmark::kMillisecond);

static void BM_GetAdaptersInfo(benchmark::State& state) {
    ULONG size = 0;
    GetAdaptersInfo(nullptr, &size);
    std::vector<unsigned char> buffer(size * 2);
    for (auto _ : state) {
        size = static_cast<ULONG>(buffer.size());
        benchmark::DoNotOptimize(GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()), &size));
    }
}
BENCHMARK(BM_GetAdaptersInfo)->Unit(benchmark::kMillisecond);

static void BM_GetPerAdapterInfo(benchmark::State& state) {
    for (auto _ : state) {
        ULONG size = 0;
        benchmark::DoNotOptimize(GetPerAdapterInfo(1, nullptr, &size));
    }
}
BENCHMARK(BM_GetPerAdapterInfo)->Unit(benchmark::kMicrosecond);

static void BM_GetAdaptersAddresses(benchmark::State& state) {
    for (auto _ : state) {
        ULONG size = 0;
        GetAdaptersAddresses(0, GAA_FLAG_INCLUDE_PREFIX, nullptr, nullptr, &size);
        benchmark::DoNotOptimize(size);
    }
}
BENCHMARK(BM_GetAdaptersAddresses)->Unit(benchmark::kMicrosecond);

// The read of one link that a release or renewal repeats every 50 ms while it waits on the client: the
// link of the highest index, with its addresses and default routes.
static void BM_ReadLink(benchmark::State& state) {
    std::vector<linuxnet::LinkSnapshot> links;
    std::string error;
    if (!linuxnet::ReadLinks(linuxnet::LinkDetail::LinksOnly, &links, &error) || links.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::optional<linuxnet::LinkSnapshot> link;
    for (auto _ : state) {
        benchmark::DoNotOptimize(linuxnet::ReadLink(links.back().index, &link, &error));
    }
}
BENCHMARK(BM_ReadLink)->Unit(benchmark::kMicrosecond);
