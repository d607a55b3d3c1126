// The Win32 side of the window framework: COM, the message loop, exit requests from any thread, and the
// workspace window with its WebView2 web view on the installed runtime.
//
// The web view is created in steps on the main thread, each step started by the runtime's completion
// callback of the one before: environment -> controller -> web view. create_window returns once the
// first step has started; a failure in a later step reaches WebViewHandlers::on_creation_failed.

#include <windows.h>

#include <objbase.h>

#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "application.h"
#include "hresult_text.h"
#include "workspace_window_win32.h"
#include "system_error.h"
#include "unique_handle.h"

namespace tessarine {

namespace {

constexpr wchar_t kMessageWindowClass[] = L"TessarineMessageWindow";
constexpr wchar_t kMainWindowClass[] = L"TessarineWindow";
constexpr UINT kExitRequestMessage = WM_APP + 1;
constexpr UINT kSetupMessage = WM_APP + 2;
// The application icon group in the executable's resources.
constexpr WORD kApplicationIconId = 32512;

// One CoInitializeEx on the main thread, undone when the application ends.
class ComApartment {
  public:
    ComApartment() = default;
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    ~ComApartment() {
        if (initialised_) {
            ::CoUninitialize();
        }
    }

    HRESULT initialise() {
        const HRESULT result = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        initialised_ = SUCCEEDED(result);  // S_FALSE too: it was already initialised, and must be balanced
        return result;
    }

  private:
    bool initialised_ = false;
};

struct WindowTraits {
    using Value = HWND;
    static Value empty() { return nullptr; }
    static void release(Value window) { ::DestroyWindow(window); }
};

}  // namespace

// ---- exit requests -------------------------------------------------------------------------------

struct AppHandle::Channel {
    std::mutex mutex;
    std::optional<int> status;
    HWND window = nullptr;  // the message-only window, until the application has gone
};

void AppHandle::request_exit(int status) const {
    std::lock_guard lock(channel_->mutex);
    if (!channel_->status) {
        channel_->status = status;
    }
    if (channel_->window != nullptr) {
        ::PostMessageW(channel_->window, kExitRequestMessage, 0, 0);
    }
}

void AppHandle::hold_exit_status(int status) const {
    std::lock_guard lock(channel_->mutex);
    if (!channel_->status) {
        channel_->status = status;
    }
}

// ---- the application -----------------------------------------------------------------------------

struct Application::Native {
    Native() = default;
    Native(const Native&) = delete;
    Native& operator=(const Native&) = delete;
    ~Native() {
        window.reset();  // its web view goes before COM does
        {
            std::lock_guard lock(channel->mutex);
            channel->window = nullptr;  // later exit requests find nobody to tell
        }
    }

    static LRESULT CALLBACK message_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

    ComApartment com;
    std::shared_ptr<AppHandle::Channel> channel = std::make_shared<AppHandle::Channel>();
    UniqueHandle<WindowTraits> message_window;
    HICON large_icon = nullptr;  // shared resource icons: never destroyed
    HICON small_icon = nullptr;
    std::shared_ptr<WorkspaceWindow> window;  // the one workspace window, once created

    // Set while run() is on the stack.
    Application* running = nullptr;
    const std::function<void(Application&)>* setup_step = nullptr;
    bool exit_requested = false;
};

LRESULT CALLBACK Application::Native::message_procedure(HWND window, UINT message, WPARAM wparam,
                                                        LPARAM lparam) {
    auto* native = reinterpret_cast<Native*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (native == nullptr) {
        return ::DefWindowProcW(window, message, wparam, lparam);
    }
    switch (message) {
        case kExitRequestMessage:
            // The loop in run() ends once this message has been handled. No WM_QUIT: a message box that
            // happens to be open on this thread would take it as its own end.
            native->exit_requested = true;
            return 0;
        case kSetupMessage:
            if (native->setup_step != nullptr && native->running != nullptr) {
                const auto* step = std::exchange(native->setup_step, nullptr);
                try {
                    (*step)(*native->running);
                } catch (...) {
                    native->running->handle().request_exit(1);
                }
            }
            return 0;
        default:
            return ::DefWindowProcW(window, message, wparam, lparam);
    }
}

Application::Application(std::unique_ptr<Native> native) : native_(std::move(native)) {}
Application::Application(Application&&) noexcept = default;
Application& Application::operator=(Application&&) noexcept = default;
Application::~Application() = default;

namespace {

// The manifest leaves DPI awareness to the window layer: the process declares it here, before any
// window exists, so the window is sized in real pixels at every scale and never stretched by the
// system. Per-monitor awareness (v2) where the system has it (Windows 10 1703 on), else system-wide;
// looked up by name because the program also runs on systems without the newer call.
void declare_dpi_awareness() {
    using SetContextFunction = BOOL(WINAPI*)(HANDLE);
    const HANDLE kPerMonitorAwareV2 = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4));  // NOLINT
    if (HMODULE user32 = ::GetModuleHandleW(L"user32.dll")) {
        auto set_context = reinterpret_cast<SetContextFunction>(
            reinterpret_cast<void*>(::GetProcAddress(user32, "SetProcessDpiAwarenessContext")));
        if (set_context != nullptr && set_context(kPerMonitorAwareV2) != FALSE) {
            return;
        }
    }
    ::SetProcessDPIAware();
}

}  // namespace

