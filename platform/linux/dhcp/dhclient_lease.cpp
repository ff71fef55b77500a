// dhclient.leases(5): statements end with ';', blocks are in braces, strings are quoted.
#include "platform/linux/dhcp/decimal.h"
#include "platform/linux/dhcp/dhcp_lease.h"
#include "platform/linux/kernel/link_snapshot.h"

namespace linuxnet {
namespace {

// One statement: its words (quoted strings unquoted), and whether a block opens after it.
struct Statement {
    std::vector<std::string> words;
    bool opensBlock = false;
    bool closesBlock = false;
};

class Tokenizer {
  public:
    explicit Tokenizer(std::string_view text) : m_text(text) {}

    // False at the end of the text.
    bool Next(Statement* statement) {
        *statement = {};
        std::string word;
        bool inWord = false;
        while (m_at < m_text.size()) {
            const char c = m_text[m_at++];
            if (c == '#') {
                // Stops before the newline, which then ends a word the comment cut short.
                while (m_at < m_text.size() && m_text[m_at] != '\n') {
                    ++m_at;
                }
            } else if (c == '"') {
                word += QuotedRest();
                // Set even for "", so that an empty string still counts as a word.
                inWord = true;
            } else if (c == ';' || c == '{' || c == '}' || c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                if (inWord) {
                    statement->words.push_back(word);
                    word.clear();
                    inWord = false;
                }
                // A lone ';' gives a statement without words, which ApplyStatement ignores.
                if (c == ';') {
                    return true;
                }
                if (c == '{') {
                    statement->opensBlock = true;
                    return true;
                }
                if (c == '}') {
                    statement->closesBlock = true;
                    return true;
                }
            } else {
                word += c;
                inWord = true;
            }
        }
        // Text that ends without a ';' still yields its last statement.
        if (inWord) {
            statement->words.push_back(word);
        }
        return !statement->words.empty();
    }

  private:
    std::string QuotedRest() {
        std::string text;
        while (m_at < m_text.size() && m_text[m_at] != '"') {
            // The character after a backslash is taken as it stands, so an escaped quote does not
            // end the string.
            if (m_text[m_at] == '\\' && m_at + 1 < m_text.size()) {
                ++m_at;
            }
            text += m_text[m_at++];
        }
        if (m_at < m_text.size()) {
            ++m_at;  // the closing quote
        }
        return text;
    }

