#pragma once

#include <algorithm>
#include <span>
#include <string>

namespace tessarine {

// "--setup" anywhere among the arguments, whole and case-sensitive; every other argument is ignored.
[[nodiscard]] inline bool has_setup_option(std::span<const std::string> arguments) {
    return std::ranges::find(arguments, "--setup") != arguments.end();
}

}  // namespace tessarine
