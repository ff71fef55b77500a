// The command line's option parser and JSON writer.
#include <gtest/gtest.h>

#include "cli/json_writer.h"
#include "cli/options.h"

namespace {

// Checks the parser, the port reader and the JSON writer in memory, with no process or network,
// mostly by tables of input and exact expected text. Parsing goes by this shared list of options:
// the first flag says that an option takes a value, the second that it may be repeated, and one
// with neither is a plain switch. Parse must succeed before the values are asked for. The writer
// is driven by chained calls that add to one text, and that text is compared whole.
const std::vector<OptionSpec> kSpecs = {
    {"--to", true}, {"--attach", true, true}, {"--verbose"}, {"--port", true}};

// positionals is the exact number of arguments wanted besides the options: one too many and one
// too few are both errors.
struct ParseCase {
    const char* name;
    std::vector<std::string> arguments;
    size_t positionals;
    const char* error;  // "" when the arguments are good
};

class OptionsTest : public testing::TestWithParam<ParseCase> {};

TEST_P(OptionsTest, ParsesOrSaysWhatIsWrong) {
    ParsedOptions options;
    const bool parsed = options.Parse(kSpecs, GetParam().arguments, GetParam().positionals);
    EXPECT_EQ(options.Error(), GetParam().error);
    // The return value and the error text must agree: true exactly when the text is empty.
    EXPECT_EQ(parsed, std::string(GetParam().error).empty());
}

// An option that needs a value takes the next argument even if it begins with dashes, so "--to
// --verbose" is good and sets no switch. After "--" everything is positional and the "--" itself
// is not counted, so "-- --verbose" meets the count of 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, OptionsTest,
    testing::Values(ParseCase{"Good", {"--to", "a@b", "--verbose", "--attach", "x", "--attach=y"}, 0, ""},
                    ParseCase{"Unknown", {"--bogus"}, 0, "unknown option --bogus"},
                    ParseCase{"MissingValue", {"--to"}, 0, "--to needs a value"},
                    ParseCase{"ValueForAFlag", {"--verbose=yes"}, 0, "--verbose takes no value"},
                    ParseCase{"GivenTwice", {"--to", "a", "--to", "b"}, 0, "--to may be given only once"},
                    ParseCase{"StrayArgument", {"example.test"}, 0, "unexpected argument example.test"},
                    ParseCase{"MissingArgument", {}, 1, "needs 1 argument"},
                    ParseCase{"DashValueIsAValue", {"--to", "--verbose"}, 0, ""},
                    ParseCase{"AfterTheEndOfOptions", {"--", "--verbose"}, 1, ""}),
    [](const testing::TestParamInfo<ParseCase>& row) { return row.param.name; });

