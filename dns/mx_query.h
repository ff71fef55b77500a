// One MX query to one DNS server over UDP, asked again over TCP when the reply is truncated.
#pragma once

#include "dns/mx_record.h"

// The time limit of a query's one wait, in milliseconds: 5 s for the reply, which a TCP retry shares.
struct DnsTimeLimits {
    int reply = 5 * 1000;
};
inline constexpr DnsTimeLimits kDnsTimeLimits{};

// Asks dnsServer (a dotted IPv4 address, an IPv6 address with "%zone" when link-local, or a host name
// looked up for IPv4) on port 53 for the MX records of domain and
// appends one record per MX answer. 1 when a reply came within 5 seconds and parsed to its end (also
// with no answers, or for a name that does not exist); 0 on any failure, records appended before it kept.
int QueryMxRecords(const char* domain, const char* dnsServer, MxRecordArray& records);

// How one query ended, for those who show why (the command line); the Send command needs only 1 or 0.
enum class MxQueryEnd {
    kAnswered,       // the reply parsed to its end
    kNoSuchName,     // RCODE 3: the domain does not exist
    kBadDomain,      // not a well-formed domain name: nothing was sent
    kUnknownServer,  // the server text is no address and no name that resolves: nothing was sent
    kNotSent,        // no socket, or the datagram could not be sent
    kSilent,         // no reply within the wait
    kForeignSource,  // no reply in the wait; the last datagram dropped was from another address or port
    kNotOurReply,    // no reply in the wait; the last datagram dropped had another ID or question, or QR 0
    kServerError,    // an RCODE other than 0 and 3
    kMalformed,      // the reply does not parse to its end
    kTcpFailed,      // truncated, and no whole reply came over TCP in the rest of the wait
    kCancelled,      // the calling thread's cancel token ended the wait, or was cancelled before it
};

struct MxQueryOutcome {
    MxQueryEnd end = MxQueryEnd::kNotSent;
    int rcode = -1;        // of the reply that was read, -1 when none was
    bool overTcp = false;  // the reply read was the TCP one
};

// QueryMxRecords, telling in outcome (when not null) how the query ended. A test may shorten limits;
// nothing else changes them.
int QueryMxRecords(const char* domain, const char* dnsServer, MxRecordArray& records, MxQueryOutcome* outcome,
                   const DnsTimeLimits& limits = kDnsTimeLimits);

// A short English phrase for the way a query ended ("no reply within 5 seconds", "RCODE 2 (SERVFAIL)").
const char* DescribeMxQueryEnd(MxQueryEnd end);
// The mnemonic of an RCODE (RFC 1035 section 4.1.1, RFC 6895 section 2.3), "" for one without.
const char* RcodeName(int rcode);
