/*
 * Builds the web view's handlers, creates the main window with them and, once that has succeeded,
 * starts the engine monitor on a detached thread. The page handlers work on their own copies of
 * the strings, with longer-lived state behind shared pointers, because they run long after the
 * function that made them has returned. Failures of the window, the web engine or the monitor
 * thread take one order: stop the engine in the slot, show the dialog, request exit with status 1.
 * Two handlers hold the slot by reference, so it must outlive the event loop.
 */
#include "workspace_window.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <system_error>
#include <thread>

#include "error_dialog.h"
#include "export_download.h"
#include "external_opener.h"
#include "file_system.h"
#include "messages.h"
#include "navigation_policy.h"
#include "page_recovery.h"
#include "system_error.h"
#include "window_loaded_record.h"

namespace tessarine {

namespace {

constexpr char kWindowTitle[] = "Tessarine";

std::uint64_t milliseconds_since_epoch() {
    auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    // A clock set before 1970 gives a negative count, which would wrap to a huge unsigned number;
    // -5 becomes 0 instead.
    return since.count() < 0 ? 0 : static_cast<std::uint64_t>(since.count());
}

WindowSettings workspace_window_settings(const WorkspaceInputs& inputs) {
    return {
        .label = "main",
        .start_url = inputs.engine_url,
        .title = kWindowTitle,
        .width = 1440,
        .height = 960,
        .min_width = 1000,
        .min_height = 700,
        .centered = true,
        .data_folder = inputs.profile_folder,
        .developer_tools = false,
    };
}

void start_engine_monitor(LineReceiver lines, const AppHandle& app, const ShutdownFlag& shutdown) {
    // The thread outlives this call, so the closure owns the receiver and copies of the handle and
    // the flag. The host's lambdas may refer to the closure's `app`, since run_engine_monitor
    // returns before the closure is destroyed. `mutable` is needed to move the receiver out again.
    std::thread([lines = std::move(lines), app, shutdown]() mutable {
        MonitorHost host{
            .show_error_dialog = show_error_dialog,
            .request_exit = [&app](int status) { app.request_exit(status); },
            .hold_exit_status = [&app](int status) { app.hold_exit_status(status); },
        };
        run_engine_monitor(std::move(lines), shutdown, host);
    }).detach();
}

}  // namespace

WebViewHandlers make_workspace_handlers(const std::string& engine_origin, const std::string& engine_url,
                                        const std::string& exports_folder, const std::string& status_file) {
    auto allow_list = std::make_shared<const AllowList>(configured_reference_hosts());
    // Shared, so that the count runs on from one export to the next even if the handler is copied.
    auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
    WebViewHandlers handlers;
    handlers.on_navigation = [engine_origin, allow_list](const std::string& url) {
        NavigationDecision decision = decide_navigation(engine_origin, *allow_list, url);
        // The two answers are separate: the address may be handed to the system's opener, while
        // the returned value settles whether this view follows it.
        if (decision.open_external) {
            open_external_url(decision.external_url);
        }
        return decision.allow;
    };
    handlers.on_new_window = [allow_list](const std::string& url) {
        // No window is created from here: the address is opened externally or dropped.
        NavigationDecision decision = decide_new_window(*allow_list, url);
        if (decision.open_external) {
            open_external_url(decision.external_url);
        }
    };
    handlers.on_page_load_finished = [engine_origin, status_file](WebView& view) {
        view.set_window_title(kWindowTitle);
        replace_file_contents(status_file, window_loaded_record(engine_origin, current_process_id()));
    };
    handlers.on_download_requested = [engine_origin, exports_folder, counter](
                                         WebView& view, const std::string& url) -> std::optional<std::string> {
        // An empty result means there is no path to save to: silently when the URL is not an
        // export, and with a script run in the page when no file could be reserved.
        std::optional<std::string> word = export_word_for(engine_origin, url);
        if (!word) {
            return std::nullopt;
        }
        SystemExportFileCreator creator;
        auto reserved = reserve_export_file(exports_folder, *word, milliseconds_since_epoch(), *counter, creator);
        if (auto* path = std::get_if<std::string>(&reserved)) {
            return std::move(*path);
        }
        view.evaluate_script(std::string(kReserveFailedScript));
        return std::nullopt;
    };
    // A failed download says nothing of why; a full disk, which leaves the folder writable, is told.
    handlers.on_download_finished = [exports_folder](WebView& view, bool succeeded,
                                                     const std::optional<std::string>& final_path) {
        std::string detail;
        if (!succeeded) {
            if (int problem = folder_write_problem(exports_folder); problem != 0) {
                detail = system_error_text(problem);
            }
        }
        view.evaluate_script(export_finished_script(succeeded, final_path, detail));
    };
    // The engine is not involved and goes on running; the page's load is recorded as any other.
    handlers.on_page_process_ended = [engine_origin, engine_url,
                                      recovery = std::make_shared<PageRecovery>()](WebView& view) {
        // Worked out before the decision because both branches use it, either to load it or to
        // build the failure page around it.
        std::string url = page_to_reload(engine_origin, view.current_url(), engine_url);
        // One PageRecovery serves every call of this handler. It is given steady time, which a
        // change of the system clock does not move.
        if (recovery->on_page_process_ended(std::chrono::steady_clock::now()) == PageRecoveryStep::reload_engine_page) {
            view.load_url(url);
        } else {
            view.show_shell_page(page_failure_html(url));
        }
    };
    return handlers;
}

void setup_workspace_window(Application& app, WorkspaceInputs inputs, EngineSlot& slot) {
    AppHandle handle = app.handle();
    WebViewHandlers handlers =
        make_workspace_handlers(inputs.engine_origin, inputs.engine_url, inputs.exports_folder, inputs.status_file);
    // The same path as a failure reported by create_window itself; it runs on the main thread while the
    // event loop, and so `slot`, is still there.
    handlers.on_creation_failed = [&slot, shutdown = inputs.shutdown, handle](const std::string& framework_error) {
        stop_engine_in_slot(slot, shutdown);
        show_error_dialog(messages::cannot_create_window(framework_error));
        handle.request_exit(1);
    };
    // As the window failure, once the window has been shown: the engine is stopped in order before the
    // user reads why.
    handlers.on_web_engine_failed = [&slot, shutdown = inputs.shutdown, handle]() {
        // This sets the shutdown flag before the engine ends, so the monitor takes the end of the
        // output as intended and shows no second dialog.
        stop_engine_in_slot(slot, shutdown);
        show_error_dialog(messages::kWindowStoppedWorking);
        handle.request_exit(1);
    };
    Result<Done> created = app.create_window(workspace_window_settings(inputs), std::move(handlers));
    if (created) {
        // std::thread throws when the system cannot start a thread. Nothing would then report the
        // engine's end, so this is handled like a failed window. On Linux, code 11 would end the
        // message with "(os error 11)".
        try {
            start_engine_monitor(std::move(inputs.lines), handle, inputs.shutdown);
        } catch (const std::system_error& failure) {
            stop_engine_in_slot(slot, inputs.shutdown);
            show_error_dialog("Cannot watch the analysis engine: " + failure.code().message() + " (os error " +
                              std::to_string(failure.code().value()) + ")");
            handle.request_exit(1);
        }
        return;
    }
    // Start-up stops the slot once more after the event loop; it is empty by then, so the second
    // call finds no engine to stop.
    stop_engine_in_slot(slot, inputs.shutdown);
    show_error_dialog(messages::cannot_create_window(created.message()));
    handle.request_exit(1);
    // The line queue's receiving end goes with `inputs`; no monitor runs.
}

}  // namespace tessarine
