#include <gio/gio.h>

#include "external_opener.h"
#include "gobject_ptr.h"
#include "web_engine_environment.h"

namespace tessarine {

void open_external_url(const std::string& url) {
    // The browser gets the user's environment, not what the shell set for its own web view.
    GObjectPtr<GAppLaunchContext> context = GObjectPtr<GAppLaunchContext>::adopt(g_app_launch_context_new());
    keep_from_launched_program(context.get());
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), context.get(), &error)) {
        g_clear_error(&error);  // best effort: nothing is shown and the page stays where it was
    }
}

}  // namespace tessarine
