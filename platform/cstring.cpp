/*
 * Holds CString's text handling and the character stepping under its searches. Lengths and
 * positions count bytes; Find and ReverseFind also need to know where characters begin, and ask
 * AnsiCharLength, which picks a decoder by the process-wide code page. Formatting takes two passes
 * over the same arguments: FormattedLength measures, then FormatV writes into a string of exactly
 * that size. The constructors and appending members take a null pointer or a length below 1 as
 * empty text.
 */
#include "platform/cstring.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <cwchar>

namespace {

// Atomic, so that one thread may set it while another searches. AnsiCharLength loads it anew for
// each non-ASCII character, so a change made during a Find takes effect in mid-scan.
std::atomic<UINT> g_codePage{0};

// The state is zeroed on every call, so that a sequence cut off in one call cannot affect how the
// next one is read.
int LocaleCharLength(const char* text, int available) {
    std::mbstate_t state{};
    const size_t n = std::mbrlen(text, static_cast<size_t>(available), &state);
    // An invalid or cut-off sequence counts as one byte, so that a search always moves on.
    if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2) || n == 0) {
        return 1;
    }
    return static_cast<int>(n);
}

// GBK: a lead byte 0x81 to 0xFE takes the next byte with it, whatever that byte is ("@" included).
int Cp936CharLength(const char* text, int available) {
    const auto lead = static_cast<unsigned char>(text[0]);
    return (lead >= 0x81 && lead <= 0xFE && available >= 2) ? 2 : 1;
}

// The lead byte proposes a length and the continuation bytes must confirm it; otherwise one byte
// is stepped over. E4 BD 41 gives 1: the lead asks for 3 bytes, but 41 is no continuation byte,
// and the "A" can still be found.
int Utf8CharLength(const char* text, int available) {
    const auto lead = static_cast<unsigned char>(text[0]);
    int n = 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
    }
    if (n > available) {
        return 1;
    }
    for (int i = 1; i < n; ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            return 1;
        }
    }
    return n;
}

// A stream that discards what is written to it: printf into it only counts.
ssize_t Discard(void*, const char*, size_t size) {
    return static_cast<ssize_t>(size);
}

// Full buffering hands Discard whole blocks instead of many small writes. stream stays null when
// fopencookie fails, and FormattedLength then falls back to vsnprintf.
struct CountingStream {
    CountingStream() {
        cookie_io_functions_t io{};
        io.write = Discard;
        stream = fopencookie(nullptr, "w", io);
        if (stream) {
            std::setvbuf(stream, nullptr, _IOFBF, 1 << 14);
        }
    }
    ~CountingStream() {
        if (stream) {
            std::fclose(stream);
        }
    }
    FILE* stream = nullptr;
};

}  // namespace

int FormattedLength(const char* format, va_list args) {
    // One stream per thread, so that concurrent callers share no buffer; it is closed when the
    // thread ends.
    static thread_local CountingStream counter;
    if (!format) {
        return -1;
    }
    // Formatting uses up a va_list. Working on a copy leaves args fit for FormatV's second pass.
    va_list copy;
    va_copy(copy, args);
    const int length = counter.stream ? std::vfprintf(counter.stream, format, copy)
                                      : std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    return length;
}

void SetAnsiCodePage(UINT codePage) {
    g_codePage.store(codePage);
}
UINT GetAnsiCodePage() {
    return g_codePage.load();
}

int AnsiCharLength(const char* text, int available) {
    if (available <= 1 || static_cast<unsigned char>(text[0]) < 0x80) {
        return 1;  // every code page we meet keeps ASCII single-byte
    }
    switch (g_codePage.load()) {
        case 936:
            return Cp936CharLength(text, available);
        case 65001:
            return Utf8CharLength(text, available);
        default:
            return LocaleCharLength(text, available);
    }
}

CString::CString(const char* text) {
    if (text) {
        m_data = text;
    }
}

// Keeps NUL bytes inside the range, where the constructor from text alone stops at the first.
CString::CString(const char* bytes, int length) {
    if (bytes && length > 0) {
        m_data.assign(bytes, static_cast<size_t>(length));
    }
}

CString::CString(char ch, int repeat) {
    if (repeat > 0) {
        m_data.assign(static_cast<size_t>(repeat), ch);
    }
}

CString& CString::operator=(const char* text) {
    if (text) {
        m_data = text;
    } else {
        m_data.clear();
    }
    return *this;
}

CString& CString::operator+=(const CString& text) {
    m_data += text.m_data;
    return *this;
}

CString& CString::operator+=(const char* text) {
    if (text) {
        m_data += text;
    }
    return *this;
}

CString& CString::operator+=(char ch) {
    m_data += ch;
    return *this;
}

