#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The few pieces of URL text handling the shell needs. No WHATWG URL library is available to this
// project, so they are written here, each to the standard's rules for what it covers.
namespace tessarine {

// application/x-www-form-urlencoded parsing: pairs split at "&" (empty pieces skipped), name and value
// at the first "=", "+" read as a space, percent-escapes decoded, invalid UTF-8 replaced by U+FFFD.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query);

// application/x-www-form-urlencoded serialisation of one name or value.
[[nodiscard]] std::string form_urlencode(std::string_view text);

// Percent-decoding to bytes; a "%" without two hexadecimal digits after it stays as it is.
[[nodiscard]] std::string percent_decode(std::string_view text);

// Bytes as UTF-8 text, each maximal invalid subsequence replaced by U+FFFD.
[[nodiscard]] std::string to_utf8_lossy(std::string_view bytes);

}  // namespace tessarine
