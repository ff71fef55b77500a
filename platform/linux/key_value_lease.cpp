// The key=value lease forms: systemd-networkd's file (or its JSON successor), NetworkManager's
// internal lease file, and nmcli's DHCP4 options.
#include <algorithm>
#include <cctype>
#include <map>

#include "platform/linux/dhcp_lease.h"
#include "platform/linux/link_snapshot.h"
#include "platform/linux/text_file.h"

namespace linuxnet {
namespace {

using Fields = std::map<std::string, std::string>;

// Goes through unsigned char because toupper is undefined for negative char values, which bytes
// above 127 can be.
std::string Upper(std::string_view text) {
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    return upper;
}

// KEY=value per line; '#' lines are comments. Keys are compared in upper case.
Fields ReadKeyValues(std::string_view text, char separator) {
    Fields fields;
    for (std::string_view line : SplitLines(text)) {
        line = TrimBlanks(line);
        // Only the first separator splits, so "KEY=a=b" gives KEY the value "a=b". When a key
        // comes twice, the later line wins.
        const size_t at = line.find(separator);
        if (line.empty() || line[0] == '#' || at == std::string_view::npos) {
            continue;
        }
        fields[Upper(TrimBlanks(line.substr(0, at)))] = std::string(TrimBlanks(line.substr(at + 1)));
    }
    return fields;
}

// The position of the bracket that closes the one at open, strings and nesting heeded; npos when none.
size_t MatchingClose(std::string_view text, size_t open) {
    // The bracket at open raises depth to 1, and the one that brings it back to 0 is the answer.
    // In [1,{"a":"]"}] the quoted bracket is passed over, the brace goes to 2 and back to 1, and
    // position 12 is returned.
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
    size_t at = text.find('{');
    if (at == std::string_view::npos) {
        return false;
    }
    ++at;
    auto skipBlanks = [&] {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) {
            ++at;
        }
    };
    // Expects at on the opening quote and leaves it just past the closing one. A backslash is
    // dropped and the character after it kept, so an escaped quote stays in the text.
    auto readString = [&](std::string* out) {
        if (at >= text.size() || text[at] != '"') {
            return false;
        }
        for (++at; at < text.size() && text[at] != '"'; ++at) {
            if (text[at] == '\\' && at + 1 < text.size()) {
                ++at;
            }
            *out += text[at];
        }
        // At the end of the text no closing quote was found, and the string counts as broken.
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
        // Commas are simply skipped, so a trailing or doubled one does no harm.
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
            // A nested object is stepped over as a whole and leaves no field, not even an empty
            // one.
            if (open != '[') {
                continue;
            }
            std::vector<std::string> parts;
            std::string part;
            // The added comma flushes the last part: 192,168,1,5 becomes four parts. An array
            // inside an array is cut at its commas too, but its brackets then fail the digit test
            // below.
            for (const char c : std::string(inner) + ",") {
                if (c == ',') {
                    parts.emplace_back(TrimBlanks(part));
                    part.clear();
                } else {
                    part += c;
                }
            }
            if (parts.size() == 4 && std::all_of(parts.begin(), parts.end(), [](const std::string& p) {
                    return !p.empty() && p.size() <= 3 && std::all_of(p.begin(), p.end(), ::isdigit) &&
                           std::stoi(p) <= 255;
                })) {
                value = parts[0] + "." + parts[1] + "." + parts[2] + "." + parts[3];
            }
        } else {
            // Numbers and words such as true run up to the next comma or closing brace, which is
            // left for the loop to read. With neither, at moves to the end and the next turn
            // returns false.
            const size_t end = text.find_first_of(",}", at);
            value = std::string(TrimBlanks(text.substr(at, end == std::string_view::npos ? end : end - at)));
            at = end == std::string_view::npos ? text.size() : end;
        }
        (*fields)[Upper(key)] = value;
    }
}

