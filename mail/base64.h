// CBase64: the Base64 of RFC 4648 section 4, with "=" padding and no line breaks.
#pragma once

#include <cstddef>

#include "platform/cstring.h"

class CBase64 {
  public:
    CBase64() = default;
    virtual ~CBase64() = default;

    // The Base64 text of length bytes at data; empty for null data or a length of 0 or less.
    CString Encode(const unsigned char* data, int length);
    CString Encode(const char* data, int length) {
        return Encode(reinterpret_cast<const unsigned char*>(data), length);
    }

    // Writes the Base64 text of length bytes at data to out, which has room for 4 * ((length + 2) / 3)
    // characters; returns that count. The encoding of Encode, into memory the caller holds.
    static size_t EncodeTo(const unsigned char* data, size_t length, char* out);

    // The same text made six bits at a time with ReadBits: the reference that Encode is tested against.
    CString EncodeByBits(const unsigned char* data, int length);

    // The next n (1 to 8) bits of the input; *got receives the count delivered, *position is the index of
    // the next input byte. Past the end the bits held are delivered filled with zeros below.
    int ReadBits(int n, int* got, int* position);

  private:
    int m_nInputLength = 0;
    int m_nBitCount = 0;
    unsigned int m_lAccumulator = 0;
    const unsigned char* m_pInput = nullptr;
};
