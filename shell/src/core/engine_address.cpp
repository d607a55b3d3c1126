/*
 * Checks and takes apart the engine's loopback address. is_valid_engine_url is a yes-or-no test of
 * the whole text, while EngineUrl::parse keeps just the port and the query, from which origin and
 * serialize rebuild the text. The two differ at the edges: a port of "+8080" passes the first and
 * fails the second, while port 0, an empty port or a key of another length can pass only the
 * second.
 */
#include "engine_address.h"

#include <cstddef>

#include "form_urlencoded.h"

namespace tessarine {

namespace {

constexpr std::string_view kAddressPrefix = "http://127.0.0.1:";
constexpr std::string_view kKeySeparator = "/?key=";
constexpr std::size_t kKeyLength = 48;
constexpr unsigned kMaxPort = 65535;
constexpr std::uint16_t kHttpDefaultPort = 80;

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower_hex(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f'); }

// Reads the port part of an engine address: digits with at most one leading "+", value 1 to 65535.
bool is_valid_port_text(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return false;
    }
    unsigned value = 0;
    for (char c : text) {
        if (!is_ascii_digit(c)) {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Tested after each digit, so value is at most 65535 before the next one and cannot
        // overflow, however long the text. Leading zeros are accepted: 0080 reads as 80.
        if (value > kMaxPort) {
            return false;
        }
    }
    return value != 0;
}

}  // namespace

bool is_valid_engine_url(std::string_view text) {
    if (!text.starts_with(kAddressPrefix)) {
        return false;
    }
    std::string_view rest = text.substr(kAddressPrefix.size());
    std::size_t split = rest.find(kKeySeparator);
    if (split == std::string_view::npos) {
        return false;
    }
    std::string_view port = rest.substr(0, split);
    std::string_view key = rest.substr(split + kKeySeparator.size());
    // The exact length also refuses anything that follows the key, such as a further parameter.
    if (!is_valid_port_text(port) || key.size() != kKeyLength) {
        return false;
    }
    for (char c : key) {
        if (!is_lower_hex(c)) {
            return false;
        }
    }
    return true;
}

std::optional<EngineUrl> EngineUrl::parse(std::string_view address) {
    if (!address.starts_with(kAddressPrefix)) {
        return std::nullopt;
    }
    std::string_view rest = address.substr(kAddressPrefix.size());
    // The standard's port state: ASCII digits up to "/", "?", "#" or the end; anything else fails.
    std::size_t end = rest.find_first_of("/?#");
    std::string_view port_text = rest.substr(0, end);
    unsigned port = 0;
    for (char c : port_text) {
        if (!is_ascii_digit(c)) {
            return std::nullopt;
        }
        port = port * 10 + static_cast<unsigned>(c - '0');
        if (port > kMaxPort) {
            return std::nullopt;
        }
    }
    if (port_text.empty()) {
        port = kHttpDefaultPort;
    }
    // What follows is "/?key=" and the key, which the parser keeps as they are.
    if (end == std::string_view::npos || !rest.substr(end).starts_with("/?")) {
        return std::nullopt;
    }
    std::string_view query = rest.substr(end + 2);
    // A fragment would become part of query_, and pairs added later would land behind the "#",
    // outside the query.
    if (query.find('#') != std::string_view::npos) {
        return std::nullopt;
    }
    return EngineUrl(static_cast<std::uint16_t>(port), std::string(query));
}

void EngineUrl::append_query_pair(std::string_view name, std::string_view value) {
    // The query key=ab with the pair setup, 1 becomes key=ab&setup=1; an empty query takes the
    // pair without a leading "&".
    if (!query_.empty()) {
        query_ += '&';
    }
    query_ += form_urlencode(name);
    query_ += '=';
    query_ += form_urlencode(value);
}

std::string EngineUrl::origin() const {
    std::string text = "http://127.0.0.1";
    if (port_ != kHttpDefaultPort) {
        text += ':';
        text += std::to_string(port_);
    }
    return text;
}

std::string EngineUrl::serialize() const { return origin() + "/?" + query_; }

}  // namespace tessarine
