// One mail exchanger of a domain, and the ordered array of them that the query appends to.
#pragma once

#include "platform/arrays.h"

struct MxRecord {
    char exchange[1024];  // the host name as dotted text, NUL-terminated, zero to the end
    int preference;       // the 16-bit MX preference, 0 to 65535; lower is preferred
};

// GetCount, GetAt (0-based), Add at the end, RemoveAt an index (later records move down in order).
using MxRecordArray = CArrayOf<MxRecord>;
