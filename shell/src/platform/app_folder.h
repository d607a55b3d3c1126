#pragma once

#include <string>

#include "result.h"

namespace tessarine {

// The folder holding the running executable, exactly as the system reports the executable's path
// (not canonicalised, links not resolved).
[[nodiscard]] Result<std::string> locate_app_folder();

}  // namespace tessarine