CString& CString::Append(const char* bytes, int length) {
    if (bytes && length > 0) {
        m_data.append(bytes, static_cast<size_t>(length));
    }
    return *this;
}

void CString::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

// The result is built aside and moved in last, because an argument may point into this string's
// own bytes, as in s.Format("%s!", s.GetString()). When the length cannot be found the text
// becomes empty.
void CString::FormatV(const char* format, va_list args) {
    const int needed = FormattedLength(format, args);
    if (needed < 0) {
        m_data.clear();
        return;
    }
    std::string text;
    text.resize(static_cast<size_t>(needed));
    // The size passed includes the terminator, which lands on the NUL std::string keeps after its
    // last byte. For 5 characters it is 6; passing 5 would lose the last one.
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    m_data = std::move(text);
}

// NUL is turned away first: as a string it would be empty, and an empty sub matches right at
// start.
int CString::Find(char ch, int start) const {
    const char sub[2] = {ch, '\0'};
    return ch == '\0' ? -1 : Find(sub, start);
}

int CString::Find(const char* sub, int start) const {
    const int length = GetLength();
    if (start < 0) {
        start = 0;
    }
    if (!sub || start > length) {
        return -1;
    }
    const int subLength = static_cast<int>(std::strlen(sub));
    const char* data = m_data.data();
    // start must lie on a character boundary, or the steps run out of phase. In code page 936,
    // looking for "@" in the bytes B0 40 40 gives 2: the step from 0 is 2 bytes long and passes
    // the 40 that belongs to B0.
    for (int pos = start; pos + subLength <= length; pos += AnsiCharLength(data + pos, length - pos)) {
        if (std::memcmp(data + pos, sub, static_cast<size_t>(subLength)) == 0) {
            return pos;
        }
    }
    return -1;
}

// Scans forwards and keeps the last match, since going backwards a trail byte cannot be told from
// a character of its own.
int CString::ReverseFind(char ch) const {
    const int length = GetLength();
    const char* data = m_data.data();
    int found = -1;
    for (int pos = 0; pos < length; pos += AnsiCharLength(data + pos, length - pos)) {
        if (data[pos] == ch) {
            found = pos;
        }
    }
    return found;
}

CString CString::Mid(int first) const {
    return Mid(first, GetLength() - (first < 0 ? 0 : first));
}

CString CString::Mid(int first, int count) const {
    if (first < 0) {
        first = 0;
    }
    if (count < 0) {
        count = 0;
    }
    // substr throws for a position past the end, so that case returns early. A large count needs
    // no check, as substr cuts it: Mid(3, 10) of "abcde" gives "de".
    if (first >= GetLength()) {
        return CString();
    }
    return CString(m_data.substr(static_cast<size_t>(first), static_cast<size_t>(count)));
}

CString CString::Left(int count) const {
    return Mid(0, count);
}

CString CString::Right(int count) const {
    if (count <= 0) {
        return CString();
    }
    if (count >= GetLength()) {
        return *this;
    }
    return Mid(GetLength() - count, count);
}

namespace {
// A fixed list, so that trimming does not vary with the locale as isspace would.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}
}  // namespace

CString& CString::TrimLeft() {
    size_t i = 0;
    while (i < m_data.size() && IsBlank(m_data[i])) {
        ++i;
    }
    m_data.erase(0, i);
    return *this;
}

CString& CString::TrimRight() {
    size_t n = m_data.size();
    while (n > 0 && IsBlank(m_data[n - 1])) {
        --n;
    }
    m_data.resize(n);
    return *this;
}

// Growing adds NUL bytes that GetLength counts until ReleaseBuffer is called. After GetBuffer(260)
// and writing "abc", the length is 260; ReleaseBuffer() makes it 3.
char* CString::GetBuffer(int minLength) {
    if (minLength > GetLength()) {
        m_data.resize(static_cast<size_t>(minLength));
    }
    return m_data.data();
}

char* CString::GetBufferSetLength(int length) {
    m_data.resize(static_cast<size_t>(length < 0 ? 0 : length));
    return m_data.data();
}

void CString::ReleaseBuffer(int newLength) {
    if (newLength < 0) {
        newLength = static_cast<int>(std::strlen(m_data.c_str()));
    }
    // Only ever shortens: a newLength beyond the current length changes nothing.
    if (newLength < GetLength()) {
        m_data.resize(static_cast<size_t>(newLength));
    }
}

CString operator+(const CString& a, const CString& b) {
    CString r(a);
    r += b;
    return r;
}

CString operator+(const CString& a, const char* b) {
    CString r(a);
    r += b;
    return r;
}

CString operator+(const char* a, const CString& b) {
    CString r(a);
    r += b;
    return r;
}
