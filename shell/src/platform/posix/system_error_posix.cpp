#include <cerrno>
#include <cstring>

#include "system_error.h"

namespace tessarine {

namespace {
// strerror_r comes in a GNU form (returns the text) and an XSI form (fills the buffer); take either.
[[maybe_unused]] const char* error_text_from(const char* text, const char* /*buffer*/) { return text; }
[[maybe_unused]] const char* error_text_from(int result, const char* buffer) {
    return result == 0 ? buffer : "Unknown error";
}
}  // namespace

std::string system_error_text(int code) {
    char buffer[256] = {};
    const char* text = error_text_from(strerror_r(code, buffer, sizeof buffer), buffer);
    return std::string(text) + " (os error " + std::to_string(code) + ")";
}

int last_system_error() { return errno; }

}  // namespace tessarine
