// CString: an owned narrow byte string in the process's ANSI code page, never null.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

#include "platform/wintypes.h"

class CString {
  public:
    CString() = default;
    CString(const char* text);  // null gives the empty text
    CString(const char* bytes, int length);
    CString(const std::string& text) : m_data(text) {}
    CString(std::string&& text) : m_data(std::move(text)) {}
    CString(std::string_view text) : m_data(text) {}
    CString(char ch, int repeat);

    int GetLength() const { return static_cast<int>(m_data.size()); }
    bool IsEmpty() const { return m_data.empty(); }
    void Empty() { m_data.clear(); }

    const char* GetString() const { return m_data.c_str(); }
    operator const char*() const { return m_data.c_str(); }
    const std::string& str() const { return m_data; }
    std::string_view view() const { return m_data; }

    char GetAt(int index) const { return m_data.at(static_cast<size_t>(index)); }
    char operator[](int index) const { return GetAt(index); }

    CString& operator=(const char* text);
    CString& operator+=(const CString& text);
    CString& operator+=(const char* text);
    CString& operator+=(char ch);
    CString& Append(const char* bytes, int length);

    // Replaces the text by printf-style output.
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void FormatV(const char* format, va_list args) __attribute__((format(printf, 2, 0)));

    // Byte position of the first match at or after start, -1 when none. The search steps
    // character by character in the ANSI code page, so it never matches inside a multi-byte character.
    int Find(char ch, int start = 0) const;
    int Find(const char* sub, int start = 0) const;
    int ReverseFind(char ch) const;

    CString Mid(int first) const;
    CString Mid(int first, int count) const;
    CString Left(int count) const;
    CString Right(int count) const;

    CString& TrimLeft();
    CString& TrimRight();
    CString& Trim() { return TrimRight().TrimLeft(); }

    // Direct buffer access: the buffer holds at least minLength bytes plus a terminator; ReleaseBuffer
    // fixes the length (at the first NUL when newLength is -1).
    char* GetBuffer(int minLength);
    char* GetBufferSetLength(int length);
    void ReleaseBuffer(int newLength = -1);

    friend bool operator==(const CString& a, const CString& b) { return a.m_data == b.m_data; }
    friend bool operator==(const CString& a, const char* b) { return a.m_data == (b ? b : ""); }
    friend bool operator==(const char* a, const CString& b) { return b == a; }
    friend CString operator+(const CString& a, const CString& b);
    friend CString operator+(const CString& a, const char* b);
    friend CString operator+(const char* a, const CString& b);

  private:
    std::string m_data;
};

// The code page in which CString reads multi-byte characters. 0, the default, is the code page of the
// process's LC_CTYPE locale; 936 (GBK) and 65001 (UTF-8) are built in so that tests need no locale.
void SetAnsiCodePage(UINT codePage);
UINT GetAnsiCodePage();

// The length printf output of format would have, or -1 when it cannot be formatted. Faster than a
// vsnprintf into no buffer, which takes a slow path for every byte past the buffer's end.
int FormattedLength(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// Number of bytes of the character that starts at text (1 to available), in the ANSI code page.
int AnsiCharLength(const char* text, int available);