    std::string_view m_text;
    size_t m_at = 0;
};

// "W YYYY/MM/DD HH:MM:SS" (UTC), "epoch N", or "never"; false for anything out of range.
bool ParseLeaseDate(const std::vector<std::string>& words, std::int64_t* seconds) {
    // The counts include the keyword in words[0], so "expire never" has two words.
    if (words.size() == 2 && words[1] == "never") {
        *seconds = kNeverExpires;
        return true;
    }
    if (words.size() == 3 && words[1] == "epoch") {
        return ReadDecimal(words[2], kMaxEpochSeconds, seconds);
    }
    // The weekday has to be 0 to 6 but is not compared with the date.
    std::uint64_t weekday = 0;
    return words.size() == 4 && ReadDecimal(words[1], 6, &weekday) &&
           ReadUtcDate(words[2], words[3], seconds);
}

std::string JoinFrom(const std::vector<std::string>& words, size_t first) {
    std::string text;
    for (size_t i = first; i < words.size(); ++i) {
        text += (i > first ? " " : "") + words[i];
    }
    return text;
}

struct LeaseBlock {
    // Stays empty when the block has no interface statement; the lease is then filed under "".
    std::string interfaceName;
    DhcpLease lease;
};

// A repeated statement overwrites what an earlier one in the same block set.
void ApplyStatement(const std::vector<std::string>& words, LeaseBlock* block) {
    if (words.empty()) {
        return;
    }
    const std::string& key = words[0];
    if (key == "interface" && words.size() >= 2) {
        block->interfaceName = words[1];
    } else if (key == "fixed-address" && words.size() >= 2) {
        ParseDottedQuad(words[1], &block->lease.address);
    } else if (key == "expire") {
        if (!ParseLeaseDate(words, &block->lease.expires)) {
            block->lease.expires = kUnknownTime;
        }
    } else if (key == "option" && words.size() >= 3) {
        const std::string& option = words[1];
        std::uint32_t server = 0;
        if (option == "dhcp-server-identifier" && ParseDottedQuad(words[2], &server)) {
            block->lease.server = DottedQuad(server);
        } else if (option == "dhcp-lease-time" &&
                   !ReadDecimal(words[2], kMaxLeaseSeconds, &block->lease.leaseTime)) {
            // The condition itself stores a good value; this line runs only when the number is
            // malformed or too large.
            block->lease.leaseTime = kUnknownTime;
        } else if (option == "netbios-name-servers") {
            block->lease.winsServers = SplitAddressList(JoinFrom(words, 2));
        } else if (option == "routers") {
            block->lease.routers.clear();
            for (const std::string& router : SplitAddressList(JoinFrom(words, 2))) {
                // SplitAddressList has already dropped whatever is not an address, so each new
                // element gets a parsed value.
                ParseDottedQuad(router, &block->lease.routers.emplace_back());
            }
        }
    }
}

// The lease was obtained its duration before it expires, when both are known and finite.
DhcpLease WithObtained(DhcpLease lease) {
    // An expiry of 1700003600 with a duration of 3600 gives 1700000000. Requiring expires >=
    // leaseTime keeps the result from falling below zero.
    if (lease.leaseTime >= 0 && lease.expires >= lease.leaseTime && lease.expires != kNeverExpires) {
        lease.obtained = lease.expires - lease.leaseTime;
    }
    return lease;
}

}  // namespace

std::vector<std::string> SplitAddressList(std::string_view text) {
    std::vector<std::string> addresses;
    std::string word;
    // Drops pieces that are not dotted quads, among them the empty one between ',' and ' '.
    auto flush = [&] {
        std::uint32_t ignored = 0;
        if (ParseDottedQuad(word, &ignored)) {
            addresses.push_back(word);
        }
        word.clear();
    };
    for (const char c : text) {
        if (c == ',' || c == ' ' || c == '\t') {
            flush();
        } else {
            word += c;
        }
    }
    // The last address has no separator after it.
    flush();
    return addresses;
}

// Later blocks replace earlier ones of the same interface, so position in the text decides, not
// the expiry time. A lease whose closing brace is missing is not stored.
std::map<std::string, DhcpLease> ParseDhclientLeasesByInterface(std::string_view text) {
    std::map<std::string, DhcpLease> last;
    Tokenizer tokens(text);
    Statement statement;
    int depth = 0;
    bool inLease = false;
    LeaseBlock block;
    while (tokens.Next(&statement)) {
        if (statement.opensBlock) {
            // Only a top-level block headed by the single word "lease" counts; other blocks are
            // followed just for their depth.
            if (depth == 0 && statement.words.size() == 1 && statement.words[0] == "lease") {
                inLease = true;
                block = {};
            }
            ++depth;
            continue;
        }
        // Statements inside a nested block are at depth 2 or more and do not reach the lease.
        if (inLease && depth == 1) {
            ApplyStatement(statement.words, &block);
        }
        // Runs after ApplyStatement, so words standing before the '}' without a ';' are still
        // applied. The depth test ignores a stray '}'.
        if (statement.closesBlock && depth > 0 && --depth == 0 && inLease) {
            inLease = false;
            last[block.interfaceName] = WithObtained(block.lease);
        }
    }
    return last;
}

// Parses the whole text on each call; for several interfaces, one call of
// ParseDhclientLeasesByInterface does the work once.
std::optional<DhcpLease> ParseDhclientLeases(std::string_view text, std::string_view interfaceName) {
    const std::map<std::string, DhcpLease> leases = ParseDhclientLeasesByInterface(text);
    const auto found = leases.find(std::string(interfaceName));
    return found == leases.end() ? std::nullopt : std::optional<DhcpLease>(found->second);
}

}  // namespace linuxnet
