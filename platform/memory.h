// The program's out-of-memory exception. Standard containers throw std::bad_alloc, of which
// this is one kind, so a handler for std::bad_alloc sees both.
#pragma once

#include <new>

class CMemoryException : public std::bad_alloc {
  public:
    const char* what() const noexcept override { return "out of memory"; }
};

[[noreturn]] inline void AfxThrowMemoryException() {
    throw CMemoryException();
}
