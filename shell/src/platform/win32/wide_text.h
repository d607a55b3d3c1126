#pragma once

#include <string>
#include <string_view>

namespace tessarine {

// Text inside the program is UTF-8; the system's wide functions take and return UTF-16.
//
// The conversion is exact in both directions for every UTF-16 string, including file names holding a
// lone surrogate (Windows allows them): from_wide writes such a surrogate as its three-byte generalised
// UTF-8 form, and to_wide reads that form back. NUL characters are copied like any other.
// Bytes that are not UTF-8 become U+FFFD.
[[nodiscard]] std::wstring to_wide(std::string_view utf8);
[[nodiscard]] std::string from_wide(std::wstring_view utf16);

}  // namespace tessarine
