// The Message-ID field (RFC 5322 section 3.6.4): one identifier per message, unique by its time and
// 64 random bits, under a domain of the sending host's.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/cstring.h"
#include "platform/datetime.h"

// "<YYYYMMDDhhmmss.XXXXXXXXXXXXXXXX@domain>": the time in UTC, the bits in hexadecimal.
CString FormatMessageId(const CTime& time, std::uint64_t randomBits, std::string_view domain);

// The domain after the "@": the HELO name when it is a domain name; else the sender address's
// domain when it is a dot-atom (RFC 5322 section 3.2.3); else the address literal of the connection.
CString MessageIdDomain(std::string_view heloName, std::string_view from, std::string_view addressLiteral);

// 64 bits from the system's random source.
std::uint64_t DrawMessageIdBits();
