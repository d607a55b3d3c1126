#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessarine {

// The serialisation (href) that the WHATWG URL Standard's parser gives an absolute http or https URL:
// scheme and host in lowercase, an IPv4 host in any of its forms written as four decimal numbers, the
// scheme's default port dropped, "." and ".." segments (also written "%2e") resolved, "\" read as "/",
// and the bytes that must be escaped percent-encoded.
//
// The navigation policies compare this form, never the text a web view hands over. Hand-written (no
// Debian package parses URLs the WHATWG way) and closed by default: nothing, meaning "refuse", for
// every other scheme, relative references, user names or passwords, IPv6 hosts, hosts that need
// internationalised-domain processing (non-ASCII or "xn--" labels) and text that is not UTF-8.
[[nodiscard]] std::optional<std::string> normalize_web_url(std::string_view input);

}  // namespace tessarine
