// The MX lookup over the DNS servers that the computer's adapters use: no server is configured here.
#pragma once

#include "dns/mx_query.h"
#include "dns/mx_record.h"
#include "platform/cstring.h"

// Asks each adapter's DNS servers in turn, adapters in list order and each adapter's servers in order,
// with one MX query each, until one reply parses: then 1, with records holding what every query
// appended (also records of replies that failed part-way). 0 when no server answered, no adapter has a
// DNS server, or there is no adapter at all.
int ResolveMxRecords(const char* domain, MxRecordArray& records);

// One query of a lookup, as it ended: for those who show the lookup's course.
struct MxLookupStep {
    CString adapter;  // the adapter's name
    CString server;   // the DNS server asked
    MxQueryOutcome outcome;
    int recordsAppended = 0;
    double seconds = 0;
};

class IMxLookupTrace {
  public:
    virtual ~IMxLookupTrace() = default;
    virtual void OnServerAsked(const MxLookupStep& step) = 0;
};

// ResolveMxRecords, telling trace (when not null) of every query as it ends; each query waits as limits
// say, which a test may shorten and nothing else changes.
int ResolveMxRecords(const char* domain, MxRecordArray& records, IMxLookupTrace* trace,
                     const DnsTimeLimits& limits = kDnsTimeLimits);
