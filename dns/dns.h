// MX resolution: the DNS MX query of our own making, name encoding and expansion, and the lookup over
// the DNS servers of the computer's adapters.
#pragma once

#include "dns/dns_name.h"    // EncodeDnsName, ExpandDnsName, HoldsEscapedByte, CheckDomainText
#include "dns/dns_tcp.h"     // AskDnsOverTcp: one query and its reply over TCP
#include "dns/idna.h"        // DomainToAscii, DomainToUnicode, EnvelopeAddress: international names
#include "dns/mx_message.h"  // BuildMxQuery, ReadMxReply, ParseMxReply: the messages, without sockets
#include "dns/mx_query.h"    // QueryMxRecords, and DnsTimeLimits: its wait, which tests shorten
#include "dns/mx_record.h"   // MxRecord, MxRecordArray
#include "dns/query_id.h"    // NewDnsQueryId, and SetDnsQueryIdSource for tests
#include "dns/resolve_mx.h"  // ResolveMxRecords: the lookup over the adapters' DNS servers
