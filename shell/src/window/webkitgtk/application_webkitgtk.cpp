#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "accessibility_socket.h"
#include "application.h"
#include "builtin_scheme.h"
#include "gl_renderer.h"
#include "gobject_ptr.h"
#include "icon_pngs.h"
#include "web_engine_environment.h"
#include "webkit_compat.h"

namespace tessarine {

// ---- exit requests -------------------------------------------------------------------------------

struct AppHandle::Channel {
    explicit Channel(GMainLoop* main_loop) : loop(main_loop) {}
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;
    ~Channel() { g_main_loop_unref(loop); }

    GMainLoop* loop;
    std::mutex mutex;
    std::optional<int> status;
};

void AppHandle::request_exit(int status) const {
    {
        std::lock_guard lock(channel_->mutex);
        if (!channel_->status) {
            channel_->status = status;
        }
    }
    g_main_loop_quit(channel_->loop);  // thread-safe: wakes the main context
}

void AppHandle::hold_exit_status(int status) const {
    std::lock_guard lock(channel_->mutex);
    if (!channel_->status) {
        channel_->status = status;
    }
}

// ---- the toolkit's fatal errors -------------------------------------------------------------------

namespace {

// What the window does when the toolkit cannot go on; set once the window's handlers exist.
std::atomic<const std::function<void()>*> fatal_error_handler{nullptr};
std::atomic_flag fatal_error_seen = ATOMIC_FLAG_INIT;

// GLib ends the process with SIGTRAP after writing a fatal error, and WebKitGTK raises one itself when
// its web or network process dies before it has sent its pid ("readPIDFromPeer: Unexpected short read
// from PID socket", WebKitGTK 2.50's process launcher); the window would vanish and leave the engine to
// its guard. So the message is written as GLib would, then the engine is stopped in order and the
// window failure shown, and the process ends with status 1 instead of GLib's abort. A second fatal
// error while that runs (the dialog's loop may reach WebKit again) only ends the process.
GLogWriterOutput write_log(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
    GLogWriterOutput written = g_log_writer_default(level, fields, count, nullptr);
    if ((level & (G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL)) == 0) {
        return written;
    }
    if (!fatal_error_seen.test_and_set()) {
        if (const std::function<void()>* handler = fatal_error_handler.load(); handler != nullptr && *handler) {
            try {
                (*handler)();
            } catch (...) {
                // The process ends below all the same.
            }
        }
        remove_accessibility_bridge_socket();
    }
    std::fflush(nullptr);
    std::_Exit(1);
}

}  // namespace

// ---- one window with its web view ----------------------------------------------------------------

namespace {

class WorkspaceView final : public WebView {
public:
    WorkspaceView(WebViewHandlers handlers, AppHandle app) : handlers_(std::move(handlers)), app_(std::move(app)) {}
    WorkspaceView(const WorkspaceView&) = delete;
    WorkspaceView& operator=(const WorkspaceView&) = delete;
    ~WorkspaceView() {
        if (window_ != nullptr) {
            gtk_widget_destroy(window_);
        }
    }

    void set_window_title(const std::string& title) override {
        gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
    }

    void evaluate_script(const std::string& script) override {
        webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }

    void load_url(const std::string& url) override { webkit_web_view_load_uri(view_, url.c_str()); }

    void show_shell_page(const std::string& html) override {
        shell_page_pending_ = true;
        webkit_web_view_load_html(view_, html.c_str(), kShellPageUri);
    }

    std::string current_url() override {
        const gchar* uri = webkit_web_view_get_uri(view_);
        return uri != nullptr ? uri : "";
    }

    // On `prepared` (a web view made by prepare_web_view, held by a reference of its own) or a new one.
    void create(const WindowSettings& settings, WebKitWebContext* context, Acceleration acceleration,
                GObjectPtr<WebKitWebView> prepared);

private:
    struct DownloadState {
        WorkspaceView* owner;
        bool allowed = false;
        bool failed = false;
    };

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
    static gboolean on_delete(GtkWidget* window, GdkEvent*, gpointer self);
    static gboolean on_decide_destination(WebKitDownload* download, gchar*, gpointer state);
    static void on_download_failed(WebKitDownload*, GError*, gpointer state);
    static void on_download_finished(WebKitDownload* download, gpointer state);

public:
    static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self);

private:
    // The address the shell's own pages are shown under; no navigation of the page can reach it.
    static constexpr const char* kShellPageUri = "about:blank";

