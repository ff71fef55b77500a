// The key=value lease forms: systemd-networkd's file (or its JSON successor) and NetworkManager's
// internal lease file.
#include <algorithm>
#include <map>

#include "platform/linux/dhcp/decimal.h"
#include "platform/linux/dhcp/dhcp_lease.h"
#include "platform/linux/kernel/link_snapshot.h"
#include "platform/linux/kernel/text_file.h"

namespace linuxnet {
namespace {

using Fields = std::map<std::string, std::string>;

// Changes ASCII letters only, whatever the locale. Both readers store their keys through it, so
// "ServerAddress" is found as "SERVERADDRESS", and the names given to FirstOf must be in upper
// case.
std::string Upper(std::string_view text) {
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    return upper;
}

// KEY=value per line; '#' lines are comments. Keys are compared in upper case.
Fields ReadKeyValues(std::string_view text, char separator) {
    Fields fields;
    for (std::string_view line : SplitLines(text)) {
        line = TrimBlanks(line);
        const size_t at = line.find(separator);
        if (line.empty() || line[0] == '#' || at == std::string_view::npos) {
            continue;
        }
        // The line is cut at its first separator, so "A=b=c" stores "b=c" under "A". A later line
        // with the same key replaces the earlier value.
        fields[Upper(TrimBlanks(line.substr(0, at)))] = std::string(TrimBlanks(line.substr(at + 1)));
    }
    return fields;
}

// The position of the bracket that closes the one at open, strings and nesting heeded; npos when none.
size_t MatchingClose(std::string_view text, size_t open) {
    // text[open] must itself be a bracket: it raises the depth to 1, and the bracket that brings
    // it back to 0 is the answer. For "[1,[2,3]]" with open 0 that is position 8.
    int depth = 0;
    bool inString = false;
    for (size_t at = open; at < text.size(); ++at) {
        const char c = text[at];
        if (inString) {
            if (c == '\\') {
                // Steps over the escaped character, so that \" does not end the string.
                ++at;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if ((c == ']' || c == '}') && --depth == 0) {
            return at;
        }
    }
    return std::string_view::npos;
}

// A flat JSON object: string, number and number-array values; anything nested is skipped. An array of
// four numbers is taken as an IPv4 address in bytes, as systemd writes addresses.
bool ReadFlatJson(std::string_view text, Fields* fields) {
    // This one cursor is shared: both lambdas move it, and each step below relies on it standing
    // just past what was last consumed.
    size_t at = text.find('{');
    if (at == std::string_view::npos) {
        return false;
    }
    ++at;
    auto skipBlanks = [&] {
        while (at < text.size() &&
               (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n')) {
            ++at;
        }
    };
    auto readString = [&](std::string* out) {
        if (at >= text.size() || text[at] != '"') {
            return false;
        }
        for (++at; at < text.size() && text[at] != '"'; ++at) {
            // The backslash is dropped and the next character kept, so an escaped quote becomes
            // part of the string instead of ending it.
            if (text[at] == '\\' && at + 1 < text.size()) {
                ++at;
            }
            *out += text[at];
        }
        // Steps past the closing quote; false when the text ran out before one was found.
        return at++ < text.size();
    };
    while (true) {
        skipBlanks();
        if (at >= text.size()) {
            return false;
        }
        if (text[at] == '}') {
            return true;
        }
        // Commas are merely skipped, so a trailing one before the closing brace does no harm.
        if (text[at] == ',') {
            ++at;
            continue;
        }
        std::string key;
        if (!readString(&key)) {
            return false;
        }
        skipBlanks();
        if (at >= text.size() || text[at++] != ':') {
            return false;
        }
        skipBlanks();
        std::string value;
        if (at < text.size() && text[at] == '"') {
            if (!readString(&value)) {
                return false;
            }
        } else if (at < text.size() && (text[at] == '[' || text[at] == '{')) {
            const char open = text[at];
            const size_t end = MatchingClose(text, at);
            if (end == std::string_view::npos) {
                return false;
            }
            std::string_view inner = text.substr(at + 1, end - at - 1);
            at = end + 1;
            // A nested object leaves no entry at all; the cursor is already past it.
            if (open != '[') {
                continue;
            }
            std::vector<std::string> parts;
            std::string part;
            for (const char c : std::string(inner) + ",") {
                if (c == ',') {
                    parts.emplace_back(TrimBlanks(part));
                    part.clear();
                } else {
                    part += c;
                }
            }
            std::uint64_t byte = 0;
            if (parts.size() == 4 && std::all_of(parts.begin(), parts.end(), [&](const std::string& p) {
                    return ReadDecimal(p, 255, &byte);
                })) {
                value = parts[0] + "." + parts[1] + "." + parts[2] + "." + parts[3];
            }
        } else {
            // A bare value runs to the next comma or closing brace. When neither follows, the
            // cursor goes to the end of the text and the next turn of the loop returns false.
            const size_t end = text.find_first_of(",}", at);
            value = std::string(TrimBlanks(text.substr(at, end == std::string_view::npos ? end : end - at)));
            at = end == std::string_view::npos ? text.size() : end;
        }
        (*fields)[Upper(key)] = value;
    }
}

// A duration of at most max; anything else leaves it unknown.
void ReadSeconds(const std::string& text, std::uint64_t max, std::int64_t* seconds) {
    if (!ReadDecimal(text, max, seconds)) {
        *seconds = kUnknownTime;
    }
}

// The order of keys is the order of preference. An empty value counts as missing, so the next
// spelling is tried, and "" means that none was found.
std::string FirstOf(const Fields& fields, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        if (const auto found = fields.find(key); found != fields.end() && !found->second.empty()) {
            return found->second;
        }
    }
    return "";
}

}  // namespace

std::optional<DhcpLease> ParseNetworkdLease(std::string_view text) {
    Fields fields;
    const std::string_view trimmed = TrimBlanks(text);
    if (!trimmed.empty() && trimmed[0] == '{') {
        // An object that is cut short gives no lease, even if its address had already been read.
        if (!ReadFlatJson(trimmed, &fields)) {
            return std::nullopt;
        }
    } else {
        fields = ReadKeyValues(text, '=');
    }
    DhcpLease lease;
    // The address is the one field a lease cannot do without; a missing or malformed server or
    // lifetime only leaves its own field unset.
    if (!ParseDottedQuad(FirstOf(fields, {"ADDRESS"}), &lease.address)) {
        return std::nullopt;
    }
    std::uint32_t server = 0;
    if (ParseDottedQuad(FirstOf(fields, {"SERVER_ADDRESS", "SERVERADDRESS"}), &server)) {
        lease.server = DottedQuad(server);
    }
    // Seconds take precedence: the microsecond field is looked at only when neither of these keys
    // has a value, not when the value is malformed.
    if (const std::string seconds = FirstOf(fields, {"LIFETIME", "LEASETIME"}); !seconds.empty()) {
        ReadSeconds(seconds, kMaxLeaseSeconds, &lease.leaseTime);
    } else if (const std::string micro = FirstOf(fields, {"LIFETIMEUSEC"}); !micro.empty()) {
        // The limit is scaled to microseconds, about 4.3e15, which still fits the signed 64-bit
        // target.
        ReadSeconds(micro, kMaxLeaseSeconds * 1000000, &lease.leaseTime);
        // The sign is tested before dividing, because -1 / 1000000 is 0 and would turn an unknown
        // time into a lease of zero seconds. 86400000000 becomes 86400.
        lease.leaseTime = lease.leaseTime < 0 ? kUnknownTime : lease.leaseTime / 1000000;
    }
    // obtained and expires keep kUnknownTime, since no field read here sets them.
    return lease;
}

// Uses the same line reader as the networkd form but takes the address alone, so the server, the
// times and the lists keep their defaults. Without a valid address there is no lease.
std::optional<DhcpLease> ParseNetworkManagerLease(std::string_view text) {
    DhcpLease lease;
    if (!ParseDottedQuad(FirstOf(ReadKeyValues(text, '='), {"ADDRESS"}), &lease.address)) {
        return std::nullopt;
    }
    return lease;
}

}  // namespace linuxnet
