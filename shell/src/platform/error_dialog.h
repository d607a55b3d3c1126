#pragma once

#include <string>

namespace tessarine {

// The modal error message: error icon, title "Tessarine", one OK button, no owner window. Returns once
// the user has dismissed it. Callable from any thread; it blocks only the calling thread.
void show_error_dialog(const std::string& message);

}  // namespace tessarine
