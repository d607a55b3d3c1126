#pragma once

#include <span>
#include <string>

#include "result.h"
#include "window_layer.h"

namespace tessarine {

// Turns the app folder into a running workspace, in a fixed order, and hands the main thread to the
// event loop. Returns only when a step failed, with the message to show; by then the engine has been
// stopped and the instance lock closed. Otherwise the process ends from the event loop with its status.
// The window layer starts right after the engine's launch, but its failure is reported only where the
// application is built: after the handshake and the folders.
[[nodiscard]] Failure run_startup(std::span<const std::string> arguments, WindowLayer& window);

}  // namespace tessarine
