// resolv(5): "nameserver ADDRESS" lines; '#' and ';' begin comments. An IPv6 address may carry a zone
// ("fe80::1%eth0"), as glibc's resolver reads it.
#include "platform/linux/resolv_conf.h"

#include <arpa/inet.h>

#include "platform/linux/kernel/text_file.h"

namespace linuxnet {

namespace {

bool ParseNameserver(std::string_view word, Nameserver* server) {
    const std::string text(word.substr(0, word.find('%')));
    if (inet_pton(AF_INET, text.c_str(), &server->ipv4) == 1 && text.size() == word.size()) {
        server->family = AF_INET;
        return true;
    }
    if (inet_pton(AF_INET6, text.c_str(), server->ipv6.data()) != 1) {
        return false;
    }
    server->family = AF_INET6;
    if (text.size() < word.size()) {
        server->zone = std::string(word.substr(text.size() + 1));
    }
    return true;
}

}  // namespace

std::vector<Nameserver> ParseNameservers(std::string_view text) {
    std::vector<Nameserver> servers;
    for (std::string_view line : SplitLines(text)) {
        // Without a comment sign find_first_of gives npos, and substr keeps the whole line. Words
        // after the address are ignored, and a line with a malformed address is skipped without
        // ending the parse.
        const std::vector<std::string_view> words = SplitWords(line.substr(0, line.find_first_of("#;")));
        Nameserver server;
        if (words.size() >= 2 && words[0] == "nameserver" && ParseNameserver(words[1], &server)) {
            servers.push_back(server);
        }
    }
    return servers;
}

std::vector<Nameserver> ReadNameservers(const std::string& path) {
    std::string text;
    if (!ReadTextFile(path, &text)) {
        return {};
    }
    return ParseNameservers(text);
}

// inet_pton stores the address in network byte order, and it is passed on unchanged.
std::vector<std::uint32_t> ParseResolvConfNameservers(std::string_view text) {
    std::vector<std::uint32_t> servers;
    for (const Nameserver& server : ParseNameservers(text)) {
        if (server.family == AF_INET) {
            servers.push_back(server.ipv4);
        }
    }
    return servers;
}

}  // namespace linuxnet
