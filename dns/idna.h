// International domain names: a domain as the user writes it, in the process code page (UTF-8, GB18030,
// GBK, ...), in the A-label form that DNS queries and the SMTP envelope carry, and back to U-labels for
// display. IDNA2008 (RFC 5890, 5891) with the UTS #46 mapping, nontransitional, through libidn2.
#pragma once

#include <string>
#include <string_view>

// True when every byte of text is ASCII.
bool IsAsciiText(std::string_view text);

// The A-label form of domain: "例子.测试" gives "xn--fsqu00a.xn--0zwm56d". An ASCII domain comes back
// byte for byte, letter case kept. False, with the reason in error, for a text that is no text of the
// code page, holds an empty label or a character no host name holds, or is no valid international name.
bool DomainToAscii(std::string_view domain, std::string* ascii, std::string* error);

// For display: asciiDomain with each A-label as its U-label, in the process code page (in UTF-8 with
// utf8 set); asciiDomain itself when it has no A-label, one is not valid, or the code page cannot
// write its characters.
std::string DomainToUnicode(std::string_view asciiDomain, bool utf8 = false);

// An address as MAIL FROM or RCPT TO carries it: the domain after its first "@" in the A-label form.
// A local part that is not ASCII needs SMTPUTF8 (RFC 6531 section 3.2): without smtpUtf8 the address is
// refused; with it, the local part goes in UTF-8. An ASCII address comes back byte for byte. False, with
// the reason in error, when the address cannot go as it is.
bool EnvelopeAddress(std::string_view address, bool smtpUtf8, std::string* envelope, std::string* error);