// The table's tests are registered as Cases/OptionsTest, so a plain test may use the suite name
// OptionsTest beside them.
TEST(OptionsTest, ValuesInTheOrderGiven) {
    ParsedOptions options;
    // Only the first "=" separates name from value: "--to=a@b=c" gives "a@b=c". Both spellings of
    // --attach add to one list, in order.
    ASSERT_TRUE(options.Parse(kSpecs, {"--attach", "one", "--to=a@b=c", "--attach=two", "domain"}, 1));
    EXPECT_EQ(options.Values("--attach"), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(options.Value("--to"), "a@b=c");
    // An option not given reads as "", the same as an empty value.
    EXPECT_EQ(options.Value("--port"), "");
    EXPECT_FALSE(options.Has("--verbose"));
    EXPECT_EQ(options.Positionals(), (std::vector<std::string>{"domain"}));
}

TEST(OptionsTest, PortsAreWholeDecimalNumbersInRange) {
    // 0 means "not a port", so the text "0" is refused like any bad one. The whole text must be
    // digits, without sign, space or suffix. The last row exceeds even 64 bits, so an overflow
    // must not wrap round to a port that looks good.
    for (const auto& [text, port] : std::vector<std::pair<std::string, int>>{{"25", 25},
                                                                             {"1", 1},
                                                                             {"65535", 65535},
                                                                             {"0", 0},
                                                                             {"65536", 0},
                                                                             {"-25", 0},
                                                                             {"25x", 0},
                                                                             {"", 0},
                                                                             {" 25", 0},
                                                                             {"99999999999999999999", 0}}) {
        EXPECT_EQ(ParsePort(text), port) << text;
    }
}

// text is a std::string because it may hold a zero byte; the expected JSON has that byte escaped,
// so a C string is enough.
struct StringCase {
    const char* name;
    std::string text;
    const char* json;
};

class JsonStringTest : public testing::TestWithParam<StringCase> {};

TEST_P(JsonStringTest, IsEscapedSoThatNoByteIsLost) {
    EXPECT_EQ(JsonWriter().String(GetParam().text).Text(), GetParam().json);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonStringTest,
    testing::Values(StringCase{"Plain", "eth0", "\"eth0\""},
                    StringCase{"QuoteAndBackslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
                    StringCase{"ControlCharacters", std::string("\t\r\n\x01\x7f\0", 6),
                               "\"\\t\\r\\n\\u0001\\u007f\\u0000\""},
                    StringCase{"Utf8KeptAsItIs", "\xe5\xae\x8b\xe4\xbd\x93", "\"\xe5\xae\x8b\xe4\xbd\x93\""},
                    StringCase{"GbkBytesAsTheirValues", "\xcb\xce", "\"\\u00cb\\u00ce\""},
                    StringCase{"OverlongForm", "\xc0\xaf", "\"\\u00c0\\u00af\""},
                    StringCase{"Surrogate", "\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""},
                    StringCase{"CutSequence", "\xe5\xae", "\"\\u00e5\\u00ae\""}),
    [](const testing::TestParamInfo<StringCase>& row) { return row.param.name; });

// A text longer than a short name or address, with or without a byte to escape, is written the same way,
// separators included.
TEST(JsonWriterTest, LongTextsAreWrittenAsShortOnes) {
    const std::string plain(100, 'a');
    JsonWriter json;
    // Long texts appear both as values and as keys, each once plain and once with a last character
    // to escape, so a comma or colon lost after either kind would show.
    json.BeginArray().String(plain).String(plain + "\"").BeginObject().Key(plain).Number(1).Key(plain + "\t");
    json.Null().EndObject().EndArray();
    EXPECT_EQ(json.Text(),
              "[\"" + plain + "\",\"" + plain + "\\\"\",{\"" + plain + "\":1,\"" + plain + "\\t\":null}]");
}

// Every byte value at every place of a short and a long text, inside the words the plain bytes are
// looked at in and in the tail after them: it goes out as it is exactly when it is printable ASCII other
// than the quote and the backslash, and the text after it survives.
TEST(JsonWriterTest, EveryByteAtEveryPlaceIsEscapedOrNot) {
    // Neither 13 nor 70 is a multiple of 4 or 8, so reading by words of either size leaves a tail,
    // of 5 and 6 bytes for words of 8.
    for (const size_t size : {size_t{13}, size_t{70}}) {
        // The last place is kept for the 'z' that proves the end was written, so at stops one
        // short.
        for (size_t at = 0; at + 1 < size; ++at) {
            for (int value = 0; value < 256; ++value) {
                std::string text(size, 'a');
                text[at] = static_cast<char>(value);
                text.back() = 'z';
                JsonWriter json;
                json.String(text);
                // A byte from 0x80 up stands alone among ASCII letters here, so it is never valid
                // UTF-8 and must be escaped; 0x7F is escaped too.
                const bool plain = value >= 0x20 && value < 0x7F && value != '"' && value != '\\';
                // Compares two truths: the output equals the quoted input exactly when the byte is
                // plain, so a needless escape fails as much as a missing one. ASSERT stops at the
                // first of the 20736 texts that fails.
                ASSERT_EQ(json.Text() == "\"" + text + "\"", plain) << "byte " << value << " at " << at;
                ASSERT_EQ(json.Text().substr(json.Text().size() - 2), "z\"")
                    << "byte " << value << " at " << at;
            }
        }
    }
}

TEST(JsonWriterTest, SeparatesMembersAndElements) {
    JsonWriter json;
    // The comma depends on what came before at the same level: none after an opening bracket or a
    // key, one after a finished value, including a nested object or array. The empty object checks
    // that closing at once leaves no stray comma.
    json.BeginObject().Key("name").String("lo").Key("addresses").BeginArray();
    json.BeginObject().Key("address").String("127.0.0.1").EndObject();
    json.BeginObject().EndObject();
    json.EndArray().Key("dhcp").Bool(false).Key("index").Number(-1).Key("seconds").Fraction(0.25);
    json.Key("server").Null().EndObject();
    // Fraction writes six decimals, so 0.25 comes out as 0.250000.
    EXPECT_EQ(json.Text(),
              "{\"name\":\"lo\",\"addresses\":[{\"address\":\"127.0.0.1\"},{}],\"dhcp\":false,\"index\":-1,"
              "\"seconds\":0.250000,\"server\":null}");
}

}  // namespace
