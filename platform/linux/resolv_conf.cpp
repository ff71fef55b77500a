// resolv(5): "nameserver ADDRESS" lines; '#' and ';' begin comments.
#include "platform/linux/resolv_conf.h"

#include <arpa/inet.h>

#include "platform/linux/text_file.h"

namespace linuxnet {

std::vector<std::uint32_t> ParseResolvConfNameservers(std::string_view text) {
    std::vector<std::uint32_t> servers;
    for (std::string_view line : SplitLines(text)) {
        const std::vector<std::string_view> words = SplitWords(line.substr(0, line.find_first_of("#;")));
        if (words.size() < 2 || words[0] != "nameserver") {
            continue;
        }
        in_addr address{};
        if (inet_pton(AF_INET, std::string(words[1]).c_str(), &address) == 1) {
            servers.push_back(address.s_addr);
        }
    }
    return servers;
}

std::vector<std::uint32_t> ReadResolvConfNameservers(const std::string& path) {
    std::string text;
    if (!ReadTextFile(path, &text)) {
        return {};
    }
    return ParseResolvConfNameservers(text);
}

}  // namespace linuxnet
