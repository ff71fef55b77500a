#include "dns/resolve_mx.h"

#include "dns/mx_query.h"
#include "netinfo/netinfo.h"

int ResolveMxRecords(const char* domain, MxRecordArray& records) {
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
        const int servers = adapter->GetDnsServerCount();
        for (int j = 0; j < servers; ++j) {
            const CString server = adapter->GetDnsServer(j);
            // Not emptied between servers: what a failed query appended stays, and so may stand twice.
            if (QueryMxRecords(domain, server, records)) {
                return 1;
            }
        }
    }
    return 0;
}
