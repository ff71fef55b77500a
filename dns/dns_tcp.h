// DNS over TCP (RFC 1035 section 4.2.2, RFC 7766): each message with its two-byte length in front.
#pragma once

#include <chrono>

#include "dns/dns_server_address.h"
#include "platform/winsock.h"
#include "platform/wintypes.h"

// The longest message a two-byte length can announce: the size of the buffer for a reply over TCP.
inline constexpr int kDnsTcpMessageMaxLength = 65535;

// Asks server (its address and port) the query over a connection of its own and reads the reply into
// reply, which holds capacity bytes, before deadline. The reply's length, or -1 when the connection
// fails, the peer closes or the deadline passes first, or the reply is longer than capacity (then
// nothing of it is read).
int AskDnsOverTcp(const CDnsServerAddress& server, const BYTE* query, int queryLength,
                  std::chrono::steady_clock::time_point deadline, BYTE* reply, int capacity);