    WebViewHandlers handlers_;
    AppHandle app_;
    bool shell_page_pending_ = false;  // show_shell_page's load has yet to pass the navigation policy
    GtkWidget* window_ = nullptr;   // owned by GTK's toplevel list until destroyed above
    WebKitWebView* view_ = nullptr;  // owned by the window
};

// A web view of the context's own, held by a reference of the caller's; the page gets no script message
// handler, so no channel to us.
GObjectPtr<WebKitWebView> new_web_view(WebKitWebContext* context, Acceleration acceleration, bool developer_tools) {
    GObjectPtr<WebKitSettings> web_settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
    webkit_settings_set_enable_developer_extras(web_settings.get(), developer_tools ? TRUE : FALSE);
    if (acceleration == Acceleration::off) {
        webkit_settings_set_hardware_acceleration_policy(web_settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    // Without this WebKit drops a window.open() made outside a click (in a timer, after a fetch)
    // before asking us, so an allow-listed site opened that way would never reach the browser. No
    // window is ever created either way: "create" hands every request to the new-window policy.
    webkit_settings_set_javascript_can_open_windows_automatically(web_settings.get(), TRUE);
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", web_settings.get(), nullptr));
    return GObjectPtr<WebKitWebView>::adopt(WEBKIT_WEB_VIEW(g_object_ref_sink(view)));
}

void WorkspaceView::create(const WindowSettings& settings, WebKitWebContext* context, Acceleration acceleration,
                           GObjectPtr<WebKitWebView> prepared) {
    GObjectPtr<WebKitWebView> view =
        prepared ? std::move(prepared) : new_web_view(context, acceleration, settings.developer_tools);
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view.get()),
                                                settings.developer_tools ? TRUE : FALSE);
    view_ = view.get();  // the window's from here on; `view` lets go of its own reference below

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_role(GTK_WINDOW(window_), settings.label.c_str());
    gtk_widget_set_name(window_, settings.label.c_str());
    gtk_window_set_title(GTK_WINDOW(window_), settings.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), settings.width, settings.height);
    GdkGeometry minimum{};
    minimum.min_width = settings.min_width;
    minimum.min_height = settings.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &minimum, GDK_HINT_MIN_SIZE);
    if (settings.centered) {
        gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    }
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    view.reset();

    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);

    webkit_web_view_load_uri(view_, settings.start_url.c_str());
    gtk_widget_show_all(window_);
}

gboolean WorkspaceView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer self) {
    auto* view = static_cast<WorkspaceView*>(self);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        return FALSE;  // WebKit's own choice: show it, or turn an attachment into a download
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string url = uri != nullptr ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && view->shell_page_pending_ && url == kShellPageUri) {
        view->shell_page_pending_ = false;
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    try {
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && view->handlers_.on_navigation(url)) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            view->handlers_.on_new_window(url);
        }
    } catch (...) {
        // Refuse; nothing may escape into WebKit's C code.
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// window.open() asks for a view here directly, without a new-window policy decision first.
GtkWidget* WorkspaceView::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
    auto* view = static_cast<WorkspaceView*>(self);
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    try {
        view->handlers_.on_new_window(uri != nullptr ? uri : "");
    } catch (...) {
        // Refused all the same.
    }
    return nullptr;  // no second web view, ever
}

void WorkspaceView::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* view = static_cast<WorkspaceView*>(self);
    if (event == WEBKIT_LOAD_STARTED) {
        view->shell_page_pending_ = false;  // its policy decision, if any, has been made by now
    }
    if (event != WEBKIT_LOAD_FINISHED) {
        return;
    }
    if (view->current_url() == kShellPageUri) {
        return;
    }
    try {
        view->handlers_.on_page_load_finished(*view);
    } catch (...) {
        // Informing side effects are best effort.
    }
}

void WorkspaceView::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                              gpointer self) {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
        return;  // only ever asked for by a program, and this one never does
    }
    auto* view = static_cast<WorkspaceView*>(self);
    try {
        if (view->handlers_.on_page_process_ended) {
            view->handlers_.on_page_process_ended(*view);
        }
    } catch (...) {
        // The page stays as it is; nothing may escape into WebKit's C code.
    }
}

