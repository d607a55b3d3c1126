#include "workspace_window_win32.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "hresult_text.h"
#include "runtime_loader.h"
#include "wide_text.h"

namespace tessarine {

using namespace webview2;

namespace {

// Posted to the window when a step of the web view's creation has failed: the failure is reported from
// the message loop, never from inside one of the runtime's callbacks.
constexpr UINT kCreationFailedMessage = WM_APP + 3;
// Posted when the runtime's browser process has failed, for the same reason.
constexpr UINT kWebEngineFailedMessage = WM_APP + 4;
constexpr DWORD kWindowStyle = WS_OVERLAPPEDWINDOW;

// shcore.dll, from Windows 8.1 on: loaded on first use, unloaded with the program.
class ShcoreLibrary {
  public:
    using GetDpiForMonitorFunction = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);

    ShcoreLibrary() : module_(::LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
        if (module_ != nullptr) {
            get_dpi_for_monitor = reinterpret_cast<GetDpiForMonitorFunction>(
                reinterpret_cast<void*>(::GetProcAddress(module_, "GetDpiForMonitor")));
        }
    }
    ShcoreLibrary(const ShcoreLibrary&) = delete;
    ShcoreLibrary& operator=(const ShcoreLibrary&) = delete;
    ~ShcoreLibrary() {
        if (module_ != nullptr) {
            ::FreeLibrary(module_);
        }
    }

    GetDpiForMonitorFunction get_dpi_for_monitor = nullptr;

  private:
    HMODULE module_;
};

// The effective DPI of a monitor as this process sees it: 96 unless the process is DPI aware, in
// which case the system leaves the scaling to the program.
UINT monitor_dpi(HMONITOR monitor) {
    static const ShcoreLibrary shcore;
    UINT x = 0;
    UINT y = 0;
    if (shcore.get_dpi_for_monitor != nullptr &&
        SUCCEEDED(shcore.get_dpi_for_monitor(monitor, 0 /* MDT_EFFECTIVE_DPI */, &x, &y)) && x > 0) {
        return x;
    }
    UINT dpi = 96;
    if (HDC screen = ::GetDC(nullptr)) {
        dpi = static_cast<UINT>(::GetDeviceCaps(screen, LOGPIXELSX));
        ::ReleaseDC(nullptr, screen);
    }
    return dpi > 0 ? dpi : 96;
}

// The outer size of a window whose client area is width x height logical pixels.
SIZE outer_size(int width, int height, UINT dpi) {
    RECT rect{0, 0, ::MulDiv(width, static_cast<int>(dpi), 96), ::MulDiv(height, static_cast<int>(dpi), 96)};
    ::AdjustWindowRectEx(&rect, kWindowStyle, FALSE, 0);
    return {rect.right - rect.left, rect.bottom - rect.top};
}

std::string text_of(const CoTaskMemText& text) { return from_wide(text.value()); }

}  // namespace

WorkspaceWindow::WorkspaceWindow(WebViewHandlers handlers, AppHandle app)
    : handlers_(std::move(handlers)), app_(std::move(app)) {}

WorkspaceWindow::~WorkspaceWindow() {
    release_web_view();
    if (window_) {
        ::SetWindowLongPtrW(window_.get(), GWLP_USERDATA, 0);
    }
}

