/*
 * Turns a subcommand's argument list into option values and positionals, checked against the specs
 * its caller supplies. Parse walks the list once and fills the members that Has, Value and Values
 * read afterwards; it stops at the first error, whose reason Fail keeps. ParsePort and WantsHelp
 * use none of that state, and WantsHelp reads the raw arguments, so it can run before Parse.
 */
#include "cli/options.h"

#include <charconv>

bool ParsedOptions::Fail(std::string reason) {
    m_error = std::move(reason);
    return false;
}

bool ParsedOptions::Parse(const std::vector<OptionSpec>& specs, const std::vector<std::string>& arguments,
                          size_t positionals) {
    bool optionsEnd = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (optionsEnd || argument.size() < 2 || argument.compare(0, 2, "--") != 0) {
            m_positionals.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnd = true;
            continue;
        }
        // Without a "=", find gives npos and substr takes the whole argument as the name.
        const size_t equals = argument.find('=');
        const std::string name = argument.substr(0, equals);
        const OptionSpec* spec = nullptr;
        for (const OptionSpec& candidate : specs) {
            spec = candidate.name == name ? &candidate : spec;
        }
        if (!spec) {
            return Fail("unknown option " + name);
        }
        std::string value;
        if (spec->takesValue && equals != std::string::npos) {
            value = argument.substr(equals + 1);
        } else if (spec->takesValue && i + 1 < arguments.size()) {
            // The next argument is taken whatever it looks like: "--body --json" gives the body
            // "--json". The ++i keeps the loop from reading it again.
            value = arguments[++i];
        } else if (spec->takesValue || equals != std::string::npos) {
            return Fail(name + (spec->takesValue ? " needs a value" : " takes no value"));
        }
        if (Has(name) && !spec->repeatable) {
            return Fail(name + " may be given only once");
        }
        // A flag stores an empty string here, which is what makes Has true for it.
        m_values[name].push_back(value);
    }
    if (m_positionals.size() != positionals) {
        return Fail(positionals == 0 ? "unexpected argument " + m_positionals.front()
                                     : "needs " + std::to_string(positionals) + " argument" +
                                           (positionals == 1 ? "" : "s"));
    }
    return true;
}

std::string ParsedOptions::Value(const std::string& name) const {
    const auto values = m_values.find(name);
    return values == m_values.end() || values->second.empty() ? std::string() : values->second.front();
}

const std::vector<std::string>& ParsedOptions::Values(const std::string& name) const {
    static const std::vector<std::string> kNone;
    const auto values = m_values.find(name);
    return values == m_values.end() ? kNone : values->second;
}

int ParsePort(const std::string& text) {
    int port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    // from_chars stops at the first byte that is no digit: "25x" yields 25 but leaves end short,
    // so it is refused; "70000" parses whole and fails the range below.
    const bool whole = error == std::errc() && end == text.data() + text.size() && !text.empty();
    return whole && port >= 1 && port <= 65535 ? port : 0;
}

bool WantsHelp(const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments) {
        if (argument == "--") {
            return false;
        }
        if (argument == "--help") {
            return true;
        }
    }
    return false;
}
