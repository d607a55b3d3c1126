#include <gio/gio.h>

#include "external_opener.h"

namespace tessarine {

void open_external_url(const std::string& url) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        g_clear_error(&error);  // best effort: nothing is shown and the page stays where it was
    }
}

}  // namespace tessarine
