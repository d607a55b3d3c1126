#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

#include "linked_window_layer.h"
#include "startup.h"
#include "wide_text.h"
#include "win32_handle.h"

int WINAPI wWinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, PWSTR /*command_line*/, int /*show*/) {
    // The arguments as the C runtime would split them, without the program name.
    std::vector<std::string> arguments;
    int count = 0;
    tessarine::UniqueLocalMemory<LPWSTR*> argv(::CommandLineToArgvW(::GetCommandLineW(), &count));
    if (argv) {
        for (int i = 1; i < count; ++i) {
            arguments.push_back(tessarine::from_wide(argv.get()[i]));
        }
    }
    argv.reset();

    tessarine::LinkedWindowLayer window(tessarine::LinkedWindowLayer::BuildTime::at_build);
    tessarine::Failure failure = tessarine::run_startup(arguments, window);
    window.show_error_dialog(failure.message);
    return 0;
}
