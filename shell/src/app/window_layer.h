#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "engine_slot.h"
#include "line_queue.h"
#include "result.h"
#include "workspace_window.h"

namespace tessarine {

// The web-view side of start-up as the start-up sequence drives it. On Linux it lives in a module that
// is loaded only once the engine has been launched, so that the toolkit's libraries load and start
// while the engine starts; on Windows it is linked in.
class WindowLayer {
public:
    // Called right after the engine's launch. Starts whatever of the framework can start before the
    // engine has answered, the web view on `profile_folder` included where that folder is there
    // already; it reports nothing: a failure is kept for build(). `on_web_engine_failed` is what the
    // web engine's own failure does until the window has its handlers.
    virtual void start(const std::string& profile_folder, std::function<void()> on_web_engine_failed) = 0;
    // The engine's first output line by `deadline`, as LineReceiver::receive_until gives it, while
    // what start() began goes on.
    [[nodiscard]] virtual LineReceiver::Received receive_first_line(
        LineReceiver& lines, std::chrono::steady_clock::time_point deadline) = 0;
    // The application, ready for its event loop. Failure carries the framework's error text.
    [[nodiscard]] virtual Result<Done> build() = 0;
    // Runs the event loop with the window setup step on the built application; returns the status the
    // loop ended with.
    [[nodiscard]] virtual int run(WorkspaceInputs inputs, EngineSlot& slot) = 0;
    // The error dialog; standard error where there is no display, or no toolkit.
    virtual void show_error_dialog(const std::string& message) = 0;

protected:
    ~WindowLayer() = default;
};

}  // namespace tessarine