gboolean WorkspaceView::on_delete(GtkWidget* window, GdkEvent*, gpointer self) {
    // The user sees the window go now; the engine is stopped behind it. Flushed, because the main
    // thread blocks in the stop procedure as soon as the loop ends and would keep the unmap queued.
    gtk_widget_hide(window);
    gdk_display_flush(gtk_widget_get_display(window));
    static_cast<WorkspaceView*>(self)->app_.request_exit(0);
    return TRUE;  // the window itself goes with the process, after the engine has been stopped
}

void WorkspaceView::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
    auto* state = new DownloadState{.owner = static_cast<WorkspaceView*>(self)};  // NOLINT(cppcoreguidelines-owning-memory)
    // The download owns its state from here on and frees it when it is finalised.
    g_object_set_data_full(G_OBJECT(download), "tessarine-download", state,
                           [](gpointer data) { delete static_cast<DownloadState*>(data); });  // NOLINT
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), state);
    g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), state);
    g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), state);
}

gboolean WorkspaceView::on_decide_destination(WebKitDownload* download, gchar*, gpointer data) {
    auto* state = static_cast<DownloadState*>(data);
    const gchar* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
    std::optional<std::string> destination;
    try {
        destination = state->owner->handlers_.on_download_requested(*state->owner, uri != nullptr ? uri : "");
    } catch (...) {
        destination.reset();
    }
    if (!destination) {
        webkit_download_cancel(download);
        return TRUE;
    }
    state->allowed = true;
    // The file was reserved empty a moment ago; the download takes its place.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_compat::set_download_destination(download, *destination);
    return TRUE;
}

void WorkspaceView::on_download_failed(WebKitDownload*, GError*, gpointer data) {
    static_cast<DownloadState*>(data)->failed = true;
}

void WorkspaceView::on_download_finished(WebKitDownload* download, gpointer data) {
    auto* state = static_cast<DownloadState*>(data);
    if (!state->allowed) {
        return;
    }
    try {
        state->owner->handlers_.on_download_finished(*state->owner, !state->failed,
                                                     webkit_compat::download_destination(download));
    } catch (...) {
        // The page is told nothing more.
    }
}

}  // namespace

// ---- the application -----------------------------------------------------------------------------

struct Application::Native {
    explicit Native(const AppConfiguration& config)
        : configuration(&config), channel(std::make_shared<AppHandle::Channel>(g_main_loop_new(nullptr, FALSE))) {}

    const AppConfiguration* configuration;
    std::shared_ptr<AppHandle::Channel> channel;
    std::future<GlRenderer> renderer;  // asked beside the toolkit's start; taken by web_view_acceleration
    std::optional<Acceleration> acceleration;  // of every web view, decided before the web context is made
    GObjectPtr<WebKitWebContext> context;
    std::vector<std::unique_ptr<WorkspaceView>> views;
    std::function<void()> on_fatal_error;  // the window's on_web_engine_failed, for write_log
    std::function<void()> on_early_fatal_error;  // the same before there is a window
    GObjectPtr<WebKitWebView> prepared_view;  // made by prepare_web_view, until the window takes it
};

Application::Application(std::unique_ptr<Native> native) : native_(std::move(native)) {}
Application::Application(Application&&) noexcept = default;
Application& Application::operator=(Application&&) noexcept = default;
Application::~Application() {
    if (native_) {
        for (const std::function<void()>* expected : {&native_->on_fatal_error, &native_->on_early_fatal_error}) {
            fatal_error_handler.compare_exchange_strong(expected, nullptr);
        }
    }
}

