#include <windows.h>

#include <vector>

#include "app_folder.h"
#include "messages.h"
#include "system_error.h"
#include "wide_text.h"

namespace tessarine {

namespace {

// The longest name the system gives a module is 32767 characters; twice that ends the search.
constexpr std::size_t kLargestModuleBuffer = 65536;

}  // namespace

Result<std::string> locate_app_folder() {
    // The system's name for the running executable; the buffer grows until the whole path fits. A path
    // that filled the buffer may have been cut short, whatever the error code says.
    std::vector<wchar_t> buffer(MAX_PATH);
    DWORD length = 0;
    while (true) {
        ::SetLastError(ERROR_SUCCESS);
        length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return Failure{system_error_text(last_system_error())};
        }
        if (length < buffer.size()) {
            break;
        }
        if (buffer.size() >= kLargestModuleBuffer) {
            return Failure{system_error_text(ERROR_INSUFFICIENT_BUFFER)};
        }
        buffer.resize(buffer.size() * 2);
    }

    const std::string path = from_wide(std::wstring_view(buffer.data(), length));
    const std::size_t separator = path.find_last_of("\\/");
    if (separator == std::string::npos) {
        return Failure{messages::kCannotLocateAppFolder};
    }
    // A root keeps its separator: "C:\Tessarine.exe" lives in "C:\", not in "C:" (which would mean the
    // current folder of drive C).
    const bool root = separator == 0 || (separator == 2 && path[1] == ':');
    return path.substr(0, root ? separator + 1 : separator);
}

}  // namespace tessarine