Result<Done> WorkspaceWindow::start(const WindowSettings& settings, const wchar_t* window_class) {
    start_url_ = to_wide(settings.start_url);
    data_folder_ = to_wide(settings.data_folder);
    developer_tools_ = settings.developer_tools;

    // Sized for the primary monitor's work area, where it is centred; never larger than that area.
    HMONITOR monitor = ::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    RECT work{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
    if (::GetMonitorInfoW(monitor, &info) != FALSE) {
        work = info.rcWork;
    }
    const UINT dpi = monitor_dpi(monitor);
    const SIZE wanted = outer_size(settings.width, settings.height, dpi);
    minimum_size_ = SIZE{settings.min_width, settings.min_height};
    const int width = std::min<int>(wanted.cx, work.right - work.left);
    const int height = std::min<int>(wanted.cy, work.bottom - work.top);
    int x = CW_USEDEFAULT;
    int y = CW_USEDEFAULT;
    if (settings.centered) {
        x = work.left + (work.right - work.left - width) / 2;
        y = work.top + (work.bottom - work.top - height) / 2;
    }

    const std::wstring title = to_wide(settings.title);
    window_.reset(::CreateWindowExW(0, window_class, title.c_str(), kWindowStyle, x, y, width, height, nullptr,
                                    nullptr, ::GetModuleHandleW(nullptr), this));
    if (!window_) {
        return Failure{hresult_text("The window could not be created", HRESULT_FROM_WIN32(::GetLastError()))};
    }

    const RuntimeEntry runtime = load_installed_runtime();
    if (runtime.create_environment == nullptr) {
        window_.reset();
        return Failure{hresult_text(runtime.error == kRuntimeNotInstalled ? "The WebView2 Runtime is not installed"
                                                                          : "The WebView2 Runtime cannot be loaded",
                                    runtime.error)};
    }
    ::ShowWindow(window_.get(), SW_SHOWNORMAL);
    ::UpdateWindow(window_.get());

    std::weak_ptr<WorkspaceWindow> weak = weak_from_this();
    auto handler = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [weak](HRESULT error, ICoreWebView2Environment* environment) {
            if (auto self = weak.lock()) {
                self->environment_created(error, environment);
            }
        });
    // Default options; the installed runtime; an already running browser on the same profile is shared.
    const HRESULT result = runtime.create_environment(true, kRuntimeTypeInstalled, data_folder_.c_str(), nullptr,
                                                      handler.get());
    if (FAILED(result)) {
        window_.reset();
        return Failure{hresult_text("The WebView2 environment could not be created", result)};
    }
    return Done{};
}

// ---- creation steps --------------------------------------------------------------------------------

void WorkspaceWindow::environment_created(HRESULT error, ICoreWebView2Environment* environment) {
    if (failed_ || !window_) {
        return;
    }
    if (FAILED(error) || environment == nullptr) {
        fail("The WebView2 environment could not be created", FAILED(error) ? error : E_POINTER);
        return;
    }
    environment_ = ComPtr<ICoreWebView2Environment>::retain(environment);
    std::weak_ptr<WorkspaceWindow> weak = weak_from_this();
    auto handler = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        [weak](HRESULT result, ICoreWebView2Controller* controller) {
            if (auto self = weak.lock()) {
                self->controller_created(result, controller);
            }
        });
    if (const HRESULT result = environment_->CreateCoreWebView2Controller(window_.get(), handler.get());
        FAILED(result)) {
        fail("The WebView2 web view could not be created", result);
    }
}

void WorkspaceWindow::controller_created(HRESULT error, ICoreWebView2Controller* controller) {
    if (failed_ || !window_) {
        return;
    }
    if (FAILED(error) || controller == nullptr) {
        fail("The WebView2 web view could not be created", FAILED(error) ? error : E_POINTER);
        return;
    }
    controller_ = ComPtr<ICoreWebView2Controller>::retain(controller);
    if (const HRESULT result = attach_web_view(); FAILED(result)) {
        fail("The WebView2 web view could not be set up", result);
    }
}

