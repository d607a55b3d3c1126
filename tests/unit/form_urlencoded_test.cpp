#include "form_urlencoded.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "printable.h"

namespace tessarine {
namespace {

using testing::printable;
using Pairs = std::vector<std::pair<std::string, std::string>>;

const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD

TEST(FormUrlencoded, ParsesPairs) {
    struct Case {
        std::string query;
        Pairs pairs;
    };
    const Case cases[] = {
        {"", {}},
        {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
        {"&a=1&&b=2&", {{"a", "1"}, {"b", "2"}}},
        {"&&", {}},
        {"a", {{"a", ""}}},
        {"a=", {{"a", ""}}},
        {"=v", {{"", "v"}}},
        {"=", {{"", ""}}},
        {"a=b=c", {{"a", "b=c"}}},
        {"k=v1&k=v2", {{"k", "v1"}, {"k", "v2"}}},
        {"a+b=c+d", {{"a b", "c d"}}},
        {"%61=%3D%26", {{"a", "=&"}}},
        {"a=%2B+", {{"a", "+ "}}},           // an escaped "+" is not a space
        {"a=%zz%4%", {{"a", "%zz%4%"}}},     // broken escapes stay
        {"a=%C3%A9", {{"a", "\xC3\xA9"}}},
        {"a=%c3%a9", {{"a", "\xC3\xA9"}}},
        {"a=%00", {{"a", std::string("\0", 1)}}},
        {"a=%FF", {{"a", kReplacement}}},
        {"a=%E2%82A", {{"a", kReplacement + "A"}}},
        {"%FF=1", {{kReplacement, "1"}}},
        {"a=\xC3\xA9", {{"a", "\xC3\xA9"}}},  // raw UTF-8 passes through
        {"a=%26b", {{"a", "&b"}}},            // decoding comes after the split
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(printable(c.query));
        EXPECT_EQ(parse_form_urlencoded(c.query), c.pairs);
    }
}

TEST(FormUrlencoded, PercentDecodesOnlyCompleteEscapes) {
    struct Case {
        std::string text;
        std::string bytes;
    };
    const Case cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"%41", "A"},
        {"ab%41", "abA"},  // an escape at the very end
        {"%41b", "Ab"},
        {"%aF", "\xAF"},
        {"%4", "%4"},
        {"ab%4", "ab%4"},
        {"%", "%"},
        {"%%41", "%A"},
        {"%4g", "%4g"},
        {"%g4", "%g4"},
        {"%2541", "%41"},  // decoded once only
        {"+", "+"},        // "+" is form syntax, not percent-encoding
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(printable(c.text));
        EXPECT_EQ(printable(percent_decode(c.text)), printable(c.bytes));
    }
}

TEST(FormUrlencoded, EncodesForForms) {
    struct Case {
        std::string text;
        std::string encoded;
    };
    const Case cases[] = {
        {"", ""},
        {"azAZ09", "azAZ09"},
        {"*-._", "*-._"},
        {" ", "+"},
        {"a b", "a+b"},
        {"~", "%7E"},
        {"&=+%/?#", "%26%3D%2B%25%2F%3F%23"},
        {"\xC3\xA9", "%C3%A9"},
        {std::string("\0\x7F", 2), "%00%7F"},
        {"\xFF", "%FF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(printable(c.text));
        EXPECT_EQ(form_urlencode(c.text), c.encoded);
    }
}

TEST(FormUrlencoded, EncodedPairsParseBack) {
    const std::pair<std::string, std::string> pairs[] = {
        {"setup", "1"},
        {"a b&c", "x=y+z%"},
        {"\xC3\xA9t\xC3\xA9", "\xF0\x9F\x98\x80 ~"},
    };
    for (const auto& [name, value] : pairs) {
        SCOPED_TRACE(name);
        EXPECT_EQ(parse_form_urlencoded(form_urlencode(name) + "=" + form_urlencode(value)), (Pairs{{name, value}}));
    }
}

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
    const std::string R = kReplacement;
    struct Case {
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"", ""},
        {"h\xC3\xA9llo \xF0\x9F\x98\x80", "h\xC3\xA9llo \xF0\x9F\x98\x80"},
        {"\xE2\x82" "A", R + "A"},           // a truncated sequence counts once
        {"\xE2\x82", R},
        {"\xF0\x9F\x98", R},
        {"\xF0\x9F\x98" "A", R + "A"},
        {"\xF0\x80", R + R},                 // 80 cannot follow F0: F0 alone, then 80
        {"\xC0\x80", R + R},
        {"\xED\xA0\x80", R + R + R},         // surrogate
        {"\xF4\x90\x80\x80", R + R + R + R}, // above U+10FFFF
        {"\xFF\xFE", R + R},
        {"a\x80" "b", "a" + R + "b"},
        {"\xE2\x82\xAC\x80", "\xE2\x82\xAC" + R},
        {"\xC3(", R + "("},
        // The example of the Unicode Standard, chapter 3 (U+FFFD substitution of maximal subparts).
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" + R + R + R + "b" + R + "c" + R + R + "d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(printable(c.bytes));
        EXPECT_EQ(printable(to_utf8_lossy(c.bytes)), printable(c.text));
    }
}

}  // namespace
}  // namespace tessarine