namespace {

bool webkit_acceleration_variable_set() {
    return g_getenv("WEBKIT_DISABLE_COMPOSITING_MODE") != nullptr || g_getenv("WEBKIT_FORCE_COMPOSITING_MODE") != nullptr;
}

// Asked on a thread of its own, since loading the GL driver takes about as long as the toolkit's start.
std::future<GlRenderer> start_renderer_detection() {
    if (webkit_acceleration_variable_set()) {
        return {};  // WebKit decides; nothing to ask
    }
    try {
        return std::async(std::launch::async, [] { return detect_gl_renderer(); });
    } catch (const std::system_error&) {
        return {};  // no thread: WebKit's default, as where the renderer is unknown
    }
}

// With acceleration off nothing of the page is drawn through GL, yet WebKit's DMA-BUF renderer (how it
// hands the window frames drawn by a GPU) still brings up EGL, and so Mesa's rasteriser, in this
// process as the web context is made and again in each page process as it starts: some 15 ms on the
// way to the first page on a software renderer (bench/README.md). Without it the frames reach the
// window as they do on X11 without DMA-BUF. The user's own setting of the variable is left as it is.
constexpr const char* kDmabufRendererVariable = "WEBKIT_DISABLE_DMABUF_RENDERER";

// Decided once, before the web context exists: the web context reads the variable set here as it is
// made. The renderer's thread has ended by then; a thread of GLib's that reads the environment at the
// same moment sees it with or without the variable (see set_for_web_engine).
Acceleration web_view_acceleration(Application::Native& native) {
    if (!native.acceleration) {
        const GlRenderer renderer = native.renderer.valid() ? native.renderer.get() : GlRenderer::unknown;
        native.acceleration = choose_acceleration(renderer, webkit_acceleration_variable_set());
        if (*native.acceleration == Acceleration::off) {
            set_for_web_engine(kDmabufRendererVariable, "1");
        }
    }
    return *native.acceleration;
}

// A PNG of the icon decoded (GdkPixbuf reads PNG without loader modules); nothing if it cannot be.
GObjectPtr<GdkPixbuf> decode_png(std::span<const unsigned char> png) {
    GObjectPtr<GdkPixbufLoader> loader = GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader || gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr) == FALSE) {
        if (loader) {
            gdk_pixbuf_loader_close(loader.get(), nullptr);
        }
        return {};
    }
    if (gdk_pixbuf_loader_close(loader.get(), nullptr) == FALSE) {
        return {};
    }
    return GObjectPtr<GdkPixbuf>::retain(gdk_pixbuf_loader_get_pixbuf(loader.get()));
}

// Every size of the icon (16 to 256 pixels), so that the desktop picks the one it shows; the small image
// of the configuration alone should the list not decode.
void set_default_window_icons(const AppConfiguration& configuration) {
    std::vector<GObjectPtr<GdkPixbuf>> icons;
    for (const IconPng& image : kIconPngs) {
        GObjectPtr<GdkPixbuf> icon = decode_png(image.png);
        if (!icon || gdk_pixbuf_get_width(icon.get()) != image.side) {
            icons.clear();
            break;
        }
        icons.push_back(std::move(icon));
    }
    if (icons.empty()) {
        icons.push_back(GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(
            configuration.default_window_icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, kDefaultWindowIconSize,
            kDefaultWindowIconSize, kDefaultWindowIconSize * 4, nullptr, nullptr)));
    }
    GList* list = nullptr;  // borrows the pixbufs; GTK takes its own references
    for (auto it = icons.rbegin(); it != icons.rend(); ++it) {
        list = g_list_prepend(list, it->get());
    }
    gtk_window_set_default_icon_list(list);
    g_list_free(list);
}

}  // namespace

Result<Application> Application::build(const AppConfiguration& configuration) {
    static std::once_flag writer_set;  // GLib takes one writer per process
    std::call_once(writer_set, [] { g_log_set_writer_func(write_log, nullptr, nullptr); });
    std::future<GlRenderer> renderer = start_renderer_detection();
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = g_getenv("DISPLAY");
        return Failure{std::string("cannot open the display ") + (display != nullptr ? display : "(DISPLAY is not set)")};
    }
    set_default_window_icons(configuration);
    auto native = std::make_unique<Native>(configuration);
    native->renderer = std::move(renderer);
    return Application(std::move(native));
}

AppHandle Application::handle() const { return AppHandle(native_->channel); }

namespace {

GObjectPtr<WebKitWebContext> new_web_context(const std::string& data_folder, const AppConfiguration& configuration) {
    GObjectPtr<WebKitWebsiteDataManager> data = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", data_folder.c_str(), "base-cache-directory", data_folder.c_str(), nullptr));
    GObjectPtr<WebKitWebContext> context =
        GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(data.get()));
    std::string cookies = data_folder + "/cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context.get()), cookies.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    register_builtin_scheme(context.get(), configuration);
    return context;
}

}  // namespace