// Settings, event handlers, bounds, then the start page. Any failure leaves the web view unusable.
HRESULT WorkspaceWindow::attach_web_view() {
    HRESULT result = controller_->get_CoreWebView2(web_view_.put());
    if (FAILED(result) || !web_view_) {
        return FAILED(result) ? result : E_POINTER;
    }

    // No developer tools, and no way for a page to reach the host: no web messages, no host objects.
    ComPtr<ICoreWebView2Settings> settings;
    result = web_view_->get_Settings(settings.put());
    if (FAILED(result) || !settings) {
        return FAILED(result) ? result : E_POINTER;
    }
    for (HRESULT step : {settings->put_AreDevToolsEnabled(developer_tools_ ? TRUE : FALSE),
                         settings->put_IsWebMessageEnabled(FALSE), settings->put_AreHostObjectsAllowed(FALSE)}) {
        if (FAILED(step)) {
            return step;
        }
    }

    std::weak_ptr<WorkspaceWindow> weak = weak_from_this();
    EventRegistrationToken token{};
    result = web_view_->add_NavigationStarting(
        make_handler<ICoreWebView2NavigationStartingEventHandler>(
            [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                if (auto self = weak.lock(); self && args != nullptr) {
                    self->navigation_starting(args);
                }
            })
            .get(),
        &token);
    if (FAILED(result)) {
        return result;
    }
    result = web_view_->add_NewWindowRequested(
        make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
            [weak](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                if (auto self = weak.lock(); self && args != nullptr) {
                    self->new_window_requested(args);
                }
            })
            .get(),
        &token);
    if (FAILED(result)) {
        return result;
    }
    result = web_view_->add_NavigationCompleted(
        make_handler<ICoreWebView2NavigationCompletedEventHandler>(
            [weak](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
                if (auto self = weak.lock(); self && args != nullptr) {
                    self->navigation_completed(args);
                }
            })
            .get(),
        &token);
    if (FAILED(result)) {
        return result;
    }
    result = web_view_->add_ProcessFailed(
        make_handler<ICoreWebView2ProcessFailedEventHandler>(
            [weak](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                if (auto self = weak.lock(); self && args != nullptr) {
                    self->process_failed(args);
                }
            })
            .get(),
        &token);
    if (FAILED(result)) {
        return result;
    }
    // Downloads come with the fourth revision of the web view interface; a runtime without it is too old
    // for exports to go where the workspace puts them.
    ComPtr<ICoreWebView2_4> downloads = web_view_.query<ICoreWebView2_4>(&result);
    if (!downloads) {
        return FAILED(result) ? result : E_NOINTERFACE;
    }
    result = downloads->add_DownloadStarting(
        make_handler<ICoreWebView2DownloadStartingEventHandler>(
            [weak](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
                if (auto self = weak.lock(); self && args != nullptr) {
                    self->download_starting(args);
                }
            })
            .get(),
        &token);
    if (FAILED(result)) {
        return result;
    }

    fit_web_view();
    controller_->put_IsVisible(TRUE);
    return web_view_->Navigate(start_url_.c_str());
}

void WorkspaceWindow::fit_web_view() {
    if (!controller_ || !window_) {
        return;
    }
    RECT client{};
    if (::GetClientRect(window_.get(), &client) != FALSE) {
        controller_->put_Bounds(client);
    }
}

void WorkspaceWindow::fail(const char* what, HRESULT error) {
    if (failed_) {
        return;
    }
    failed_ = true;
    failure_text_ = hresult_text(what, error);
    release_web_view();
    if (!window_ || ::PostMessageW(window_.get(), kCreationFailedMessage, 0, 0) == FALSE) {
        app_.request_exit(1);  // the failure cannot be told; at least the program does not stay open
    }
}

void WorkspaceWindow::release_web_view() {
    for (WatchedDownload& download : downloads_) {
        download.operation->remove_StateChanged(download.token);
    }
    downloads_.clear();
    web_view_.reset();
    if (controller_) {
        controller_->Close();
        controller_.reset();
    }
    environment_.reset();
}

// ---- the window ------------------------------------------------------------------------------------

LRESULT CALLBACK WorkspaceWindow::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<WorkspaceWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr) {
        return ::DefWindowProcW(window, message, wparam, lparam);
    }
    return self->handle_message(window, message, wparam, lparam);
}

