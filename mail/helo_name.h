// The name the client gives with HELO (RFC 5321 section 4.1.1.1): its fully qualified domain name, or
// the address literal of its end of the connection when it has none.
#pragma once

#include <string_view>

#include "platform/cstring.h"

// hostName itself when it holds a "."; for a name of one label, the first name holding a "." on the
// first line of hostsText (as /etc/hosts reads) that names the host and has one; else the empty text,
// for which the caller gives the address literal.
CString FullyQualifiedHostName(std::string_view hostName, std::string_view hostsText);

// The same for this host, from its host name and /etc/hosts: no DNS query, so no wait.
CString LocalHeloName();

// A domain name of two labels or more, each of letters, digits and inner hyphens (RFC 1123 section
// 2.1), at most 253 characters: a name that mail servers take as fully qualified.
bool IsDottedHostName(std::string_view text);
