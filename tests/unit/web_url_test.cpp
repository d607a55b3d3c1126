#include "web_url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "printable.h"

namespace tessarine {
namespace {

using testing::printable;

// The expected forms are what Node's WHATWG URL gives; tests/fuzz holds the differential check over a
// larger corpus.
TEST(WebUrl, NormalisesAsTheWhatwgParserDoes) {
    struct Case {
        std::string input;
        std::optional<std::string> href;
    };
    const Case cases[] = {
        {"https://gamedb.example/forever", "https://gamedb.example/forever"},
        {"HTTPS://GameDB.Example/forever", "https://gamedb.example/forever"},
        {"  https://gamedb.example/for\tever\n ", "https://gamedb.example/forever"},
        {"https:gamedb.example", "https://gamedb.example/"},
        {"https:\\\\gamedb.example\\forever\\x", "https://gamedb.example/forever/x"},
        {"https://gamedb.example:443/a", "https://gamedb.example/a"},
        {"http://127.0.0.1:0080/", "http://127.0.0.1/"},
        {"http://127.0.0.1:/", "http://127.0.0.1/"},
        {"http://127.1:4000", "http://127.0.0.1:4000/"},
        {"http://0x7f.0.0.1:4000/", "http://127.0.0.1:4000/"},
        {"http://2130706433/", "http://127.0.0.1/"},
        {"http://0177.0.0.1./", "http://127.0.0.1/"},
        {"http://g%61medb.example/", "http://gamedb.example/"},
        // Dot segments, plain and percent-encoded.
        {"https://gamedb.example/forever/../admin", "https://gamedb.example/admin"},
        {"https://gamedb.example/forever/%2e%2E/admin", "https://gamedb.example/admin"},
        {"https://gamedb.example/forever/.%2e/admin", "https://gamedb.example/admin"},
        {"https://gamedb.example/forever/%2e./admin", "https://gamedb.example/admin"},
        {"https://gamedb.example/a/./b/%2E/c", "https://gamedb.example/a/b/c"},
        {"https://gamedb.example/a/..", "https://gamedb.example/"},
        {"https://gamedb.example/a/b/.", "https://gamedb.example/a/b/"},
        {"https://gamedb.example/../../x", "https://gamedb.example/x"},
        {"https://gamedb.example/a/..?q#f", "https://gamedb.example/?q#f"},
        {"https://gamedb.example/%2e%2e%2fx", "https://gamedb.example/%2e%2e%2fx"},
        {"https://gamedb.example/...", "https://gamedb.example/..."},
        // Escaping in each part.
        {"https://h.example/a b\"<>`{}|^?x y\"'<>`#f g\"<>`'", "https://h.example/a%20b%22%3C%3E%60%7B%7D|^?x%20y%22%27%3C%3E`#f%20g%22%3C%3E%60'"},
        {"https://h.example/\xC3\xA9?\xC3\xA9#\xC3\xA9", "https://h.example/%C3%A9?%C3%A9#%C3%A9"},
        {"https://h.example/%zz%41", "https://h.example/%zz%41"},
        {"https://h.example?", "https://h.example/?"},
        {"https://h.example#", "https://h.example/#"},
        // Refused: other schemes, relative, credentials, IPv6, IDNA, bad hosts and ports, not UTF-8.
        {"ftp://h.example/", std::nullopt},
        {"about:blank", std::nullopt},
        {"javascript:alert(1)", std::nullopt},
        {"/forever", std::nullopt},
        {"", std::nullopt},
        {"https://user:pass@gamedb.example/forever", std::nullopt},
        {"https://@gamedb.example/forever", std::nullopt},
        {"http://[::1]:4000/", std::nullopt},
        {"https://b\xC3\xBC" "cher.example/", std::nullopt},
        {"https://xn--bcher-kva.example/", std::nullopt},
        {"https:///", std::nullopt},
        {"https://h%2f.example/", std::nullopt},
        {"https://h.example:65536/", std::nullopt},
        {"https://h.example:4a/", std::nullopt},
        {"http://256.0.0.1/", std::nullopt},
        {"http://1.2.3.4.5/", std::nullopt},
        {"http://0x100000000/", std::nullopt},
        {"https://h.example/\xFF", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(printable(c.input));
        EXPECT_EQ(normalize_web_url(c.input), c.href);
    }
}

}  // namespace
}  // namespace tessarine