LRESULT WorkspaceWindow::handle_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_GETMINMAXINFO: {
            // At the DPI of the monitor the window is on now.
            const SIZE minimum = outer_size(minimum_size_.cx, minimum_size_.cy,
                                            monitor_dpi(::MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST)));
            reinterpret_cast<MINMAXINFO*>(lparam)->ptMinTrackSize = POINT{minimum.cx, minimum.cy};
            return 0;
        }
        case WM_DPICHANGED: {
            // Moved to a monitor of another DPI (only seen by a DPI-aware process): take the size the
            // system suggests; the web view follows through WM_SIZE.
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            ::SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                           suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_SIZE:
            if (wparam != SIZE_MINIMIZED) {
                fit_web_view();
            }
            return 0;
        case WM_CLOSE:
            // The window goes with the process, after the engine has been stopped.
            app_.request_exit(0);
            return 0;
        case kCreationFailedMessage: {
            // The window goes before the failure is told; nothing of it is used afterwards.
            ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            ::DestroyWindow(window_.release());
            const std::string text = failure_text_;
            if (handlers_.on_creation_failed) {
                handlers_.on_creation_failed(text);
            } else {
                app_.request_exit(1);
            }
            return 0;
        }
        case kWebEngineFailedMessage:
            if (handlers_.on_web_engine_failed) {
                handlers_.on_web_engine_failed();
            } else {
                app_.request_exit(1);
            }
            return 0;
        default:
            break;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

// ---- what handlers may do --------------------------------------------------------------------------

void WorkspaceWindow::set_window_title(const std::string& title) {
    if (window_) {
        ::SetWindowTextW(window_.get(), to_wide(title).c_str());
    }
}

void WorkspaceWindow::evaluate_script(const std::string& script) {
    if (!web_view_) {
        return;
    }
    // Its outcome is ignored; a handler that does nothing says so to the runtime.
    auto ignore = make_handler<ICoreWebView2ExecuteScriptCompletedHandler>([](HRESULT, LPCWSTR) {});
    web_view_->ExecuteScript(to_wide(script).c_str(), ignore.get());
}

void WorkspaceWindow::load_url(const std::string& url) {
    if (web_view_) {
        web_view_->Navigate(to_wide(url).c_str());
    }
}

void WorkspaceWindow::show_shell_page(const std::string& html) {
    if (web_view_) {
        shell_page_pending_ = SUCCEEDED(web_view_->NavigateToString(to_wide(html).c_str()));
    }
}

std::string WorkspaceWindow::current_url() {
    CoTaskMemText uri;
    if (!web_view_ || FAILED(web_view_->get_Source(uri.put()))) {
        return "";
    }
    return text_of(uri);
}

// ---- web view events -------------------------------------------------------------------------------

void WorkspaceWindow::navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
    CoTaskMemText uri;
    bool allowed = false;
    const bool known = SUCCEEDED(args->get_Uri(uri.put()));
    // The navigation right after NavigateToString is the page the shell shows itself; its address is
    // about:blank, or the page as a data URL, depending on the runtime. Nothing else gets past.
    const std::string address = known ? text_of(uri) : std::string();
    if (std::exchange(shell_page_pending_, false) &&
        (address == "about:blank" || address.starts_with("data:text/html"))) {
        shell_page_loading_ = true;
        return;
    }
    shell_page_loading_ = false;
    if (known) {
        try {
            allowed = handlers_.on_navigation(address);
        } catch (...) {
            allowed = false;
        }
    }
    if (!allowed) {
        args->put_Cancel(TRUE);
    }
}

void WorkspaceWindow::new_window_requested(ICoreWebView2NewWindowRequestedEventArgs* args) {
    CoTaskMemText uri;
    if (SUCCEEDED(args->get_Uri(uri.put()))) {
        try {
            handlers_.on_new_window(text_of(uri));
        } catch (...) {
            // Refused all the same.
        }
    }
    // Handled with no new window given: the runtime opens none.
    args->put_Handled(TRUE);
}

