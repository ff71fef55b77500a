// The MX lookup over the DNS servers that the computer's adapters use: no server is configured here.
#pragma once

#include "dns/mx_record.h"

// Asks each adapter's DNS servers in turn, adapters in list order and each adapter's servers in order,
// with one MX query each, until one reply parses: then 1, with records holding what every query
// appended (also records of replies that failed part-way). 0 when no server answered, no adapter has a
// DNS server, or there is no adapter at all.
int ResolveMxRecords(const char* domain, MxRecordArray& records);