LineReceiver::Received Application::receive_while_starting(LineReceiver& lines,
                                                           std::chrono::steady_clock::time_point deadline) {
    GMainContext* context = g_main_context_default();
    // The reader thread wakes the loop; a wakeup sent before the loop sleeps is not lost, GLib's wakeup
    // being a descriptor that stays readable until the loop has looked at it.
    lines.on_news([context] { g_main_context_wakeup(context); });
    bool expired = false;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    GSource* timer =
        g_timeout_source_new(static_cast<guint>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
    g_source_set_callback(
        timer,
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &expired, nullptr);
    g_source_attach(timer, context);
    LineReceiver::Received received = lines.try_receive();
    while (received.status == LineReceiver::Status::timed_out && !expired) {
        g_main_context_iteration(context, TRUE);
        received = lines.try_receive();
    }
    g_source_destroy(timer);  // it points into this frame
    g_source_unref(timer);
    lines.on_news(nullptr);
    return received;
}

void Application::set_early_web_engine_failure(std::function<void()> handler) {
    native_->on_early_fatal_error = std::move(handler);
    const std::function<void()>* expected = nullptr;
    fatal_error_handler.compare_exchange_strong(expected, &native_->on_early_fatal_error);
}

void Application::prepare_web_view(const std::string& data_folder) {
    if (native_->context || g_file_test(data_folder.c_str(), G_FILE_TEST_IS_DIR) == FALSE) {
        return;
    }
    const Acceleration acceleration = web_view_acceleration(*native_);
    native_->context = new_web_context(data_folder, *native_->configuration);
    native_->prepared_view = new_web_view(native_->context.get(), acceleration, false);
    // A page process starts only for a load; this one ends where the window's first load begins.
    webkit_web_view_load_uri(native_->prepared_view.get(), "about:blank");
}

Result<Done> Application::create_window(const WindowSettings& settings, WebViewHandlers handlers) {
    const Acceleration acceleration = web_view_acceleration(*native_);
    if (!native_->context) {
        native_->context = new_web_context(settings.data_folder, *native_->configuration);
    }
    if (handlers.on_web_engine_failed && !native_->on_fatal_error) {
        native_->on_fatal_error = handlers.on_web_engine_failed;
        fatal_error_handler.store(&native_->on_fatal_error);
    }
    auto view = std::make_unique<WorkspaceView>(std::move(handlers), handle());
    view->create(settings, native_->context.get(), acceleration, std::move(native_->prepared_view));
    g_signal_connect(native_->context.get(), "download-started", G_CALLBACK(WorkspaceView::on_download_started),
                     view.get());
    native_->views.push_back(std::move(view));
    return Done{};
}

int Application::run(const std::function<void(Application&)>& setup_step) {
    struct Setup {
        const std::function<void(Application&)>* step;
        Application* app;
        bool ran = false;
    } setup{&setup_step, this};
    guint source = g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
            auto* pending = static_cast<Setup*>(data);
            pending->ran = true;
            try {
                (*pending->step)(*pending->app);
            } catch (...) {
                pending->app->handle().request_exit(1);
            }
            return G_SOURCE_REMOVE;
        },
        &setup, nullptr);
    // A session that ends, or a terminal's Ctrl+C, closes the workspace as the close button does, so
    // the engine is stopped in order instead of being left to notice its closed input.
    AppHandle app = handle();
    std::vector<guint> signal_sources;
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        signal_sources.push_back(g_unix_signal_add_full(
            G_PRIORITY_DEFAULT, signal_number,
            [](gpointer data) -> gboolean {
                static_cast<const AppHandle*>(data)->request_exit(0);
                return G_SOURCE_CONTINUE;
            },
            &app, nullptr));
    }
    g_main_loop_run(native_->channel->loop);
    remove_accessibility_bridge_socket();
    for (guint source_id : signal_sources) {
        g_source_remove(source_id);
    }
    if (!setup.ran) {
        g_source_remove(source);  // it points into this frame
    }
    std::lock_guard lock(native_->channel->mutex);
    return native_->channel->status.value_or(0);
}

}  // namespace tessarine