Result<Application> Application::build(const AppConfiguration& /*configuration*/) {
    declare_dpi_awareness();
    auto native = std::make_unique<Native>();
    if (const HRESULT result = native->com.initialise(); FAILED(result)) {
        return Failure{hresult_text("COM could not be initialised", result)};
    }
    HINSTANCE instance = ::GetModuleHandleW(nullptr);

    // The application icon, for every top-level window of the program.
    native->large_icon = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(kApplicationIconId),
                                                         IMAGE_ICON, ::GetSystemMetrics(SM_CXICON),
                                                         ::GetSystemMetrics(SM_CYICON), LR_SHARED));
    native->small_icon = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(kApplicationIconId),
                                                         IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                                                         ::GetSystemMetrics(SM_CYSMICON), LR_SHARED));

    WNDCLASSEXW message_class{};
    message_class.cbSize = sizeof message_class;
    message_class.lpfnWndProc = Native::message_procedure;
    message_class.hInstance = instance;
    message_class.lpszClassName = kMessageWindowClass;
    if (::RegisterClassExW(&message_class) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return Failure{system_error_text(last_system_error())};
    }
    WNDCLASSEXW main_class{};
    main_class.cbSize = sizeof main_class;
    main_class.style = CS_HREDRAW | CS_VREDRAW;
    main_class.lpfnWndProc = WorkspaceWindow::window_procedure;
    main_class.hInstance = instance;
    main_class.hIcon = native->large_icon;
    main_class.hIconSm = native->small_icon;
    main_class.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    main_class.lpszClassName = kMainWindowClass;
    if (::RegisterClassExW(&main_class) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return Failure{system_error_text(last_system_error())};
    }

    // Exit requests from other threads arrive as messages to this window.
    native->message_window.reset(::CreateWindowExW(0, kMessageWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                                   nullptr, instance, nullptr));
    if (!native->message_window) {
        return Failure{system_error_text(last_system_error())};
    }
    ::SetWindowLongPtrW(native->message_window.get(), GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(native.get()));
    {
        std::lock_guard lock(native->channel->mutex);
        native->channel->window = native->message_window.get();
    }
    return Application(std::move(native));
}

// The Windows layer builds the application only once the engine has answered (its toolkit is the
// system's, loaded with the program), and WebView2 makes its environment with the window: nothing to
// make beforehand, and no fatal error of the web engine before the window.
void Application::prepare_web_view(const std::string& /*data_folder*/) {}
void Application::set_early_web_engine_failure(std::function<void()> /*handler*/) {}

// Nothing of the web view starts before the engine has answered here, so there is nothing to keep going.
LineReceiver::Received Application::receive_while_starting(LineReceiver& lines,
                                                           std::chrono::steady_clock::time_point deadline) {
    return lines.receive_until(deadline);
}

AppHandle Application::handle() const {
    return AppHandle(native_->channel);
}

Result<Done> Application::create_window(const WindowSettings& settings, WebViewHandlers handlers) {
    if (native_->window) {
        return Failure{hresult_text("This build opens one window only", E_NOTIMPL)};
    }
    auto window = std::make_shared<WorkspaceWindow>(std::move(handlers), handle());
    Result<Done> started = window->start(settings, kMainWindowClass);
    if (!started) {
        return started;
    }
    native_->window = std::move(window);
    return Done{};
}

int Application::run(const std::function<void(Application&)>& setup_step) {
    native_->running = this;
    native_->setup_step = &setup_step;
    native_->exit_requested = false;
    if (::PostMessageW(native_->message_window.get(), kSetupMessage, 0, 0) == FALSE) {
        handle().request_exit(1);
        native_->exit_requested = true;
    }
    MSG message{};
    while (!native_->exit_requested) {
        const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
        if (got == 0 || got == -1) {
            break;  // WM_QUIT from elsewhere, or the queue is unusable
        }
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    native_->running = nullptr;
    native_->setup_step = nullptr;
    // The window and its web view go with the loop: the runtime closes its browser in order and keeps
    // the profile, and the user sees the window gone while the engine is being stopped.
    native_->window.reset();
    std::lock_guard lock(native_->channel->mutex);
    return native_->channel->status.value_or(0);
}

}  // namespace tessarine
