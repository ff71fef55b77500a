// Query IDs: fresh from the operating system's random source for every query (RFC 5452 section 9.2),
// unless a test fixes them through the source below.
#pragma once

#include "platform/wintypes.h"

// Writes one ID into *id; FALSE when none could be had.
using DnsQueryIdSource = BOOL (*)(WORD* id);

// Replaces the source (null restores the random source); returns the one in force before.
DnsQueryIdSource SetDnsQueryIdSource(DnsQueryIdSource source);

// The ID for the next query, from the source in force.
BOOL NewDnsQueryId(WORD* id);
