#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tessarine {

// {"event":"window-loaded","origin":…,"pid":…}: compact, no line break; written for the engine after
// every finished page load.
[[nodiscard]] std::string window_loaded_record(std::string_view engine_origin, std::uint64_t pid);

}  // namespace tessarine
