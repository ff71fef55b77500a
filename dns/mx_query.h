// One MX query to one DNS server over UDP, asked again over TCP when the reply is truncated.
#pragma once

#include "dns/mx_record.h"

// Asks dnsServer (a dotted IPv4 address or a host name) on port 53 for the MX records of domain and
// appends one record per MX answer. 1 when a reply came within 5 seconds and parsed to its end (also
// with no answers, or for a name that does not exist); 0 on any failure, records appended before it kept.
int QueryMxRecords(const char* domain, const char* dnsServer, MxRecordArray& records);
