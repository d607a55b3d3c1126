// URL normalisation and the navigation and new-window decisions taken on it.
#include <string>

#include "fuzz_check.h"
#include "navigation_policy.h"
#include "web_url.h"

namespace {

// Each dot may be plain or percent-encoded in either case, so ".%2E" is lowered to ".%2e" and
// matches.
bool is_dot_segment(std::string_view segment) {
    std::string lower;
    for (char c : segment) {
        lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return lower == "." || lower == ".." || lower == "%2e" || lower == ".%2e" || lower == "%2e." ||
           lower == "%2e%2e";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tessarine;
    static const AllowList allow_list(ReferenceHosts{"gamedb.example", "auctions.example", "market.example"});
    static const std::string origin = "http://127.0.0.1:4000";
    std::string_view url = fuzz::as_text(data, size);

    std::optional<std::string> normal = normalize_web_url(url);
    NavigationDecision navigation = decide_navigation(origin, allow_list, url);
    NavigationDecision new_window = decide_new_window(allow_list, url);
    FUZZ_CHECK(!new_window.allow);
    FUZZ_CHECK(new_window.open_external == navigation.open_external);
    if (!normal) {
        // Input that cannot be normalised must be neither loaded nor opened externally.
        FUZZ_CHECK(!navigation.allow && !navigation.open_external && !new_window.open_external);
        return 0;
    }
    FUZZ_CHECK(normal->starts_with("http://") || normal->starts_with("https://"));
    FUZZ_CHECK(normalize_web_url(*normal) == normal);  // a fixed point
    std::string_view rest = std::string_view(*normal).substr(normal->find("://") + 3);
    std::string_view path = rest.substr(0, rest.find_first_of("?#"));
    FUZZ_CHECK(path.find('/') != std::string_view::npos);
    path.remove_prefix(path.find('/') + 1);
    // Visits the segments between slashes, empty ones included: "b/" gives "b" and "". The last
    // segment has no slash after it, so npos takes the rest and ends the loop.
    for (std::size_t start = 0;;) {
        std::size_t end = path.find('/', start);
        FUZZ_CHECK(!is_dot_segment(path.substr(start, end == std::string_view::npos ? end : end - start)));
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    // The same decisions on the normalised form; the browser gets exactly what was judged.
    NavigationDecision again = decide_navigation(origin, allow_list, *normal);
    FUZZ_CHECK(again.allow == navigation.allow && again.open_external == navigation.open_external);
    FUZZ_CHECK(navigation.allow == is_engine_url(origin, *normal));
    if (navigation.open_external) {
        FUZZ_CHECK(navigation.external_url == *normal && allow_list.matches(*normal));
        FUZZ_CHECK(normal->starts_with("https://"));
    }
    // With the earlier equality of the two open_external flags, this makes an allow list match the
    // exact condition for external opening in navigation too.
    FUZZ_CHECK(new_window.open_external == allow_list.matches(*normal));
    return 0;
}
