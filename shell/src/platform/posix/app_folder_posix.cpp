/*
 * Finds the executable's folder by reading its /proc link and cutting the path at the last slash.
 */
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "app_folder.h"
#include "messages.h"
#include "system_error.h"

namespace tessarine {

Result<std::string> locate_app_folder() {
    // The kernel's name for the running executable; the buffer grows until the whole path fits.
    std::vector<char> buffer(256);
    while (true) {
        ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) {
            return Failure{system_error_text(errno)};
        }
        // readlink truncates silently, so a completely filled buffer may hold a cut path and is
        // read again at twice the size.
        if (static_cast<std::size_t>(length) < buffer.size()) {
            std::string path(buffer.data(), static_cast<std::size_t>(length));
            std::size_t slash = path.rfind('/');
            if (slash == std::string::npos) {
                return Failure{messages::kCannotLocateAppFolder};
            }
            // The root keeps its slash: "/app" gives "/", while "/opt/app" gives "/opt".
            return path.substr(0, slash == 0 ? 1 : slash);
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace tessarine
