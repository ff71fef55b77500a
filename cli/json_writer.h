// A small JSON writer for the command line's machine-readable output: objects, arrays, strings,
// numbers and booleans, written as they come, with the separators JSON needs.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

class JsonWriter {
  public:
    JsonWriter& BeginObject();
    JsonWriter& EndObject();
    JsonWriter& BeginArray();
    JsonWriter& EndArray();
    JsonWriter& Key(std::string_view name);
    // Bytes that are valid UTF-8 are written as they are; any other byte as the code point of the
    // same value, so that no byte is lost and the output stays valid JSON.
    JsonWriter& String(std::string_view text);
    JsonWriter& Number(long long value);
    JsonWriter& Fraction(double value);
    JsonWriter& Bool(bool value);
    JsonWriter& Null();

    // The text written since the last Flush.
    std::string_view Text() const { return {m_text.data(), m_used}; }
    // Writes that text to out and forgets it: a long document need not be held whole.
    void Flush(std::FILE* out);

  private:
    void BeforeValue();
    JsonWriter& AfterValue();
    JsonWriter& Open(char bracket);
    JsonWriter& Close(char bracket);
    // Room for bytes more after the text, to be written there and counted in m_used.
    char* Room(size_t bytes) {
        if (m_text.size() - m_used < bytes) {
            Grow(bytes);
        }
        return m_text.data() + m_used;
    }
    void Grow(size_t bytes);
    void Put(char c);
    void Put(std::string_view text);
    void AppendQuoted(std::string_view text, char trail);
    void AppendEscaped(std::string_view text);

    static constexpr size_t kShortText = 64;

    std::string m_text;  // storage: the first m_used bytes are the text
    size_t m_used = 0;
    int m_depth = 0;            // objects and arrays open
    bool m_needsComma = false;  // a value or key was written last in the innermost one
};
