#pragma once

#include "window_layer.h"

// The one symbol of the WebKitGTK window module: the window layer it holds for the life of the process.
#define TESSARINE_WINDOW_MODULE_ENTRY "tessarine_window_layer"

extern "C" {
using TessarineWindowModuleEntry = tessarine::WindowLayer* (*)();
}

namespace tessarine {

// Loads the window module beside the executable on first use and forwards to its window layer. A
// module that cannot be loaded fails the build step with the loader's text, and its dialogs go to
// standard error, as without a display.
class LoadedWindowLayer final : public WindowLayer {
public:
    void start(const std::string& profile_folder, std::function<void()> on_web_engine_failed) override;
    [[nodiscard]] LineReceiver::Received receive_first_line(
        LineReceiver& lines, std::chrono::steady_clock::time_point deadline) override;
    [[nodiscard]] Result<Done> build() override;
    [[nodiscard]] int run(WorkspaceInputs inputs, EngineSlot& slot) override;
    void show_error_dialog(const std::string& message) override;

private:
    WindowLayer* load();

    bool tried_ = false;
    WindowLayer* loaded_ = nullptr;
    std::string load_error_;
};

}  // namespace tessarine
