// The HELO name from a host name and the text of /etc/hosts, the names that count as fully qualified,
// and the address literal of either family. The session's use of them, under host names of the tests'
// own, is in smtpsession_test.
#include <string>

#include <gtest/gtest.h>

#include "mail/helo_name.h"

namespace {

struct HostsCase {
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
    std::string text;
    bool dotted;
};

class DottedHostName : public testing::TestWithParam<NameCase> {};

TEST_P(DottedHostName, IsTwoLabelsOrMoreOfLettersDigitsAndInnerHyphens) {
    EXPECT_EQ(IsDottedHostName(GetParam().text), GetParam().dotted);
}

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

struct LiteralCase {
    const char* name;
    std::string address;  // as CSocket::GetSockName writes it
    std::string literal;
};

class HeloLiteral : public testing::TestWithParam<LiteralCase> {};

TEST_P(HeloLiteral, IsTheAddressInBracketsWithTheIpv6Tag) {
    EXPECT_EQ(HeloAddressLiteral(GetParam().address).str(), GetParam().literal);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeloLiteral,
    testing::Values(LiteralCase{"Ipv4", "198.18.0.2", "[198.18.0.2]"},
                    LiteralCase{"Ipv6", "fd00:5eed::2", "[IPv6:fd00:5eed::2]"},
                    LiteralCase{"Ipv6Loopback", "::1", "[IPv6:::1]"},
                    LiteralCase{"Ipv6Full", "2001:db8:1:2:3:4:5:6", "[IPv6:2001:db8:1:2:3:4:5:6]"},
                    LiteralCase{"Ipv4MappedIpv6", "::ffff:198.18.0.2", "[IPv6:::ffff:198.18.0.2]"},
                    LiteralCase{"LinkLocalWithoutItsZone", "fe80::2%eth0", "[IPv6:fe80::2]"},
                    LiteralCase{"NoAddress", "", ""}),
    [](const testing::TestParamInfo<LiteralCase>& p) { return std::string(p.param.name); });

}  // namespace
