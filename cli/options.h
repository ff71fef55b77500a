// The options of one subcommand, parsed from its arguments: flags, options with a value (given as
// "--name VALUE" or "--name=VALUE", some of them repeatable) and positional arguments.
#pragma once

#include <map>
#include <string>
#include <vector>

struct OptionSpec {
    std::string name;  // with its leading "--"
    bool takesValue = false;
    bool repeatable = false;
};

class ParsedOptions {
  public:
    // False, with the reason in Error(), on an unknown option, a missing value, a repeated option that
    // may be given once, or a number of positional arguments other than positionals.
    bool Parse(const std::vector<OptionSpec>& specs, const std::vector<std::string>& arguments,
               size_t positionals);
    const std::string& Error() const { return m_error; }

    bool Has(const std::string& name) const { return m_values.count(name) != 0; }
    // The value of an option given once; "" when it was not given.
    std::string Value(const std::string& name) const;
    const std::vector<std::string>& Values(const std::string& name) const;
    const std::vector<std::string>& Positionals() const { return m_positionals; }

  private:
    bool Fail(std::string reason);

    std::map<std::string, std::vector<std::string>> m_values;
    std::vector<std::string> m_positionals;
    std::string m_error;
};

// Whether "--help" stands among the arguments (before a "--").
bool WantsHelp(const std::vector<std::string>& arguments);

// A port number 1 to 65535 written in decimal; 0 when text is not one.
int ParsePort(const std::string& text);
