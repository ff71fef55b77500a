// The size of a message as SIZE declares it (RFC 1870 section 4): the octets sent after the 354 to
// DATA, every line break as CR LF, without the final "." and without the periods that transparency
// doubles.
#pragma once

#include <cstdint>
#include <string_view>

#include "mail/composition.h"

// The header block and the text part, the body as it goes out: encoded, or with its line breaks as CR LF.
std::uint64_t ComposedMessageSize(const ComposedMessage& message);

// The length of the text that EncodeBase64Lines makes of length bytes.
std::uint64_t Base64LinesSize(std::uint64_t length);

// text with each bare CR and bare LF counted as the CR LF it goes out as.
std::uint64_t CanonicalTextSize(std::string_view text);
