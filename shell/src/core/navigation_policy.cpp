/*
 * Sorts URLs into those the page may load, those handed to the system browser and those dropped.
 * Both decisions normalise the URL before comparing it, and a page navigation that is not on the
 * engine's origin falls through to the rule for new windows. No decision both allows a URL and
 * opens it externally.
 */
#include "navigation_policy.h"

#include "build_settings.h"
#include "web_url.h"

namespace tessarine {

bool is_engine_url(std::string_view origin, std::string_view url) {
    return url.starts_with(origin) && url.substr(origin.size()).starts_with('/');
}

ReferenceHosts configured_reference_hosts() {
    return {build_settings::kGameDatabaseHost, build_settings::kAuctionHost, build_settings::kMarketHost};
}

AllowList::AllowList(const ReferenceHosts& hosts)
    : entries_{{
          {"https://" + hosts.game_database_host + "/forever", Rest::end_or_path_or_query},
          {"https://" + hosts.auction_host + "/", Rest::anything},
          {"https://" + hosts.game_database_host + "/fr/forever", Rest::end_or_path_or_query},
          {"https://" + hosts.market_host + "/forever", Rest::end_or_query},
      }} {}

bool AllowList::rest_matches(Rest rule, std::string_view rest) {
    switch (rule) {
        // The one prefix with this rule ends in "/", so its host name is already complete.
        case Rest::anything:
            return true;
        case Rest::end_or_path_or_query:
            // The next character must end the path segment: "/forever/a" leaves "/a" and passes,
            // "/foreverness" leaves "ness" and fails.
            return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
        case Rest::end_or_query:
            return rest.empty() || rest.front() == '?' || rest.front() == '#';
    }
    return false;
}

bool AllowList::matches(std::string_view url) const {
    for (const Entry& entry : entries_) {
        if (url.starts_with(entry.prefix) && rest_matches(entry.rule, url.substr(entry.prefix.size()))) {
            return true;
        }
    }
    return false;
}

NavigationDecision decide_navigation(std::string_view origin, const AllowList& allow_list, std::string_view url) {
    std::optional<std::string> normal = normalize_web_url(url);
    if (!normal) {
        return {.allow = false, .open_external = false, .external_url = {}};
    }
    if (is_engine_url(origin, *normal)) {
        return {.allow = true, .open_external = false, .external_url = {}};
    }
    return decide_new_window(allow_list, *normal);
}

NavigationDecision decide_new_window(const AllowList& allow_list, std::string_view url) {
    std::optional<std::string> normal = normalize_web_url(url);
    if (!normal || !allow_list.matches(*normal)) {
        return {.allow = false, .open_external = false, .external_url = {}};
    }
    // The normalised text is handed on, so the browser gets exactly what the allow-list matched.
    return {.allow = false, .open_external = true, .external_url = std::move(*normal)};
}

}  // namespace tessarine
