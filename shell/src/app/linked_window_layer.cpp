/*
 * Holds one build result of the Application in `app_` and carries it from start() to run(). It is
 * made at most once, early in start() or on demand in build(), and a failure stays stored until
 * build() hands out its message. run() uses the value unchecked, so it needs a successful build()
 * first.
 */
#include "linked_window_layer.h"

#include "app_configuration.h"
#include "error_dialog.h"

namespace tessarine {

void LinkedWindowLayer::start(const std::string& profile_folder, std::function<void()> on_web_engine_failed) {
    if (when_ == BuildTime::at_start && !app_) {
        app_.emplace(Application::build(app_configuration()));
        if (*app_) {
            app_->value().set_early_web_engine_failure(std::move(on_web_engine_failed));
            app_->value().prepare_web_view(profile_folder);
        }
    }
}

LineReceiver::Received LinkedWindowLayer::receive_first_line(LineReceiver& lines,
                                                             std::chrono::steady_clock::time_point deadline) {
    // Without a working application there is no event loop to keep turning, so the wait is then a
    // plain one on the queue.
    if (app_ && *app_) {
        return app_->value().receive_while_starting(lines, deadline);
    }
    return lines.receive_until(deadline);
}

Result<Done> LinkedWindowLayer::build() {
    if (!app_) {
        // The configuration is constant data, so it needs no thread of its own to be built.
        app_.emplace(Application::build(app_configuration()));
    }
    if (!*app_) {
        return Failure{app_->message()};
    }
    return Done{};
}

int LinkedWindowLayer::run(WorkspaceInputs inputs, EngineSlot& slot) {
    return app_->value().run(
        [&](Application& running) { setup_workspace_window(running, std::move(inputs), slot); });
}

void LinkedWindowLayer::show_error_dialog(const std::string& message) { tessarine::show_error_dialog(message); }

}  // namespace tessarine
