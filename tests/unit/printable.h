#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace tessarine::testing {

// The text with control characters and bytes above 0x7E written as escapes, for failure traces.
inline std::string printable(std::string_view bytes) {
    std::string out;
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (byte >= 0x20 && byte < 0x7F) {
            out += c;
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(byte));
            out += escape;
        }
    }
    return out;
}

}  // namespace tessarine::testing
