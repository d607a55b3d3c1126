/*
 * Checks a strict test of an engine address's text and a URL type that parses such an address,
 * mostly from tables of cases. The two do not accept the same strings: a port of +8080 passes the
 * text test and is refused by the parser. The last tests add a query pair to a parsed address and
 * look at the text that comes out.
 */
#include "engine_address.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "printable.h"

namespace tessarine {
namespace {

using testing::printable;

const std::string kKey = "0123456789abcdef0123456789abcdef0123456789abcdef";  // 48 lowercase hex digits

// Puts the port in unchecked, so a case can pass an empty, signed or overlong one and still have
// the rest of the address correct.
std::string address_with_port(const std::string& port) { return "http://127.0.0.1:" + port + "/?key=" + kKey; }

TEST(EngineAddressForm, AcceptsExactlyTheEngineAddressForm) {
    struct Case {
        std::string text;
        bool valid;
    };
    // The port is judged by its value, which must lie from 1 to 65535, and not by its length:
    // 0008080 has seven digits and passes, while 000 fails as zero. The key must be exactly 48
    // lowercase hex digits, and the whole text must match, so even one space or newline at either
    // end refuses it.
    const Case cases[] = {
        {address_with_port("8080"), true},
        {address_with_port("1"), true},
        {address_with_port("65535"), true},
        {address_with_port("00080"), true},       // leading zeros allowed
        {address_with_port("0008080"), true},
        {address_with_port("+8080"), true},       // one leading "+" allowed
        {address_with_port("0"), false},
        {address_with_port("000"), false},
        {address_with_port("65536"), false},
        {address_with_port("99999999999999999999999"), false},  // would wrap a 64-bit value
        {address_with_port(""), false},
        {address_with_port("+"), false},
        {address_with_port("-"), false},
        {address_with_port("-8080"), false},
        {address_with_port("++8080"), false},
        {address_with_port("80+80"), false},
        {address_with_port(" 8080"), false},
        {address_with_port("8080 "), false},
        {address_with_port("80a"), false},
        {"http://127.0.0.1:8080/?key=0123456789ABCDEF0123456789abcdef0123456789abcdef", false},  // uppercase
        {"http://127.0.0.1:8080/?key=" + kKey.substr(1), false},                                  // 47 digits
        {"http://127.0.0.1:8080/?key=" + kKey + "0", false},                                      // 49 digits
        {"http://127.0.0.1:8080/?key=0123456789abcdef0123456789abcdef0123456789abcdeg", false},  // not hex
        {address_with_port("8080") + "&x=1", false},
        {address_with_port("8080") + "#frag", false},
        {address_with_port("8080") + "\n", false},
        {" " + address_with_port("8080"), false},
        {"http://127.0.0.1:8080?key=" + kKey, false},  // no "/" before "?"
        {"http://127.0.0.1:8080/?KEY=" + kKey, false},
        {"http://127.0.0.1:8080/x?key=" + kKey, false},
        {"http://127.0.0.1/?key=" + kKey, false},       // no port at all
        {"http://localhost:8080/?key=" + kKey, false},
        {"http://[::1]:8080/?key=" + kKey, false},
        {"https://127.0.0.1:8080/?key=" + kKey, false},
        {"HTTP://127.0.0.1:8080/?key=" + kKey, false},
        {"http://127.0.0.10:8080/?key=" + kKey, false},
        // The port ends at the first "/?key=", so the second one belongs to the key.
        {"http://127.0.0.1:8080/?key=/?key=" + kKey, false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(printable(c.text));
        EXPECT_EQ(is_valid_engine_url(c.text), c.valid);
    }
}

TEST(EngineUrl, SerialisesAsTheUrlStandardReadsIt) {
    struct Case {
        std::string port;
        std::optional<std::string> url;  // nothing: the parser refuses the address
        std::string origin;
    };
    // The port is read as a number and then written back: 00080 becomes 80, which is the default
    // for http and so disappears from both the URL and the origin, while 0008080 becomes 8080 and
    // stays.
    const Case cases[] = {
        {"8080", "http://127.0.0.1:8080/?key=" + kKey, "http://127.0.0.1:8080"},
        {"1", "http://127.0.0.1:1/?key=" + kKey, "http://127.0.0.1:1"},
        {"65535", "http://127.0.0.1:65535/?key=" + kKey, "http://127.0.0.1:65535"},
        {"0008080", "http://127.0.0.1:8080/?key=" + kKey, "http://127.0.0.1:8080"},
        {"80", "http://127.0.0.1/?key=" + kKey, "http://127.0.0.1"},     // the scheme's default port
        {"00080", "http://127.0.0.1/?key=" + kKey, "http://127.0.0.1"},
        {"8081", "http://127.0.0.1:8081/?key=" + kKey, "http://127.0.0.1:8081"},
        {"+8080", std::nullopt, ""},  // the address form allows it, the URL parser does not
        {"65536", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("port " + c.port);
        std::optional<EngineUrl> url = EngineUrl::parse(address_with_port(c.port));
        // A mismatch must end the test here, since *c.url below may be read only when the case has
        // a URL.
        ASSERT_EQ(url.has_value(), c.url.has_value());
        // For a refused address the empty origin in the table is a filler and is not compared.
        if (url) {
            EXPECT_EQ(url->serialize(), *c.url);
            EXPECT_EQ(url->origin(), c.origin);
        }
    }
}

TEST(EngineUrl, AppendedPairFollowsTheKey) {
    const struct {
        std::string port;
        std::string expected;
    } cases[] = {
        {"8080", "http://127.0.0.1:8080/?key=" + kKey + "&setup=1"},
        {"00080", "http://127.0.0.1/?key=" + kKey + "&setup=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("port " + c.port);
        std::optional<EngineUrl> url = EngineUrl::parse(address_with_port(c.port));
        ASSERT_TRUE(url.has_value());
        url->append_query_pair("setup", "1");
        EXPECT_EQ(url->serialize(), c.expected);
    }
}

TEST(EngineUrl, AppendedPairIsFormEncoded) {
    std::optional<EngineUrl> url = EngineUrl::parse(address_with_port("8080"));
    ASSERT_TRUE(url.has_value());
    // Form encoding turns the space into +, & into %26, = into %3D and the two UTF-8 bytes into
    // %C3%A9. The & and = that join the pairs stay plain; if those inside the value did too, it
    // would read back as two pairs.
    url->append_query_pair("a b", "x&y=\xC3\xA9");
    EXPECT_EQ(url->serialize(), "http://127.0.0.1:8080/?key=" + kKey + "&a+b=x%26y%3D%C3%A9");
    EXPECT_EQ(url->origin(), "http://127.0.0.1:8080");  // the query does not touch the origin
}

}  // namespace
}  // namespace tessarine
