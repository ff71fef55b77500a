// Command lines as dhclient(8), dhcpcd(8) and BusyBox udhcpc parse them: which words are options, which
// of those take a value, which values are files, and which words name interfaces.
#include "platform/linux/dhcp/client_arguments.h"

#include <algorithm>

#include "platform/linux/dhcp/trusted_path.h"
#include "platform/linux/kernel/text_file.h"

namespace linuxnet {
namespace {

// A row only has an effect through Parse: namesFile is looked at once a value has been found, so
// it matters only beside takesValue, and a single ipv6Only option marks the whole command line.
struct OptionSpec {
    const char* name;
    bool takesValue;
    bool namesFile;
    bool ipv6Only;
};

// dhclient 4.4's options (dhclient(8) SYNOPSIS and OPTIONS).
constexpr OptionSpec kDhclientOptions[] = {
    {"-4", false, false, false},
    {"-6", false, false, true},
    {"-S", false, false, true},
    {"-N", false, false, true},
    {"-T", false, false, true},
    {"-P", false, false, true},
    {"-R", false, false, false},
    {"-i", false, false, false},
    {"-I", false, false, false},
    {"-4o6", true, false, false},
    {"-D", true, false, false},
    {"-p", true, false, false},
    {"-d", false, false, false},
    {"-df", true, true, false},
    {"-e", true, false, false},
    {"-q", false, false, false},
    {"-1", false, false, false},
    {"-r", false, false, false},
    {"-x", false, false, false},
    {"-lf", true, true, false},
    {"-pf", true, true, false},
    {"--no-pid", false, false, false},
    {"-cf", true, true, false},
    {"-sf", true, true, false},
    {"-s", true, false, false},
    {"-g", true, false, false},
    {"-n", false, false, false},
    {"-nw", false, false, false},
    {"-w", false, false, false},
    {"--dad-wait-time", true, false, false},
    {"--prefix-len-hint", true, false, false},
    {"--decline-wait-time", true, false, false},
    {"--address-prefix-len", true, false, false},
    {"-v", false, false, false},
    {"--version", false, false, false},
};

// What kestrano itself gives a dhcpcd that it starts again: its configuration file, -4, the link.
constexpr OptionSpec kDhcpcdRestartOptions[] = {
    {"-4", false, false, false},
    {"-f", true, true, false},
};

// dhcpcd's short options that take a value (dhcpcd(8) SYNOPSIS), for telling values from interfaces.
constexpr std::string_view kDhcpcdValueLetters = "CceFfhIijlmOoQrSstuvWXZzy";
constexpr std::string_view kDhcpcdValueLongOptions[] = {
    "--nohook",    "--script",        "--env",       "--fqdn",      "--config",         "--hostname",
    "--clientid",  "--vendorclassid", "--logfile",   "--leasetime", "--metric",         "--nooption",
    "--option",    "--require",       "--request",   "--static",    "--inform",         "--timeout",
    "--userclass", "--vendor",        "--whitelist", "--blacklist", "--denyinterfaces", "--allowinterfaces",
    "--reboot"};

// Parse reports what it met and refuses nothing itself. An empty unknown or lacksValue means there
// was no such option, and each caller decides what it tolerates: VetParsed refuses an unknown
// option, while IsDhclientFor lets it pass.
struct CommandLine {
    std::vector<std::string> interfaces;
    std::vector<std::pair<std::string, std::string>> files;  // option, file
    std::string unknown;                                     // the first option not in the table
    std::string lacksValue;                                  // an option at the end without its value
    bool ipv6Only = false;
};

// Walks the words once, left to right. With kDhclientOptions, "-4 -cf /etc/a.conf eth0" gives
// files {("-cf", "/etc/a.conf")} and interfaces {"eth0"}. The table is taken by array reference so
// that its length is deduced.
template <size_t N>
CommandLine Parse(const std::vector<std::string>& arguments, const OptionSpec (&options)[N]) {
    CommandLine line;
    for (size_t at = 0; at < arguments.size(); ++at) {
        const std::string& word = arguments[at];
        // An empty word or a lone "-" is too short to be an option and is kept as an interface
        // word.
        if (word.size() < 2 || word[0] != '-') {
            line.interfaces.push_back(word);
            continue;
        }
        // The whole word has to match, so a value glued to its option, as in "-cf/etc/a.conf",
        // makes the word unknown rather than being split.
        const auto spec = std::find_if(std::begin(options), std::end(options),
                                       [&](const OptionSpec& o) { return word == o.name; });
        if (spec == std::end(options)) {
            // Only the first unknown option is kept for the message. It is assumed to take no
            // value, so a word after it may end up in interfaces; VetParsed therefore tests
            // unknown before it looks at the interfaces.
            line.unknown = line.unknown.empty() ? word : line.unknown;
            continue;
        }
        line.ipv6Only = line.ipv6Only || spec->ipv6Only;
        if (!spec->takesValue) {
            continue;
        }
        // Nothing can follow the last word, so the loop ends here and the missing value is left
        // for the caller to judge.
        if (at + 1 >= arguments.size()) {
            line.lacksValue = word;
            break;
        }
        if (spec->namesFile) {
            line.files.emplace_back(word, arguments[at + 1]);
        }
        // Steps over the value, even one that begins with '-', so that it is read neither as an
        // option nor as an interface.
        ++at;
    }
    return line;
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool Contains(const std::vector<std::string>& words, const std::string& word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// dhcpcd's interfaces among arguments parsed as getopt_long would: "-fFILE" and "--config=FILE" carry
// their value, "-f FILE" and "--config FILE" take the next word.
std::vector<std::string> DhcpcdInterfaces(const std::vector<std::string>& arguments) {
    // Unlike Parse, this keeps no record of unknown options; it needs only to know which words are
    // values, so that a file name is not taken for an interface.
    std::vector<std::string> interfaces;
    for (size_t at = 0; at < arguments.size(); ++at) {
        const std::string& word = arguments[at];
        if (word.size() < 2 || word[0] != '-') {
            interfaces.push_back(word);
        } else if (word[1] == '-') {
            // A long option that carries '=' already has its value, so the next word stays a
            // candidate for an interface.
            const bool takesNext =
                word.find('=') == std::string::npos &&
                std::find(std::begin(kDhcpcdValueLongOptions), std::end(kDhcpcdValueLongOptions), word) !=
                    std::end(kDhcpcdValueLongOptions);
            at += takesNext ? 1 : 0;
        } else {
            // In a cluster the first letter that takes a value ends the options. In "-bf" it is
            // the last character (2 == 3 - 1), so the next word is the value; in "-fFILE" it is at
            // 1 of 6 characters, so the rest of the word is. With no such letter the result is
            // npos, which does not equal size() - 1.
            const size_t letter = word.find_first_of(kDhcpcdValueLetters, 1);
            at += letter == word.size() - 1 ? 1 : 0;
        }
    }
    return interfaces;
}

// Stops at the first file with a non-empty reason, so why describes the earliest one on the
// command line and is left alone when every file passes.
bool VetFiles(const CommandLine& line, std::string* why) {
    for (const auto& [option, file] : line.files) {
        if (const std::string reason = UntrustedPathReason(file); !reason.empty()) {
            *why = "names " + option + " " + file + ", and " + reason;
            return false;
        }
    }
    return true;
}

// The order of the tests matters: an unknown option or a missing value makes the split into
// interfaces and files unreliable, so those are refused before either list is used. The files come
// last, and why is written only on refusal.
bool VetParsed(const char* client, const CommandLine& line, const std::string& interfaceName,
               std::string* why) {
    if (!line.unknown.empty()) {
        *why = "has the option " + line.unknown + ", which kestrano does not pass on to " + client;
    } else if (!line.lacksValue.empty()) {
        *why = "has " + line.lacksValue + " without its value";
    } else if (line.ipv6Only) {
        *why = std::string("is for a DHCPv6 ") + client;
    } else if (!Contains(line.interfaces, interfaceName)) {
        *why = "does not name " + interfaceName;
    } else {
        return VetFiles(line, why);
    }
    return false;
}

}  // namespace

// at is the index of the first argument after the applet name: 1 for "udhcpc -i eth1", 2 for
// "busybox udhcpc -i eth1".
bool IsUdhcpcFor(const std::vector<std::string>& argv, const std::string& interfaceName) {
    size_t at = 1;
    if (!argv.empty() && BaseName(argv[0]) == "busybox") {
        at = 2;
    }
    // The size test comes first because it keeps argv[at - 1] in range, both for an empty argv and
    // for "busybox" alone.
    if (argv.size() < at || BaseName(argv[at - 1]) != "udhcpc") {
        return false;
    }
    // Each later interface option overwrites this, so the last one given wins.
    std::string named = "eth0";  // udhcpc's own default
    for (; at < argv.size(); ++at) {
        const std::string& arg = argv[at];
        // An "-i" at the very end has no value and matches none of the branches, which leaves the
        // name found so far.
        if ((arg == "-i" || arg == "--interface") && at + 1 < argv.size()) {
            named = argv[++at];
        } else if (arg.rfind("--interface=", 0) == 0) {
            // 12 is the length of "--interface=".
            named = arg.substr(12);
        } else if (arg.size() > 2 && arg.rfind("-i", 0) == 0) {
            // The attached form: "-ieth1" gives "eth1".
            named = arg.substr(2);
        }
    }
    return named == interfaceName;
}

bool IsDhclientFor(const std::vector<std::string>& argv, const std::string& interfaceName) {
    if (argv.empty() || BaseName(argv[0]) != "dhclient") {
        return false;
    }
    // An unknown option does not matter here, since this only recognises a running client; passing
    // its arguments on is decided by VetClientArguments.
    const CommandLine line = Parse(std::vector<std::string>(argv.begin() + 1, argv.end()), kDhclientOptions);
    return !line.ipv6Only && line.lacksValue.empty() && Contains(line.interfaces, interfaceName);
}

bool IsDhcpcdFor(const std::vector<std::string>& argv, const std::string& interfaceName, bool managerMode) {
    if (argv.empty()) {
        return false;
    }
    // A process title arrives as one string in argv[0], so it is split here: "dhcpcd: eth0 [ip4]"
    // has "eth0" as its second word.
    const std::vector<std::string_view> title = SplitWords(argv[0]);
    if (!title.empty() && title[0] == "dhcpcd:") {
        // dhcpcd's own title; its helper processes ("[privileged proxy] eth0") serve no link themselves.
        return title.size() > 1 && (title[1] == interfaceName || (managerMode && title[1] == "[manager]"));
    }
    if (BaseName(argv[0]) != "dhcpcd") {
        return false;
    }
    const std::vector<std::string> interfaces =
        DhcpcdInterfaces(std::vector<std::string>(argv.begin() + 1, argv.end()));
    // Without interface words dhcpcd counts as serving the link only in manager mode; otherwise
    // the link has to be named.
    return Contains(interfaces, interfaceName) || (managerMode && interfaces.empty());
}

bool VetClientArguments(DhcpClientKind kind, const std::vector<std::string>& arguments,
                        const std::string& interfaceName, std::string* why) {
    switch (kind) {
        case DhcpClientKind::Dhclient:
            return VetParsed("dhclient", Parse(arguments, kDhclientOptions), interfaceName, why);
        case DhcpClientKind::Dhcpcd:
            // Uses the short restart table, not the wider value lists that DhcpcdInterfaces knows,
            // so any option besides -4 and -f is refused as unknown.
            return VetParsed("dhcpcd", Parse(arguments, kDhcpcdRestartOptions), interfaceName, why);
        default:
            break;
    }
    // For the remaining kinds an empty list is the only acceptable one, and interfaceName plays no
    // part.
    if (!arguments.empty()) {
        *why = "has arguments, and kestrano passes none to this client";
        return false;
    }
    return true;
}

// Given "-lf a -lf b", the value of "-lf" is "b". An option in last place has no value and is
// ignored, and the bound i + 1 < size() also holds for an empty list, where size() - 1 would wrap.
std::string OptionValue(const std::vector<std::string>& arguments, const char* option,
                        const std::string& fallback) {
    std::string value = fallback;
    for (size_t i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == option) {
            // Skips the value just taken, so a value spelled like the option is not read as a
            // second occurrence.
            value = arguments[++i];
        }
    }
    return value;
}

}  // namespace linuxnet
