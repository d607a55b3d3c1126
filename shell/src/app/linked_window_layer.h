#pragma once

#include <optional>

#include "application.h"
#include "window_layer.h"

namespace tessarine {

// The window layer over the window framework of this build.
class LinkedWindowLayer final : public WindowLayer {
public:
    enum class BuildTime {
        at_start,  // the toolkit connects to the display and starts while the engine starts
        at_build,  // nothing happens before the engine has answered
    };

    explicit LinkedWindowLayer(BuildTime when) : when_(when) {}

    void start(const std::string& profile_folder, std::function<void()> on_web_engine_failed) override;
    [[nodiscard]] LineReceiver::Received receive_first_line(
        LineReceiver& lines, std::chrono::steady_clock::time_point deadline) override;
    [[nodiscard]] Result<Done> build() override;
    [[nodiscard]] int run(WorkspaceInputs inputs, EngineSlot& slot) override;
    void show_error_dialog(const std::string& message) override;

private:
    BuildTime when_;
    std::optional<Result<Application>> app_;
};

}  // namespace tessarine
