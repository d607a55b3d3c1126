#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app_configuration.h"
#include "line_queue.h"
#include "result.h"

namespace tessarine {

struct WindowSettings {
    std::string label;
    std::string start_url;
    std::string title;
    int width;  // logical pixels
    int height;
    int min_width;
    int min_height;
    bool centered;
    std::string data_folder;  // the web view's cookies, site storage and caches
    bool developer_tools;
};

// What a handler may do with the web view it was called for. Valid for the duration of the call.
class WebView {
public:
    virtual void set_window_title(const std::string& title) = 0;
    // Queued to the current page; its outcome, failure included, is ignored.
    virtual void evaluate_script(const std::string& script) = 0;
    // Loads a URL, through the navigation policy like any other load.
    virtual void load_url(const std::string& url) = 0;
    // Shows a page the shell made itself. The navigation policy does not apply to it, and its load
    // reaches no page-load handler: it is not one of the engine's pages.
    virtual void show_shell_page(const std::string& html) = 0;
    // The URL of the page shown (or being loaded); empty when there is none.
    [[nodiscard]] virtual std::string current_url() = 0;

protected:
    ~WebView() = default;
};

// The hooks the workspace attaches to its web view. All run on the main thread, one at a time.
struct WebViewHandlers {
    std::function<bool(const std::string& url)> on_navigation;  // true lets the page go there
    std::function<void(const std::string& url)> on_new_window;  // the request is refused afterwards
    std::function<void(WebView& view)> on_page_load_finished;
    // The destination the download goes to, or nothing to cancel it.
    std::function<std::optional<std::string>(WebView& view, const std::string& url)> on_download_requested;
    // Only for downloads that were let through.
    std::function<void(WebView& view, bool succeeded, const std::optional<std::string>& final_path)>
        on_download_finished;
    // A window whose web view is still being created when create_window returns reports a later failure
    // here, with the framework's error text; the window is gone by then. Frameworks that create the web
    // view before create_window returns never call it.
    std::function<void(const std::string& framework_error)> on_creation_failed;
    // The process that renders the page ended without being asked to (a crash, the out-of-memory
    // killer); until something is loaded again the web view shows nothing that responds.
    std::function<void(WebView& view)> on_page_process_ended;
    // The web engine as a whole failed (WebView2's browser process; a fatal error of WebKitGTK, after
    // which the process ends with status 1 as soon as this returns); the window cannot be used any more.
    std::function<void()> on_web_engine_failed;
};

// A cheap, copyable reference to the running application.
class AppHandle {
public:
    // Asks the event loop to end with this status; callable from any thread. The first request wins.
    void request_exit(int status) const;
    // Makes this the status the event loop will end with, whoever ends it later, without ending it;
    // callable from any thread. Shares "the first wins" with request_exit.
    void hold_exit_status(int status) const;

    struct Channel;

private:
    friend class Application;
    explicit AppHandle(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}

    std::shared_ptr<Channel> channel_;
};

// The window framework: one application, its event loop and its windows.
class Application {
public:
    // Failure carries the framework's own error text.
    [[nodiscard]] static Result<Application> build(const AppConfiguration& configuration);

    Application(Application&&) noexcept;
    Application& operator=(Application&&) noexcept;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;
    ~Application();

    [[nodiscard]] AppHandle handle() const;

    // A window with a web view on the start URL. Failure carries the framework's error text.
    [[nodiscard]] Result<Done> create_window(const WindowSettings& settings, WebViewHandlers handlers);

    // Makes, while the engine starts, what the window's web view needs that does not depend on the
    // engine's address: the web context on the profile folder, the web view and its first page
    // process. Only where the profile folder is there already: the shell makes it only once the
    // engine's address has been accepted, and the web view's network process would make it at once.
    // Best effort: create_window takes what was made and makes the rest.
    void prepare_web_view(const std::string& data_folder);

    // The next line of `lines` by `deadline`, as LineReceiver::receive_until gives it, while the
    // framework's own work goes on: on WebKitGTK the event loop turns meanwhile, so that the page
    // process prepare_web_view started gets through its start and its first page (it talks to us
    // through the loop) before the engine has answered, instead of once the window is made. No window
    // or handler of ours exists yet for the loop to reach.
    [[nodiscard]] LineReceiver::Received receive_while_starting(
        LineReceiver& lines, std::chrono::steady_clock::time_point deadline);

    // What to do should the web engine fail before a window has its own on_web_engine_failed (WebKitGTK
    // raising its fatal error while the page process that prepare_web_view started dies at its start).
    void set_early_web_engine_failure(std::function<void()> handler);

    // Runs the event loop; `setup_step` runs once on the main thread when the loop is ready. Returns
    // the status the loop ended with.
    [[nodiscard]] int run(const std::function<void(Application&)>& setup_step);

    struct Native;

private:
    explicit Application(std::unique_ptr<Native> native);

    std::unique_ptr<Native> native_;
};

}  // namespace tessarine
