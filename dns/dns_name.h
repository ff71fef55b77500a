// Domain names: the wire form of a domain text, and the dotted text of a name inside a message.
#pragma once

#include "platform/wintypes.h"

class CDnsReader;

// Writes the domain text as a name of length-prefixed labels (strlen + 2 bytes) at name, testing
// nothing; returns strlen(domain) + 1, the position of the name's final zero byte.
int EncodeDnsName(const char* domain, BYTE* name);

// Expands the name at position inside the message [start, end), following compression pointers, into
// text as dotted text of at most capacity - 2 characters (a "." inside a label comes out as "\."),
// NUL-terminated. Returns the bytes the name occupies at position, or -1 when it does not expand.
int ExpandDnsName(const BYTE* start, const BYTE* end, const BYTE* position, char* text, int capacity);
// The same, for the name at offset inside a message held by a reader.
int ExpandDnsName(const CDnsReader& message, int offset, char* text, int capacity);

// The length of the domain text to encode, one trailing dot (the root) left off; -1 when the text is
// not a well-formed name: empty, an empty label, a label over 63 bytes, a name over 255 bytes encoded.
int CheckDomainText(const char* domain);
