// The HELO name from a host name and the text of /etc/hosts, and the names that count as fully
// qualified. The session's use of them, under host names of the tests' own, is in smtpsession_test.
#include <string>

#include <gtest/gtest.h>

#include "mail/helo_name.h"

namespace {

struct HostsCase {
    // Becomes the last part of the generated test's name, so it may hold only letters, digits and
    // underscores and must differ from the other names in the suite.
    const char* name;
    std::string hostName;
    std::string hosts;
    std::string fqdn;  // "" for none: the session then gives the address literal
};

class FullyQualified : public testing::TestWithParam<HostsCase> {};

TEST_P(FullyQualified, IsTheHostNameOrTheDottedNameOfItsLineInHosts) {
    const HostsCase& c = GetParam();
    EXPECT_EQ(FullyQualifiedHostName(c.hostName, c.hosts).str(), c.fqdn);
}

// The first line offers no dotted name besides its address; the second pairs the short name vm
// with a dotted one. Cases that expect vm.example.test from this text therefore need the second
// line to be found by its short name.
const std::string kDebian = "127.0.0.1\tlocalhost\n127.0.1.1\tvm.example.test\tvm\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, FullyQualified,
    testing::Values(HostsCase{"DottedHostNameStandsAsItIs", "pc.example.test", kDebian, "pc.example.test"},
                    HostsCase{"TheDottedNameOfTheLineThatNamesTheHost", "vm", kDebian, "vm.example.test"},
                    HostsCase{"TheFirstDottedNameOfTheLine", "vm", "10.0.0.2 vm vm.one.test vm.two.test\n",
                              "vm.one.test"},
                    HostsCase{"LetterCaseOfTheHostName", "VM", kDebian, "vm.example.test"},
                    HostsCase{"ALaterLineWhenTheFirstHasNoDottedName", "vm",
                              "127.0.0.1 localhost vm\n198.18.0.2 vm.lan vm\n", "vm.lan"},
                    HostsCase{"NoLineNamesTheHost", "pc", kDebian, ""},
                    HostsCase{"ANameThatOnlyBeginsLikeTheHost", "vm", "127.0.1.1 vm2.example.test vm2\n", ""},
                    HostsCase{"OnlyTheHostItself", "vm", "127.0.0.1 localhost\n127.0.0.1 vm\n", ""},
                    HostsCase{"TheHostInACommentOnly", "vm", "127.0.1.1 box.example.test # vm\n", ""},
                    HostsCase{"ADottedNameInACommentOnly", "vm", "127.0.1.1 vm # vm.example.test\n", ""},
                    HostsCase{"NotAHostNamePassedOver", "vm",
                              "127.0.1.1 vm_1.lan vm.lan. vm.example.test vm\n", "vm.example.test"},
                    HostsCase{"CrLfLineEnds", "vm", "127.0.0.1 localhost\r\n127.0.1.1 vm.example.test vm\r\n",
                              "vm.example.test"},
                    HostsCase{"NoHostName", "", kDebian, ""}, HostsCase{"NoHostsFile", "vm", "", ""}),
    [](const testing::TestParamInfo<HostsCase>& p) { return std::string(p.param.name); });

struct NameCase {
    const char* name;
    // Passed whole to the check, with no trimming, so that a leading or trailing dot stays part of
    // what is judged.
    std::string text;
    bool dotted;
};

class DottedHostName : public testing::TestWithParam<NameCase> {};

TEST_P(DottedHostName, IsTwoLabelsOrMoreOfLettersDigitsAndInnerHyphens) {
    EXPECT_EQ(IsDottedHostName(GetParam().text), GetParam().dotted);
}

// Longest and Of254Characters sit on either side of the limit on the whole name: 63 + 63 + 63 + 61
// letters and three dots make 253, and one more letter makes 254. Their labels all stay within 63,
// so only the total can decide; LabelOf64 tests the label limit by itself in a short name.
INSTANTIATE_TEST_SUITE_P(
    Cases, DottedHostName,
    testing::Values(NameCase{"TwoLabels", "vm.lan", true},
                    NameCase{"InnerHyphen", "my-pc.example.test", true}, NameCase{"DigitsOnly", "1.2", true},
                    NameCase{"Longest",
                             std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') +
                                 "." + std::string(61, 'd'),
                             true},
                    NameCase{"OneLabel", "vm", false}, NameCase{"Empty", "", false},
                    NameCase{"TrailingDot", "vm.lan.", false}, NameCase{"LeadingDot", ".lan", false},
                    NameCase{"EmptyLabel", "vm..lan", false}, NameCase{"Underscore", "vm_1.lan", false},
                    NameCase{"LeadingHyphen", "-vm.lan", false}, NameCase{"TrailingHyphen", "vm-.lan", false},
                    NameCase{"LabelOf64", std::string(64, 'a') + ".lan", false},
                    NameCase{"AddressLiteral", "[198.18.0.2]", false},
                    NameCase{"Of254Characters",
                             std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') +
                                 "." + std::string(62, 'd'),
                             false}),
    [](const testing::TestParamInfo<NameCase>& p) { return std::string(p.param.name); });

}  // namespace