// At most 18 digits are taken, which fits in 64 bits, so stoll cannot throw. Signs, blanks and
// fractions are refused, and on false *seconds keeps the value it had.
bool ReadSeconds(const std::string& text, std::int64_t* seconds) {
    if (text.empty() || text.size() > 18 || !std::all_of(text.begin(), text.end(), ::isdigit)) {
        return false;
    }
    *seconds = std::stoll(text);
    return true;
}

// The order of keys is the order of preference, and an empty value passes the turn to the next
// key. Keys must be given in upper case, as the readers store them.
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
    // A leading brace chooses the JSON form. Its fields land in the same upper-case map as the
    // key=value form, so one set of lookups serves both.
    if (!trimmed.empty() && trimmed[0] == '{') {
        if (!ReadFlatJson(trimmed, &fields)) {
            return std::nullopt;
        }
    } else {
        fields = ReadKeyValues(text, '=');
    }
    DhcpLease lease;
    // The address is the one field a lease cannot do without; the server and the times may be
    // missing.
    if (!ParseDottedQuad(FirstOf(fields, {"ADDRESS"}), &lease.address)) {
        return std::nullopt;
    }
    std::uint32_t server = 0;
    if (ParseDottedQuad(FirstOf(fields, {"SERVER_ADDRESS", "SERVERADDRESS"}), &server)) {
        lease.server = DottedQuad(server);
    }
    ReadSeconds(FirstOf(fields, {"LIFETIME", "LEASETIME", "LIFETIMEUSEC"}), &lease.leaseTime);
    if (fields.count("LIFETIMEUSEC") && !fields.count("LIFETIME") && lease.leaseTime > 0) {
        lease.leaseTime /= 1000000;
    }
    return lease;
}

// Takes only the address from this form; the other fields of the lease keep their defaults.
std::optional<DhcpLease> ParseNetworkManagerLease(std::string_view text) {
    DhcpLease lease;
    if (!ParseDottedQuad(FirstOf(ReadKeyValues(text, '='), {"ADDRESS"}), &lease.address)) {
        return std::nullopt;
    }
    return lease;
}

std::optional<DhcpLease> ParseNmcliDhcp4(std::string_view text) {
    Fields options;
    for (std::string_view line : SplitLines(text)) {
        const size_t colon = line.find(':');
        // Compares just the 12 characters before the bracketed number, so options of every number
        // pass.
        if (colon == std::string_view::npos || line.substr(0, 12) != "DHCP4.OPTION") {
            continue;
        }
        const std::string_view option = line.substr(colon + 1);
        const size_t equals = option.find(" = ");
        if (equals != std::string_view::npos) {
            options[Upper(TrimBlanks(option.substr(0, equals)))] =
                std::string(TrimBlanks(option.substr(equals + 3)));
        }
    }
    DhcpLease lease;
    if (!ParseDottedQuad(FirstOf(options, {"IP_ADDRESS"}), &lease.address)) {
        return std::nullopt;
    }
    std::uint32_t server = 0;
    if (ParseDottedQuad(FirstOf(options, {"DHCP_SERVER_IDENTIFIER"}), &server)) {
        lease.server = DottedQuad(server);
    }
    // The results of ReadSeconds go unchecked: an option that is absent or not a plain number
    // leaves the lease's default in place.
    ReadSeconds(FirstOf(options, {"DHCP_LEASE_TIME"}), &lease.leaseTime);
    ReadSeconds(FirstOf(options, {"EXPIRY"}), &lease.expires);
    // The start is worked back from the end: expiry 1700003600 with a lease time of 3600 gives
    // 1700000000. Without a positive expiry, or with a negative lease time, obtained is left
    // alone.
    if (lease.expires > 0 && lease.leaseTime >= 0) {
        lease.obtained = lease.expires - lease.leaseTime;
    }
    lease.winsServers = SplitAddressList(FirstOf(options, {"NETBIOS_NAME_SERVERS"}));
    return lease;
}

}  // namespace linuxnet
