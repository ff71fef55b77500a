// What the Send command refuses in an address before anything goes out: a byte that would end or bend
// the SMTP command or the header line it goes into, and a length beyond what RFC 5321 lets a server
// take (section 4.5.3.1).
#pragma once

#include "platform/cstring.h"

inline constexpr int kMaxLocalPartOctets = 64;  // RFC 5321 section 4.5.3.1.1
inline constexpr int kMaxDomainOctets = 255;    // section 4.5.3.1.2
inline constexpr int kMaxPathOctets = 256;      // section 4.5.3.1.3, the angle brackets included

// Why address cannot go out, naming it by role ("recipient", "sender"): "the recipient address holds
// the control byte \x01 at offset 4", "the sender address's local part is 70 octets, more than the 64
// RFC 5321 allows"; "" when it may. The local part is what stands before the first "@" (as the
// domain is what follows it); an address without "@" is checked for its bytes and path length alone.
CString AddressProblem(const CString& address, const char* role);