void WorkspaceWindow::navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args) {
    BOOL success = TRUE;
    int status = kWebErrorUnknown;
    args->get_IsSuccess(&success);
    if (success == FALSE && SUCCEEDED(args->get_WebErrorStatus(&status)) && status == kWebErrorOperationCanceled) {
        return;  // a navigation the policy cancelled: the current page stays, nothing has loaded
    }
    if (std::exchange(shell_page_loading_, false)) {
        return;  // the shell's own page is not one of the engine's
    }
    try {
        handlers_.on_page_load_finished(*this);
    } catch (...) {
        // Informing side effects are best effort.
    }
}

void WorkspaceWindow::process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
    ProcessFailedKind kind = kRenderProcessExited;
    if (FAILED(args->get_ProcessFailedKind(&kind))) {
        return;
    }
    try {
        if (kind == kBrowserProcessExited) {
            // The web view is closed for good: nothing more is shown in it.
            release_web_view();
            if (!window_ || ::PostMessageW(window_.get(), kWebEngineFailedMessage, 0, 0) == FALSE) {
                app_.request_exit(1);  // as a failed creation that cannot be told
            }
        } else if ((kind == kRenderProcessExited || kind == kRenderProcessUnresponsive) &&
                   handlers_.on_page_process_ended) {
            handlers_.on_page_process_ended(*this);
        }
        // Other processes (a frame's, the GPU's, utilities) the runtime replaces by itself.
    } catch (...) {
        // Nothing may escape into the runtime's code.
    }
}

void WorkspaceWindow::download_starting(ICoreWebView2DownloadStartingEventArgs* args) {
    ComPtr<ICoreWebView2DownloadOperation> operation;
    args->get_DownloadOperation(operation.put());
    CoTaskMemText uri;
    std::optional<std::string> destination;
    if (operation && SUCCEEDED(operation->get_Uri(uri.put()))) {
        try {
            destination = handlers_.on_download_requested(*this, text_of(uri));
        } catch (...) {
            destination.reset();
        }
    }
    if (!destination || FAILED(args->put_ResultFilePath(to_wide(*destination).c_str()))) {
        args->put_Cancel(TRUE);
        args->put_Handled(TRUE);
        return;
    }
    // The file was reserved empty a moment ago; the download takes its place, without the runtime's
    // own download interface.
    args->put_Handled(TRUE);

    std::weak_ptr<WorkspaceWindow> weak = weak_from_this();
    auto handler = make_handler<ICoreWebView2StateChangedEventHandler>(
        [weak, reserved = *destination](ICoreWebView2DownloadOperation* sender, IUnknown*) {
            if (auto self = weak.lock(); self && sender != nullptr) {
                self->download_state_changed(sender, reserved);
            }
        });
    WatchedDownload watched{.operation = std::move(operation)};
    if (SUCCEEDED(watched.operation->add_StateChanged(handler.get(), &watched.token))) {
        downloads_.push_back(std::move(watched));
    }
}

void WorkspaceWindow::download_state_changed(ICoreWebView2DownloadOperation* operation, const std::string& reserved) {
    int state = kDownloadInProgress;
    if (FAILED(operation->get_State(&state)) || state == kDownloadInProgress) {
        return;
    }
    CoTaskMemText path_text;
    std::string path = reserved;
    if (SUCCEEDED(operation->get_ResultFilePath(path_text.put()))) {
        if (std::string reported = text_of(path_text); !reported.empty()) {
            path = std::move(reported);
        }
    }
    // Watched no longer: a download ends once.
    auto watched = std::find_if(downloads_.begin(), downloads_.end(),
                                [operation](const WatchedDownload& d) { return d.operation.get() == operation; });
    if (watched == downloads_.end()) {
        return;
    }
    watched->operation->remove_StateChanged(watched->token);
    downloads_.erase(watched);
    try {
        handlers_.on_download_finished(*this, state == kDownloadCompleted, path);
    } catch (...) {
        // The page is told nothing more.
    }
}

}  // namespace tessarine
