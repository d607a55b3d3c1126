#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace tessarine {

// The fixed description of the application. Everything here is settled when the executable is built;
// nothing at run time reads or changes it.
struct AppConfiguration {
    std::string_view product_name;
    std::string_view version;
    std::array<int, 3> version_numbers;  // major, minor, patch
    std::string_view identifier;
    std::string_view package_name;
    std::string_view package_description;
    std::string_view authors;
    // Protects the built-in content only; the engine's pages carry the engine's own headers.
    std::string_view content_security_policy;
    // 16 x 16 pixels, 8-bit RGBA, rows from the top: the small image of the application icon.
    std::span<const unsigned char> default_window_icon_rgba;
    // Pages get no host commands of any kind: there is no channel to grant them through.
    bool page_commands_exposed;
};

inline constexpr int kDefaultWindowIconSize = 16;

[[nodiscard]] const AppConfiguration& app_configuration();

// Built-in content: the bootstrap page, served for every path under the application's own origin.
struct BuiltinAsset {
    std::string_view mime_type;
    std::span<const unsigned char> bytes;
};

// The asset for a request path (query and fragment allowed, percent-escapes decoded): the path itself,
// then with ".html", then with "/index.html", then "/index.html".
[[nodiscard]] std::optional<BuiltinAsset> find_builtin_asset(std::string_view request_path);

}  // namespace tessarine
