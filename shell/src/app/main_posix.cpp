#include <string>
#include <vector>

#include "startup.h"
#include "window_module.h"

// Links no toolkit: GTK and WebKitGTK come with the window module, which start-up loads once the
// engine has been launched.
int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    tessarine::LoadedWindowLayer window;
    tessarine::Failure failure = tessarine::run_startup(arguments, window);
    window.show_error_dialog(failure.message);
    return 0;
}
