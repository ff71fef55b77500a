// Replaces the global operator new of the test program so that large allocations can be made to fail:
// the way to make an out-of-memory exception come out of code that allocates.
#pragma once

#include <cstddef>

// From now on, once `passing` allocations of at least `bytes` have succeeded, the next ones throw
// std::bad_alloc, on every thread, or with thisThreadOnly on the calling thread alone.
void FailLargeAllocations(std::size_t bytes, int passing, bool thisThreadOnly = false);
void StopFailingAllocations();
