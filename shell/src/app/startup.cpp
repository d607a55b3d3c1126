#include "startup.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "app_folder.h"
#include "command_line.h"
#include "engine_address.h"
#include "engine_handshake.h"
#include "engine_slot.h"
#include "file_system.h"
#include "instance_lock.h"
#include "messages.h"
#include "paths.h"
#include "system_error.h"
#include "workspace_window.h"

namespace tessarine {

namespace {

// Runs when the event loop has ended, however it ended: the shell itself now ends the engine.
void on_application_exit(EngineSlot& slot, const ShutdownFlag& shutdown) { stop_engine_in_slot(slot, shutdown); }

// Releases the engine in the slot (which stops it) when start-up returns, before the lock is closed.
struct SlotEmptiedOnReturn {
    explicit SlotEmptiedOnReturn(EngineSlot& emptied) : slot(emptied) {}
    SlotEmptiedOnReturn(const SlotEmptiedOnReturn&) = delete;
    SlotEmptiedOnReturn& operator=(const SlotEmptiedOnReturn&) = delete;
    ~SlotEmptiedOnReturn() {
        std::lock_guard lock(slot.mutex);
        slot.engine.reset();
    }

    EngineSlot& slot;
};

}  // namespace

// Locals are declared in the order they are made, so a failure releases the engine before it closes
// the instance lock, and both before the caller shows the message.
Failure run_startup(std::span<const std::string> arguments, WindowLayer& window) {
    Result<std::string> app_folder = locate_app_folder();
    if (!app_folder) {
        return std::move(app_folder).take_failure();
    }
    const std::string& folder = app_folder.value();

    Result<InstanceLock> lock = acquire_instance_lock(folder);
    if (!lock) {
        return std::move(lock).take_failure();
    }

    Result<LaunchedEngine> launched = launch_engine(folder);
    if (!launched) {
        return std::move(launched).take_failure();
    }
    const auto deadline = std::chrono::steady_clock::now() + kEngineStartupTimeout;
    // From here the slot holds the engine, so that the web engine's failure while it starts can stop it
    // in order; any other way out releases the slot, and so the engine, before the lock.
    // The slot is shared with that failure's handler, which the window layer may keep after this
    // returns; the engine itself leaves it, and is stopped, on every way out of here.
    ShutdownFlag shutdown = make_shutdown_flag();
    auto slot = std::make_shared<EngineSlot>();
    slot->engine.emplace(std::move(launched.value().engine));
    const SlotEmptiedOnReturn emptied(*slot);
    LineReceiver& lines = launched.value().lines;
    std::string profile_folder = append_path(folder, app_paths::kProfileFolder);
    // The toolkit loads and starts while the engine starts, and so does the web view where the profile
    // folder is there from an earlier run, its event loop turning while the engine's answer is awaited;
    // whatever the toolkit reports waits for the build step.
    window.start(profile_folder, [slot, shutdown, &window] {
        stop_engine_in_slot(*slot, shutdown);
        window.show_error_dialog(messages::kWindowStoppedWorking);
    });

    Result<std::string> address = await_engine_ready(
        lines, deadline,
        [&window](LineReceiver& queue, auto until) { return window.receive_first_line(queue, until); });
    if (!address) {
        return std::move(address).take_failure();
    }
    std::optional<EngineUrl> engine_url = EngineUrl::parse(address.value());
    if (!engine_url) {
        return Failure{messages::kInvalidEngineUrl};
    }
    if (has_setup_option(arguments)) {
        engine_url->append_query_pair("setup", "1");
    }
    std::string engine_origin = engine_url->origin();

    std::string exports_folder = append_path(folder, app_paths::kExportsFolder);
    if (int error = create_folder_with_parents(exports_folder); error != 0) {
        return Failure{messages::kCannotCreateExports + system_error_text(error)};
    }
    if (int error = create_folder_with_parents(profile_folder); error != 0) {
        return Failure{messages::kCannotCreateProfile + system_error_text(error)};
    }
    std::string status_file = append_path(folder, app_paths::kStatusFile);

    WorkspaceInputs inputs{
        .lines = std::move(lines),
        .engine_origin = std::move(engine_origin),
        .engine_url = engine_url->serialize(),
        .profile_folder = std::move(profile_folder),
        .exports_folder = std::move(exports_folder),
        .status_file = std::move(status_file),
        .shutdown = shutdown,
    };

    if (Result<Done> built = window.build(); !built) {
        return Failure{messages::cannot_build_application(built.message())};
    }
    int status = window.run(std::move(inputs), *slot);
    lock.value().announce_ending();
    on_application_exit(*slot, shutdown);

    // The instance lock is never closed on this path: the system releases it with the process. The
    // output reader and the monitor may still be blocked; they end with the process.
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace tessarine
