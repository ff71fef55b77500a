// Domain names: the wire form of a domain text, and the dotted text of a name inside a message.
#pragma once

#include "platform/wintypes.h"

class CDnsReader;

// RFC 1035 section 2.3.4: a name is at most 255 octets on the wire, its length bytes and root included.
inline constexpr int kMaxDnsNameLength = 255;
// The name text buffer: the longest name with every label byte escaped, and the NUL, with room to spare.
inline constexpr int kDnsNameTextBufferSize = 1024;
inline constexpr int kDnsNameTextCapacity = kDnsNameTextBufferSize - 1;

// Writes the domain text as a name of length-prefixed labels (strlen + 2 bytes) at name, testing
// nothing; returns strlen(domain) + 1, the position of the name's final zero byte.
int EncodeDnsName(const char* domain, BYTE* name);

// Expands the name at position inside the message [start, end), following compression pointers, into
// text as dotted text of at most capacity - 2 characters plus escapes, NUL-terminated. A label byte
// that a dotted text cannot hold as it is comes out escaped as in RFC 1035 section 5.1: "." as "\.",
// "\" as "\\", NUL as "\000". Returns the bytes the name occupies at position, or -1 when it does not
// expand (malformed, a pointer loop, over 255 octets, or a text too long for the capacity).
int ExpandDnsName(const BYTE* start, const BYTE* end, const BYTE* position, char* text, int capacity);
// The same, for the name at offset inside a message held by a reader.
int ExpandDnsName(const CDnsReader& message, int offset, char* text, int capacity);

// True when an expanded text holds an escaped label byte (".", "\" or NUL), which no host name holds.
bool HoldsEscapedByte(const char* text);

// The length of the domain text to encode, one trailing dot (the root) left off; -1 when the text is
// not a well-formed name: empty, an empty label, a label over 63 bytes, a name over 255 bytes encoded.
int CheckDomainText(const char* domain);
