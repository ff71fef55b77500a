#include "dns/resolve_mx.h"

#include <chrono>

#include "netinfo/netinfo.h"

namespace {

// One query of the lookup; its result.
int AskServer(const char* domain, const CNetAdapterInfo& adapter, const CString& server,
              MxRecordArray& records, IMxLookupTrace* trace, const DnsTimeLimits& limits) {
    MxLookupStep step;
    const int before = records.GetSize();
    const auto start = std::chrono::steady_clock::now();
    const int result = QueryMxRecords(domain, server, records, &step.outcome, limits);
    if (trace) {
        step.adapter = adapter.GetAdapterName();
        step.server = server;
        step.recordsAppended = records.GetSize() - before;
        step.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        trace->OnServerAsked(step);
    }
    return result;
}

}  // namespace

int ResolveMxRecords(const char* domain, MxRecordArray& records) {
    return ResolveMxRecords(domain, records, nullptr);
}

int ResolveMxRecords(const char* domain, MxRecordArray& records, IMxLookupTrace* trace,
                     const DnsTimeLimits& limits) {
    // A list of its own, read now: every lookup sees the adapters and DNS servers as they are.
    CNetAdapterList adapters;
    adapters.Refresh();
    const int count = adapters.GetCount();
    if (count <= 0) {
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        const CNetAdapterInfo* adapter = adapters.GetAt(i);
        if (!adapter) {
            continue;
        }
        // Both families: with no IPv6 server these are GetDnsServer's, in its order.
        const int servers = adapter->GetLookupDnsServerCount();
        for (int j = 0; j < servers; ++j) {
            const CString server = adapter->GetLookupDnsServer(j);
            // Not emptied between servers: what a failed query appended stays, and so may stand twice.
            if (AskServer(domain, *adapter, server, records, trace, limits)) {
                return 1;
            }
        }
    }
    return 0;
}
