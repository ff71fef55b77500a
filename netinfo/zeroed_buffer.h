// A zero-filled heap block for the two-call platform reads, released on every path by its owner.
#pragma once

#include <cstdlib>
#include <memory>

#include "platform/wintypes.h"

class CZeroedBuffer {
  public:
    // Empty (Get() null) when the block cannot be had.
    explicit CZeroedBuffer(ULONG size) : m_block(static_cast<BYTE*>(std::calloc(size ? size : 1, 1))) {}

    template <typename T>
    T* As() const {
        return reinterpret_cast<T*>(m_block.get());
    }
    bool IsEmpty() const { return !m_block; }

  private:
    struct Free {
        void operator()(BYTE* block) const { std::free(block); }
    };
    std::unique_ptr<BYTE, Free> m_block;
};
