/*
 * Holds the application's fixed description and looks up its built-in content, both as constexpr
 * tables inside the functions. find_builtin_asset reduces a request path to a key, tries it in
 * three spellings and falls back to the bootstrap page, so it returns an asset for every path.
 */
#include "app_configuration.h"

#include <string>

#include "bootstrap_page.h"
#include "form_urlencoded.h"
#include "icon_rgba.h"

namespace tessarine {

const AppConfiguration& app_configuration() {
    static constexpr AppConfiguration kConfiguration{
        .product_name = "Tessarine",
        .version = "1.12.0",
        .version_numbers = {1, 12, 0},
        .identifier = "local.valmo.desktop",
        .package_name = "valmo-desktop",
        .package_description = "Portable Valmo crafting and market workspace",
        .authors = "",
        .content_security_policy = "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'none'",
        .default_window_icon_rgba = kIconRgba16,
        .page_commands_exposed = false,
    };
    return kConfiguration;
}

std::optional<BuiltinAsset> find_builtin_asset(std::string_view request_path) {
    struct Entry {
        std::string_view key;
        BuiltinAsset asset;
    };
    static constexpr std::array<Entry, 1> kAssets{{
        {"/index.html", {"text/html", kBootstrapPage}},
    }};
    auto lookup = [](std::string_view key) -> std::optional<BuiltinAsset> {
        for (const Entry& entry : kAssets) {
            if (entry.key == key) {
                return entry.asset;
            }
        }
        return std::nullopt;
    };

    std::string_view raw = request_path.substr(0, request_path.find_first_of("?#"));
    if (raw.ends_with('/')) {
        raw.remove_suffix(1);
    }
    // Decoded only after the cut above, so an escaped question mark (%3F) stays part of the path
    // instead of starting a query.
    std::string path = percent_decode(raw);
    // For "/" the trimmed path is empty and goes straight to the fallback; "/index" matches with
    // its second candidate, "/index.html".
    if (!path.empty()) {
        for (const std::string& candidate : {path, path + ".html", path + "/index.html"}) {
            if (auto asset = lookup(candidate)) {
                return asset;
            }
        }
    }
    return lookup("/index.html");
}

}  // namespace tessarine
