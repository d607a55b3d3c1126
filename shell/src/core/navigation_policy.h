#pragma once

#include <array>
#include <string>
#include <string_view>

namespace tessarine {

// Same-origin test: the URL text begins with the engine origin immediately followed by "/".
[[nodiscard]] bool is_engine_url(std::string_view origin, std::string_view url);

// Hosts of the reference sites that open in the system browser.
struct ReferenceHosts {
    std::string game_database_host;
    std::string auction_host;
    std::string market_host;
};

// The hosts this build was configured with.
[[nodiscard]] ReferenceHosts configured_reference_hosts();

// The allow-list of reference sites, tested in order; the first entry that matches decides.
// URLs are compared byte for byte, case-sensitive, in the normalised form of normalize_web_url.
class AllowList {
public:
    explicit AllowList(const ReferenceHosts& hosts);

    [[nodiscard]] bool matches(std::string_view url) const;

private:
    enum class Rest {
        anything,              // the prefix alone decides
        end_or_path_or_query,  // empty, or "/", "?" or "#" next
        end_or_query,          // empty, or "?" or "#" next; a "/" does not qualify
    };
    struct Entry {
        std::string prefix;
        Rest rule;
    };
    static bool rest_matches(Rest rule, std::string_view rest);

    std::array<Entry, 4> entries_;
};

struct NavigationDecision {
    bool allow;                // the page may go there
    bool open_external;        // hand external_url to the system browser
    std::string external_url;  // the URL as it was judged (normalised), when open_external
};

// Both decisions are taken on the URL as normalize_web_url gives it, whatever form the web view
// passed; a URL it refuses is neither allowed nor opened.

// A navigation of the page: stays on the engine's origin; reference sites go to the browser instead.
[[nodiscard]] NavigationDecision decide_navigation(std::string_view origin, const AllowList& allow_list,
                                                   std::string_view url);

// A request for a new window is always refused; reference sites go to the browser.
[[nodiscard]] NavigationDecision decide_new_window(const AllowList& allow_list, std::string_view url);

}  // namespace tessarine
