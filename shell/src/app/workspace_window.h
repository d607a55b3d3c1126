#pragma once

#include <string>

#include "application.h"
#include "engine_monitor.h"
#include "engine_slot.h"
#include "line_queue.h"

namespace tessarine {

// What start-up hands to the window setup step; the step consumes it.
struct WorkspaceInputs {
    LineReceiver lines;
    std::string engine_origin;
    std::string engine_url;
    std::string profile_folder;
    std::string exports_folder;
    std::string status_file;
    ShutdownFlag shutdown;
};

// The handlers of the workspace's web view: navigation and new-window policy, the page-load record,
// CSV exports and bringing back a page whose process ended.
[[nodiscard]] WebViewHandlers make_workspace_handlers(const std::string& engine_origin,
                                                      const std::string& engine_url,
                                                      const std::string& exports_folder,
                                                      const std::string& status_file);

// Creates the window `main` on the engine URL and starts the engine output monitor; if the window
// cannot be created, stops the engine, says so and ends the application with status 1.
void setup_workspace_window(Application& app, WorkspaceInputs inputs, EngineSlot& slot);

}  // namespace tessarine
