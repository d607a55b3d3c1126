#pragma once

#include <string>

namespace tessarine {

// The system's own message for an error code followed by " (os error N)".
[[nodiscard]] std::string system_error_text(int code);

// The calling thread's last system error code (errno, GetLastError).
[[nodiscard]] int last_system_error();

}  // namespace tessarine
