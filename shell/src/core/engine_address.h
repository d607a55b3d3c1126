#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessarine {

// True when the text has exactly the form of an engine address:
// "http://127.0.0.1:" port "/?key=" and 48 lowercase hexadecimal digits, nothing after.
[[nodiscard]] bool is_valid_engine_url(std::string_view text);

// The engine URL: the engine address as a URL parser following the WHATWG URL Standard reads it.
//
// No WHATWG URL library is available to this project, so this is hand-written, and only for what the
// shell needs: addresses that is_valid_engine_url accepted. For those the standard's parser can only
// differ from the text in the port (leading zeros dropped, the scheme's default port 80 dropped,
// anything but ASCII digits refused).
class EngineUrl {
public:
    // Nothing when the parser refuses the text.
    [[nodiscard]] static std::optional<EngineUrl> parse(std::string_view address);

    // Appends one pair with the application/x-www-form-urlencoded serialisation.
    void append_query_pair(std::string_view name, std::string_view value);

    [[nodiscard]] std::string serialize() const;
    // ASCII serialisation of the origin: "http://127.0.0.1:" port, or without the port when it is 80.
    [[nodiscard]] std::string origin() const;

private:
    EngineUrl(std::uint16_t port, std::string query) : port_(port), query_(std::move(query)) {}

    std::uint16_t port_;
    std::string query_;
};

}  // namespace tessarine
