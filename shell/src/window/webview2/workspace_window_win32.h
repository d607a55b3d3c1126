#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "application.h"
#include "com_support.h"
#include "unique_handle.h"
#include "webview2_abi.h"

namespace tessarine {

// The workspace's top-level window and the web view filling it. Lives on the main thread; the
// runtime's callbacks reach it through weak references, so one that arrives after the window has
// gone finds nobody.
class WorkspaceWindow final : public WebView, public std::enable_shared_from_this<WorkspaceWindow> {
  public:
    WorkspaceWindow(WebViewHandlers handlers, AppHandle app);
    WorkspaceWindow(const WorkspaceWindow&) = delete;
    WorkspaceWindow& operator=(const WorkspaceWindow&) = delete;
    ~WorkspaceWindow();

    // Creates the window in `window_class` (whose procedure is window_procedure) and starts the web
    // view's creation. Failure carries the framework's error text.
    [[nodiscard]] Result<Done> start(const WindowSettings& settings, const wchar_t* window_class);

    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

    void set_window_title(const std::string& title) override;
    void evaluate_script(const std::string& script) override;
    void load_url(const std::string& url) override;
    void show_shell_page(const std::string& html) override;
    std::string current_url() override;

  private:
    struct WindowTraits {
        using Value = HWND;
        static Value empty() { return nullptr; }
        static void release(Value window) { ::DestroyWindow(window); }
    };
    struct WatchedDownload {
        webview2::ComPtr<webview2::ICoreWebView2DownloadOperation> operation;
        EventRegistrationToken token{};
    };

    LRESULT handle_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    void environment_created(HRESULT error, webview2::ICoreWebView2Environment* environment);
    void controller_created(HRESULT error, webview2::ICoreWebView2Controller* controller);
    HRESULT attach_web_view();
    void fit_web_view();
    void fail(const char* what, HRESULT error);
    void release_web_view();

    void navigation_starting(webview2::ICoreWebView2NavigationStartingEventArgs* args);
    void new_window_requested(webview2::ICoreWebView2NewWindowRequestedEventArgs* args);
    void navigation_completed(webview2::ICoreWebView2NavigationCompletedEventArgs* args);
    void process_failed(webview2::ICoreWebView2ProcessFailedEventArgs* args);
    void download_starting(webview2::ICoreWebView2DownloadStartingEventArgs* args);
    void download_state_changed(webview2::ICoreWebView2DownloadOperation* operation, const std::string& reserved);

    WebViewHandlers handlers_;
    AppHandle app_;
    std::wstring start_url_;
    std::wstring data_folder_;
    bool developer_tools_ = false;
    SIZE minimum_size_{};  // of the client area, in logical pixels
    bool failed_ = false;
    bool shell_page_pending_ = false;  // show_shell_page's navigation has yet to start
    bool shell_page_loading_ = false;  // and has started, but not completed
    std::string failure_text_;

    UniqueHandle<WindowTraits> window_;
    webview2::ComPtr<webview2::ICoreWebView2Environment> environment_;
    webview2::ComPtr<webview2::ICoreWebView2Controller> controller_;
    webview2::ComPtr<webview2::ICoreWebView2> web_view_;
    std::vector<WatchedDownload> downloads_;
};

}  // namespace tessarine
