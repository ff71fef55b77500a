// What a server offers in its reply to EHLO (RFC 5321 section 4.1.1.1): after the greeting line, one
// service extension a line, its keyword and its parameters; and what the session reads from them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CSmtpCapabilities {
  public:
    // Replaces what was held with the extensions of a whole 250 reply to EHLO, its lines as they came.
    void ReadEhloReply(std::string_view reply);
    void Clear() { m_lines.clear(); }

    // Keywords compare without regard to letter case (RFC 5321 section 2.4).
    bool Offers(std::string_view keyword) const;
    // The parameters after the keyword, blanks between them as sent; "" when none or not offered.
    std::string_view Parameters(std::string_view keyword) const;
    // RFC 1870 section 4: the largest message the server takes, 0 when it names no fixed limit; false
    // when SIZE is not offered.
    bool SizeLimit(std::uint64_t* limit) const;
    // RFC 4954 section 3: AUTH with LOGIN among its mechanisms.
    bool OffersAuthMechanism(std::string_view mechanism) const;

    // Each extension line, without its code: "SIZE 10240000", "STARTTLS".
    const std::vector<std::string>& Lines() const { return m_lines; }

  private:
    const std::string* Find(std::string_view keyword) const;

    std::vector<std::string> m_lines;
};
