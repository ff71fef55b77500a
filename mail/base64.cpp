/*
 * Encodes bytes in two ways that must give the same text. Encode sizes a string and lets EncodeTo
 * fill it by table, three bytes at a time, without touching the object. EncodeByBits sets up the
 * member bit buffer and draws on it through ReadBits, so one object cannot run two such calls at
 * once.
 */
#include "mail/base64.h"

#include <array>
#include <cstring>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kMasks[9] = {0, 1, 3, 7, 15, 31, 63, 127, 255};

// Two output characters for every 12-bit value, so three input bytes cost two look-ups.
struct PairTable {
    std::array<char, 4096 * 2> pairs{};
    constexpr PairTable() {
        for (int v = 0; v < 4096; ++v) {
            pairs[static_cast<size_t>(v) * 2] = kAlphabet[v >> 6];
            pairs[static_cast<size_t>(v) * 2 + 1] = kAlphabet[v & 63];
        }
    }
};
constexpr PairTable kPairs;

}  // namespace

int CBase64::ReadBits(int n, int* got, int* position) {
    while (m_nBitCount < n && *position < m_nInputLength) {
        // New bits enter at the low end; used ones stay above them until the mask drops them.
        m_lAccumulator = (m_lAccumulator << 8) | m_pInput[(*position)++];
        m_nBitCount += 8;
    }
    if (m_nBitCount >= n) {
        *got = n;
        m_nBitCount -= n;
        return static_cast<int>(m_lAccumulator >> m_nBitCount) & kMasks[n];
    }
    *got = m_nBitCount;
    // For the single byte 0x4D the first call gives 19 (T); the 2 bits left, 01, are shifted up to
    // 010000, 16 (Q), with *got at 2.
    const int value = static_cast<int>(m_lAccumulator << (n - m_nBitCount)) & kMasks[n];
    m_nBitCount = 0;
    return value;
}

CString CBase64::EncodeByBits(const unsigned char* data, int length) {
    CString text;
    if (!data || length <= 0) {
        return text;
    }
    m_pInput = data;
    m_nInputLength = length;
    m_nBitCount = 0;
    m_lAccumulator = 0;
    int position = 0;
    int got = 0;
    int value = ReadBits(6, &got, &position);
    while (got > 0) {
        text += kAlphabet[value];
        // Asking for the count just delivered ends the loop: after a short read the input and the
        // buffer are empty, so the next call delivers 0.
        value = ReadBits(got, &got, &position);
    }
    while (text.GetLength() % 4 != 0) {
        text += '=';
    }
    m_pInput = nullptr;
    return text;
}

size_t CBase64::EncodeTo(const unsigned char* data, size_t length, char* out) {
    const unsigned char* in = data;
    const unsigned char* const wholeEnd = data + (length / 3) * 3;
    char* const start = out;
    for (; in < wholeEnd; in += 3, out += 4) {
        // 0x4D616E splits into 0x4D6 and 0x16E, whose table pairs are "TW" and "Fu".
        const unsigned v = (unsigned{in[0]} << 16) | (unsigned{in[1]} << 8) | in[2];
        std::memcpy(out, &kPairs.pairs[(v >> 12) * 2], 2);
        std::memcpy(out + 2, &kPairs.pairs[(v & 0xFFF) * 2], 2);
    }
    const size_t rest = length % 3;
    if (rest > 0) {
        // in[1] is read only when a second byte is left.
        const unsigned v = (unsigned{in[0]} << 16) | (rest == 2 ? unsigned{in[1]} << 8 : 0u);
        out[0] = kAlphabet[v >> 18];
        out[1] = kAlphabet[(v >> 12) & 63];
        out[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out[3] = '=';
        out += 4;
    }
    return static_cast<size_t>(out - start);
}

CString CBase64::Encode(const unsigned char* data, int length) {
    if (!data || length <= 0) {
        return CString();
    }
    std::string text((static_cast<size_t>(length) + 2) / 3 * 4, '=');
    EncodeTo(data, static_cast<size_t>(length), text.data());
    return CString(std::move(text));
}
