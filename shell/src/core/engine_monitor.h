#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "line_queue.h"

namespace tessarine {

// Set, and never cleared, once the shell itself is ending the engine.
using ShutdownFlag = std::shared_ptr<std::atomic<bool>>;

[[nodiscard]] inline ShutdownFlag make_shutdown_flag() { return std::make_shared<std::atomic<bool>>(false); }

// What the monitor needs from the running application.
struct MonitorHost {
    std::function<void(const std::string& message)> show_error_dialog;  // returns once dismissed
    std::function<void(int status)> request_exit;                      // callable from any thread
    // Fixes the status the application ends with, however it is ended later (the window closed, a
    // SIGTERM), without ending it; callable from any thread.
    std::function<void(int status)> hold_exit_status;
};

// Watches the engine's later output lines for a stop event; when the output ends, ends the
// application quietly (status 0), reports the unexpected stop (status 1), or does nothing because
// the shell is already shutting the engine down. Runs on its own thread until the queue closes.
void run_engine_monitor(LineReceiver lines, const ShutdownFlag& shutdown, const MonitorHost& host);

}  // namespace tessarine
