// What the Send command refuses in an address before anything goes out: a byte that would end or bend
// the SMTP command or the header line it goes into, a length beyond what RFC 5321 lets a server take
// (section 4.5.3.1), a domain that is no valid international name, and a local part that only SMTPUTF8
// could carry; and the form in which an address that passes goes out.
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

// The form address goes out in, in MAIL FROM or RCPT TO and in its header line: the domain after its
// first "@" in A-labels when it is not ASCII, so that the envelope and the header stay ASCII (HELO offers
// no SMTPUTF8); an ASCII address byte for byte. Why it cannot go out (the reasons of AddressProblem, of
// its A-label form too, a domain that is no valid name, a local part that is not ASCII), "" when it can,
// with its form in wire. With smtpUtf8 (the command line's EHLO, RFC 6531) a local part that is not ASCII
// goes in UTF-8 instead, for the exchangers that offer SMTPUTF8.
CString OutgoingAddressProblem(const CString& address, const char* role, CString* wire,
                               bool smtpUtf8 = false);
