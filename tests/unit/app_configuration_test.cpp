/*
 * Checks the page and the settings built into the program. The expected page is read from disk
 * when the test runs and compared byte for byte with what find_builtin_asset returns, while the
 * settings are compared with literals written here.
 */
#include "app_configuration.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace tessarine {
namespace {

std::vector<unsigned char> bootstrap_page_file() {
    std::ifstream file(TESSARINE_BOOTSTRAP_PAGE_FILE, std::ios::binary);
    // ASSERT cannot be used in a function that returns a value. After a failed open the vector is
    // empty, and the caller's check for an empty page ends the test.
    EXPECT_TRUE(file.good()) << "cannot read " << TESSARINE_BOOTSTRAP_PAGE_FILE;
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(BuiltinAssets, EveryPathServesTheBootstrapPage) {
    const std::vector<unsigned char> page = bootstrap_page_file();
    ASSERT_FALSE(page.empty());
    for (const char* path : {"/", "", "/index.html", "/index", "/anything", "/deep/path/", "/%69ndex.html",
                             "/index.html?x#y", "/?x=1", "/%", "/%ZZ"}) {
        SCOPED_TRACE(path);
        std::optional<BuiltinAsset> asset = find_builtin_asset(path);
        ASSERT_TRUE(asset.has_value());
        EXPECT_EQ(asset->mime_type, "text/html");
        EXPECT_EQ(std::vector<unsigned char>(asset->bytes.begin(), asset->bytes.end()), page);
    }
}

TEST(AppConfiguration, FixedContentSecurityPolicyAndIcon) {
    const AppConfiguration& configuration = app_configuration();
    EXPECT_EQ(configuration.content_security_policy,
              "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'none'");
    // 16 x 16 RGBA pixels.
    ASSERT_EQ(configuration.default_window_icon_rgba.size(), 1024U);
    bool some_pixel_visible = false;
    // Alpha is the fourth byte of each pixel, so the offsets run 3, 7, 11 and so on up to 1023.
    for (std::size_t alpha = 3; alpha < configuration.default_window_icon_rgba.size(); alpha += 4) {
        some_pixel_visible = some_pixel_visible || configuration.default_window_icon_rgba[alpha] != 0;
    }
    EXPECT_TRUE(some_pixel_visible);
}

}  // namespace
}  // namespace tessarine
