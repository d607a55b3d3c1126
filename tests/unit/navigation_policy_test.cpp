#include "navigation_policy.h"

#include <gtest/gtest.h>

#include <string>

namespace tessarine {
namespace {

const std::string kOrigin = "http://127.0.0.1:4000";

TEST(EngineOrigin, UrlMustContinueTheOriginWithASlash) {
    struct Case {
        std::string origin;
        std::string url;
        bool same;
    };
    const Case cases[] = {
        {kOrigin, "http://127.0.0.1:4000/", true},
        {kOrigin, "http://127.0.0.1:4000/api/items?x=1#y", true},
        {kOrigin, "http://127.0.0.1:40001/", false},
        {kOrigin, "http://127.0.0.1:400/", false},
        {kOrigin, "http://127.0.0.1:4000", false},
        {kOrigin, "http://127.0.0.1:4000?x=1", false},
        {kOrigin, "http://127.0.0.1:4000#top", false},
        {kOrigin, "http://127.0.0.1:4000@evil.example/", false},
        {kOrigin, "https://127.0.0.1:4000/", false},
        {kOrigin, "http://localhost:4000/", false},
        {kOrigin, "", false},
        // Port 80 has no port in the origin.
        {"http://127.0.0.1", "http://127.0.0.1/", true},
        {"http://127.0.0.1", "http://127.0.0.1:80/", false},
        {"http://127.0.0.1", "http://127.0.0.1.evil.example/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.origin + " vs " + c.url);
        EXPECT_EQ(is_engine_url(c.origin, c.url), c.same);
    }
}

class ReferenceSites : public ::testing::Test {
protected:
    AllowList allow_list_{ReferenceHosts{"gamedb.example", "auctions.example", "market.example"}};
};

TEST_F(ReferenceSites, AllowListMatchesItsEntriesOnly) {
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        // Game database: the page itself, or a path, query or fragment after it.
        {"https://gamedb.example/forever", true},
        {"https://gamedb.example/forever/", true},
        {"https://gamedb.example/forever/item/19019", true},
        {"https://gamedb.example/forever?item=19019", true},
        {"https://gamedb.example/forever#recipes", true},
        {"https://gamedb.example/forevermore", false},
        {"https://gamedb.example/Forever", false},
        {"https://gamedb.example/", false},
        {"https://gamedb.example", false},
        {"https://gamedb.example/de/forever", false},
        // Its French pages, by the same rule.
        {"https://gamedb.example/fr/forever", true},
        {"https://gamedb.example/fr/forever/item/1", true},
        {"https://gamedb.example/fr/forever?q=1", true},
        {"https://gamedb.example/fr/forever#a", true},
        {"https://gamedb.example/fr/forevermore", false},
        {"https://gamedb.example/fr/", false},
        // Auction data: anything on the site.
        {"https://auctions.example/", true},
        {"https://auctions.example/us/realm/item?id=1#x", true},
        {"https://auctions.example", false},
        {"https://auctions.example.evil.example/", false},
        // Market: the page, with a query or fragment, but no path below it.
        {"https://market.example/forever", true},
        {"https://market.example/forever?item=3", true},
        {"https://market.example/forever#chart", true},
        {"https://market.example/forever/", false},
        {"https://market.example/forever/item", false},
        {"https://market.example/forevermore", false},
        // Same sites in other forms.
        {"http://gamedb.example/forever", false},
        {"http://auctions.example/", false},
        {"http://market.example/forever", false},
        {"https://u@gamedb.example/forever", false},
        {"https://u:p@auctions.example/", false},
        {"https://gamedb.example:8443/forever", false},
        {"https://auctions.example:443/", false},
        {"https://GAMEDB.example/forever", false},
        {"https://www.gamedb.example/forever", false},
        // Anything else.
        {"https://evil.example/forever", false},
        {"file:///etc/passwd", false},
        {"mailto:someone@auctions.example", false},
        {"data:text/html,https://auctions.example/", false},
        {"javascript:alert(1)", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(allow_list_.matches(c.url), c.allowed);
    }
}

TEST(ReferenceHostsSetting, AllowListUsesTheHostsItWasGiven) {
    AllowList allow_list(ReferenceHosts{"db.test", "ah.test", "mk.test"});
    EXPECT_TRUE(allow_list.matches("https://db.test/forever/x"));
    EXPECT_TRUE(allow_list.matches("https://ah.test/x"));
    EXPECT_TRUE(allow_list.matches("https://mk.test/forever?x"));
    EXPECT_FALSE(allow_list.matches("https://gamedb.example/forever"));
    EXPECT_FALSE(allow_list.matches("https://auctions.example/"));
}

TEST_F(ReferenceSites, NavigationStaysOnTheEngineAndSendsReferenceSitesOut) {
    struct Case {
        const char* url;
        bool allow;
        bool open_external;
    };
    const Case cases[] = {
        {"http://127.0.0.1:4000/", true, false},
        {"http://127.0.0.1:4000/api/export.csv?kind=shopping", true, false},
        {"http://127.0.0.1:40001/", false, false},
        {"https://gamedb.example/forever/item/1", false, true},
        {"https://auctions.example/", false, true},
        {"https://market.example/forever/item", false, false},
        {"https://evil.example/", false, false},
        {"about:blank", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        NavigationDecision decision = decide_navigation(kOrigin, allow_list_, c.url);
        EXPECT_EQ(decision.allow, c.allow);
        EXPECT_EQ(decision.open_external, c.open_external);
    }
}

// Guards against a decision taken on the text as given: a web view that passes a URL unnormalised
// must not get "/forever/../admin" past the allow-list.
TEST_F(ReferenceSites, DecisionsAreTakenOnTheNormalisedUrl) {
    struct Case {
        const char* url;
        bool allow;
        const char* external;  // the URL handed to the browser, or nullptr
    };
    const Case cases[] = {
        {"https://gamedb.example/forever/../admin", false, nullptr},
        {"https://gamedb.example/forever/%2e%2e/admin", false, nullptr},
        {"https://gamedb.example/fr/forever/.%2E/%2e./secret", false, nullptr},
        {"https://market.example/forever/%2E", false, nullptr},
        {"https://auctions.example/../../x", false, "https://auctions.example/x"},
        {"https://gamedb.example/x/../forever?q=1", false, "https://gamedb.example/forever?q=1"},
        {"HTTPS://GAMEDB.EXAMPLE:443/forever", false, "https://gamedb.example/forever"},
        {"https:\\gamedb.example\\forever", false, "https://gamedb.example/forever"},
        {"https://user@gamedb.example/forever", false, nullptr},
        {"https://gamedb.example./forever", false, nullptr},
        {"http://127.0.0.1:4000/a/../second", true, nullptr},
        {"http://127.1:4000/second", true, nullptr},
        {"http://user@127.0.0.1:4000/", false, nullptr},
        {"http://127.0.0.1:4000@evil.example/", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        NavigationDecision decision = decide_navigation(kOrigin, allow_list_, c.url);
        EXPECT_EQ(decision.allow, c.allow);
        EXPECT_EQ(decision.open_external, c.external != nullptr);
        EXPECT_EQ(decision.external_url, c.external != nullptr ? c.external : "");
        if (!c.allow) {
            EXPECT_EQ(decide_new_window(allow_list_, c.url).external_url, decision.external_url);
        }
    }
}

TEST_F(ReferenceSites, NewWindowsAreNeverOpened) {
    struct Case {
        const char* url;
        bool open_external;
    };
    const Case cases[] = {
        {"http://127.0.0.1:4000/", false},
        {"http://127.0.0.1:4000/popup", false},
        {"https://gamedb.example/forever", true},
        {"https://market.example/forever#x", true},
        {"https://evil.example/", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        NavigationDecision decision = decide_new_window(allow_list_, c.url);
        EXPECT_FALSE(decision.allow);
        EXPECT_EQ(decision.open_external, c.open_external);
    }
}

}  // namespace
}  // namespace tessarine
