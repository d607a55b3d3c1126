/*
 * Describes the binary interface of the WebView2 runtime in C++ terms, so the shell can call the
 * runtime and be called back by it through plain vtables. The types follow the course of a
 * session: the exported entry point delivers an environment to a handler, the environment creates
 * a controller for a window, and the controller hands out the web view, which gives access to
 * settings, events and downloads. Each interface is paired with its ID in iid_of, which
 * ComPtr::query and Handler::QueryInterface in com_support.h use, so a type and its ID cannot be
 * mixed up at the call.
 */
#pragma once

// The WebView2 COM interfaces this shell calls or implements, declared by the project itself.
//
// Layout rules every declaration here keeps, because the runtime calls through the vtables by slot:
// - pure virtual methods only, in the runtime's slot order, each interface deriving from exactly the
//   interface before it (ICoreWebView2_4 -> _3 -> _2 -> ICoreWebView2 -> IUnknown);
// - no virtual destructor (it would add two slots), no overloads, no data members;
// - every interface lists all of its own methods, even ones the shell never calls, so later slots
//   keep their numbers (vtable_layout_check.cpp fails the build when a slot moves);
// - BOOL (4 bytes) wherever the runtime takes BOOL, never C++ bool; RECT by value where the runtime
//   takes it by value (the compiler passes a pointer to a copy, as the runtime expects).
//
// Interface IDs are written once, as the canonical text form, and turned into GUIDs at compile time.

#include <windows.h>

#include <eventtoken.h>
#include <objidl.h>
#include <unknwn.h>

#include <cstdint>
#include <string_view>

namespace tessarine::webview2 {

// ---- interface IDs ---------------------------------------------------------------------------------

namespace detail {

// Gives the value of one hex digit in either case, such as 12 for both 'c' and 'C'. The -1 lies
// outside 0 to 15, so hex_field can tell a bad character from a digit.
constexpr int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Reads the digits from the left, multiplying by 16 each time: "4e" becomes 4 * 16 + 14 = 78. It
// does no bounds check of its own and relies on guid_from_text having checked the length first.
// The longest field read here is 8 digits, well inside 64 bits.
constexpr std::uint64_t hex_field(std::string_view text, std::size_t from, std::size_t digits) {
    std::uint64_t value = 0;
    for (std::size_t i = from; i < from + digits; ++i) {
        const int digit = hex_digit(text[i]);
        if (digit < 0) {
            throw "an interface ID holds a character that is not a hex digit";  // fails constant evaluation
        }
        value = value * 16 + static_cast<std::uint64_t>(digit);
    }
    return value;
}

}  // namespace detail

// "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee" -> GUID; anything else fails to compile where it is used.
consteval GUID guid_from_text(std::string_view text) {
    // The length is tested first, so the dash positions are only read when they exist. Braces
    // around the ID, as registry keys have them, make the text 38 characters long and are refused.
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') {
        throw "an interface ID must have the form xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx";
    }
    GUID guid{};
    // Each field is exactly as wide as its digits, 8 for 32 bits and 4 for 16, so the narrowing
    // casts lose nothing.
    guid.Data1 = static_cast<unsigned long>(detail::hex_field(text, 0, 8));
    guid.Data2 = static_cast<unsigned short>(detail::hex_field(text, 9, 4));
    guid.Data3 = static_cast<unsigned short>(detail::hex_field(text, 14, 4));
    // The fourth group is two separate bytes in text order, not one 16-bit number. Reading it as a
    // number would swap the bytes on a little-endian machine.
    guid.Data4[0] = static_cast<unsigned char>(detail::hex_field(text, 19, 2));
    guid.Data4[1] = static_cast<unsigned char>(detail::hex_field(text, 21, 2));
    // Six bytes follow the last dash at position 23. They start at 24, 26 and so on up to 34, so
    // the final digit read is at 35, the end of the text.
    for (std::size_t i = 0; i < 6; ++i) {
        guid.Data4[2 + i] = static_cast<unsigned char>(detail::hex_field(text, 24 + 2 * i, 2));
    }
    return guid;
}

// Compares member by member instead of as raw memory, so that it can run during constant
// evaluation in the static_asserts below.
constexpr bool same_guid(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) {
        return false;
    }
    for (int i = 0; i < 8; ++i) {
        if (a.Data4[i] != b.Data4[i]) {
            return false;
        }
    }
    return true;
}

// The parser against a GUID written field by field: Data4 takes the last two groups byte by byte.
static_assert(same_guid(guid_from_text("00000000-0000-0000-c000-000000000046"),
                        GUID{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}}));
// Uppercase text against lowercase constants: the case of the letters must not matter. Its
// different digits in each group would also reveal a wrong offset or byte order, which the many
// zeros of the previous ID could hide.
static_assert(same_guid(guid_from_text("4E8A3389-C9D8-4BD2-B6B5-124FEE6CC14D"),
                        GUID{0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}}));

// The IID of interface I; specialised next to each declaration below.
template <class I>
inline constexpr GUID iid_of = I::interface_id_is_not_declared;

// IUnknown comes from the Windows headers, so its ID is given here by hand.
// Handler::QueryInterface needs it, since a COM object must answer for IUnknown as well as for its
// own interface.
template <>
inline constexpr GUID iid_of<IUnknown> = guid_from_text("00000000-0000-0000-c000-000000000046");

// Place one use directly after each interface, before anything reads iid_of for it; a
// specialisation that comes after the first use is an error. The macro leaves out the final
// semicolon, so the use supplies it. An interface without an ID falls back to the general
// template, which names a member that does not exist and so fails to compile.
#define TESSARINE_WEBVIEW2_IID(Interface, text) \
    template <>                                 \
    inline constexpr GUID iid_of<Interface> = guid_from_text(text)

// ---- enums -----------------------------------------------------------------------------------------

enum DownloadState : int {
    // ICoreWebView2DownloadOperation::get_State writes these numbers through a plain int pointer,
    // so they are part of the binary interface and must not be renumbered.
    kDownloadInProgress = 0,
    kDownloadInterrupted = 1,
    kDownloadCompleted = 2,
};

// Which process of the runtime failed (COREWEBVIEW2_PROCESS_FAILED_KIND).
enum ProcessFailedKind : int {
    // The runtime writes this enum directly through the pointer given to get_ProcessFailedKind,
    // which makes the fixed int type essential: it sets the size to 4 bytes. It also makes numbers
    // without a name here legal values of the enum, so a switch over it needs a default path.
    kBrowserProcessExited = 0,
    kRenderProcessExited = 1,
    kRenderProcessUnresponsive = 2,
};

// Names just two of the runtime's statuses. get_WebErrorStatus returns an int, so other numbers
// arrive unchanged and must be handled as numbers.
enum WebErrorStatus : int {
    kWebErrorUnknown = 0,
    kWebErrorOperationCanceled = 14,
};

// The loader entry point's runtime kind: the installed Evergreen runtime.
inline constexpr int kRuntimeTypeInstalled = 0;

// ---- forward declarations --------------------------------------------------------------------------

struct ICoreWebView2;
// These names let the signatures below point at interfaces defined further down. An incomplete
// type is enough for a pointer parameter, but calling a method or converting to a base needs the
// full definition.
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2Settings;
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2NavigationCompletedEventArgs;
struct ICoreWebView2NewWindowRequestedEventArgs;
struct ICoreWebView2DownloadStartingEventArgs;
struct ICoreWebView2DownloadOperation;
struct ICoreWebView2ProcessFailedEventArgs;

// COM objects are destroyed by their own Release, never through an interface pointer; a virtual
// destructor would shift every slot. So the warning about its absence does not apply here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// ---- handler interfaces the shell implements (one Invoke each, at slot 3) --------------------------

struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
    // Check error_code before using the pointer. The environment is an input parameter, so under
    // COM rules its reference belongs to the caller; to keep it after Invoke returns, take a
    // reference of your own, for example with ComPtr::retain and not ComPtr::adopt.
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error_code, ICoreWebView2Environment* environment) = 0;
};
// This is the ID that the uppercase static_assert above checks, here in lowercase.
TESSARINE_WEBVIEW2_IID(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                       "4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d");

struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
    // The same contract as for the environment: error code first, then a borrowed pointer that
    // must be retained to outlive the call. The controller is the only way to the web view at this
    // point, so dropping it here loses both.
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error_code, ICoreWebView2Controller* controller) = 0;
};
TESSARINE_WEBVIEW2_IID(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                       "6c4819f3-c9b7-4260-8127-c9f5bde7f68c");

struct ICoreWebView2NavigationStartingEventHandler : IUnknown {
    // The Handler template in com_support.h matches an Invoke with exactly two parameters that
    // returns HRESULT, which holds for all the handler interfaces here. One with another number of
    // parameters would find no definition of Handler and would not compile.
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2NavigationStartingEventArgs* args) = 0;
};
TESSARINE_WEBVIEW2_IID(ICoreWebView2NavigationStartingEventHandler, "9adbe429-f36d-432b-9ddc-f8881fbd76e3");

struct ICoreWebView2NavigationCompletedEventHandler : IUnknown {
    // Called for failed navigations too, so its arrival does not mean that a page has loaded. The
    // arguments' get_IsSuccess tells the two apart.
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2NavigationCompletedEventArgs* args) = 0;
};
TESSARINE_WEBVIEW2_IID(ICoreWebView2NavigationCompletedEventHandler, "d33a35bf-1c49-4f98-93ab-006e0533fe1c");

struct ICoreWebView2ProcessFailedEventHandler : IUnknown {
    // The failing process belongs to the runtime and not to the shell, so this call can still
    // arrive. The arguments tell which kind of process it was.
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args) = 0;
};
TESSARINE_WEBVIEW2_IID(ICoreWebView2ProcessFailedEventHandler, "79e0aea4-990b-42d9-aa1d-0fcc2e5bc7f1");

struct ICoreWebView2NewWindowRequestedEventHandler : IUnknown {
    // The requested address and the answer both travel through args: the handler reads get_Uri and
    // replies with put_Handled or put_NewWindow.
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};
TESSARINE_WEBVIEW2_IID(ICoreWebView2NewWindowRequestedEventHandler, "d4c185fe-c81c-4989-97af-2d3fa7ab5651");

struct ICoreWebView2ExecuteScriptCompletedHandler : IUnknown {
    // The script's value arrives as JSON text, so a string result carries its own quotes: the
    // value abc comes as "abc" with the quotes included. The text is borrowed for the length of
    // the call and must be copied to be kept.
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error_code, LPCWSTR result_as_json) = 0;
};
TESSARINE_WEBVIEW2_IID(ICoreWebView2ExecuteScriptCompletedHandler, "49511172-cc67-4bca-9923-137112f4c4cc");

struct ICoreWebView2DownloadStartingEventHandler : IUnknown {
    // The sender is typed as the base ICoreWebView2, although the event is registered through
    // ICoreWebView2_4. To reach the later methods from it, query for the later interface.
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2DownloadStartingEventArgs* args) = 0;
};
TESSARINE_WEBVIEW2_IID(ICoreWebView2DownloadStartingEventHandler, "efedc989-c396-41ca-83f7-07f845a55724");

struct ICoreWebView2StateChangedEventHandler : IUnknown {
    // The arguments carry no declared methods of their own. The new state is read from the sender
    // with get_State, which is why the sender is the download and not the web view.
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2DownloadOperation* sender, IUnknown* args) = 0;
};
TESSARINE_WEBVIEW2_IID(ICoreWebView2StateChangedEventHandler, "81336594-7ede-4ba9-bf71-acf0a95b58dd");

// ---- interfaces the shell calls ------------------------------------------------------------------
// Parameters the shell never passes are typed as IUnknown* (handlers, streams, requests) or void*
// (VARIANT*): the slot is what matters for them, and a pointer is a pointer in the calling convention.

struct ICoreWebView2Environment : IUnknown {
    // Works asynchronously: the returned HRESULT only tells whether the request was accepted, and
    // the controller or a later error goes to the handler. Both results therefore have to be
    // checked.
    virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status_code, LPCWSTR reason,
                                                                LPCWSTR headers, IUnknown** response) = 0;
    // The runtime allocates the text and the caller frees it with CoTaskMemFree, as for the other
    // LPWSTR* results in this header. CoTaskMemText::put supplies a slot that does so.
    virtual HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(IUnknown* handler,
                                                                     EventRegistrationToken* token) = 0;
    // At slot 7, this ends the interface: IUnknown takes slots 0 to 2 and the five methods here
    // take 3 to 7.
    virtual HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken token) = 0;
};
TESSARINE_WEBVIEW2_IID(ICoreWebView2Environment, "b96d755e-0319-4e92-a296-23436f46a1fc");

// Ties one web view to a parent window and controls its place, visibility, focus and lifetime; the
// page itself is reached through get_CoreWebView2. Its 23 methods fill slots 3 to 25.
struct ICoreWebView2Controller : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) = 0;
    // The rectangle is relative to the client area of the parent window. The view does not follow
    // the parent's size by itself, so the host has to call this again after a resize.
    virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* factor) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ZoomFactor(double factor) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(IUnknown* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double factor) = 0;
    // The reason is an enum in the runtime's own declaration. An int has the same size and is
    // passed in the same way, so the slot and the call stay compatible.
    virtual HRESULT STDMETHODCALLTYPE MoveFocus(int reason) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(IUnknown* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_GotFocus(IUnknown* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_LostFocus(IUnknown* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(IUnknown* handler,
                                                                EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) = 0;
    virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
    // Shuts the view down at once. Releasing the pointer only gives up one reference and leaves
    // the object alive while others remain, so the two are not interchangeable.
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    // The result comes with a reference that the caller must release, as is the rule for COM
    // output parameters. ComPtr::put takes it over without adding another.
    virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** web_view) = 0;
};
TESSARINE_WEBVIEW2_IID(ICoreWebView2Controller, "4d00c0d1-9434-4eb6-8078-8697a560334f");

// The view's 58 methods fill slots 3 to 60, and the later versions continue from 61. Inserting,
// removing or reordering a line here would also move every method of ICoreWebView2_2, _3 and _4.
struct ICoreWebView2 : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;
    // Success means only that the navigation was started. Whether the page loaded is reported
    // later through the NavigationCompleted handler.
    virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) = 0;
    // Registration writes a token that identifies this one handler. Keep it, because the matching
    // remove_ method takes the token and not the handler. The token goes out through a pointer
    // here but comes back by value.
    virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                             EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) = 0;
    // Typed as IUnknown* because the shell does not register for this event. To use such an event,
    // declare its handler interface and ID above and change only the parameter type; the line must
    // stay where it is.
    virtual HRESULT STDMETHODCALLTYPE add_ContentLoading(IUnknown* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_SourceChanged(IUnknown* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_HistoryChanged(IUnknown* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken token) = 0;
    // Slot 15: the six methods for content, source and history events take 9 to 14 between the two
    // navigation events.
    virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                                              EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(IUnknown* handler,
                                                                  EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(IUnknown* handler,
                                                                   EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(IUnknown* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(IUnknown* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                                        EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(LPCWSTR script, IUnknown* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) = 0;
    // Returns before the script has run. Its value and any error are delivered to the handler, so
    // code that depends on the result belongs there.
    virtual HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                                    ICoreWebView2ExecuteScriptCompletedHandler* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE CapturePreview(int format, IStream* stream, IUnknown* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reload() = 0;
    virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) = 0;
    virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(IUnknown* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR method, LPCWSTR parameters,
                                                                 IUnknown* handler) = 0;
    // UINT32 fixes the width at 4 bytes, the amount the runtime writes through the pointer.
    virtual HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* id) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* can) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* can) = 0;
    virtual HRESULT STDMETHODCALLTYPE GoBack() = 0;
    virtual HRESULT STDMETHODCALLTYPE GoForward() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR event, IUnknown** receiver) = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    // Slot 44, far from the other events the shell uses. The unused methods in between are what
    // put it there: without Stop, for example, this call would land on slot 43.
    virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                             EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(IUnknown* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) = 0;
    // The void* stands for a VARIANT*, which avoids declaring that type here. Only a real VARIANT
    // could be passed through it.
    virtual HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR name, void* object) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR name) = 0;
    virtual HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(IUnknown* handler,
                                                                           EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ContainsFullScreenElementChanged(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* contains) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(IUnknown* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, int context) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(LPCWSTR uri, int context) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(IUnknown* handler, EventRegistrationToken* token) = 0;
    // The last slot of the base interface, 60. A method appended after it would take slot 61 from
    // ICoreWebView2_2 and push add_DownloadStarting from 75 to 76.
    virtual HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventRegistrationToken token) = 0;
};
TESSARINE_WEBVIEW2_IID(ICoreWebView2, "76eceacb-0462-4d94-ac83-423a6793775e");

// _2 and _3 are here only so _4's own methods land on the right slots.
struct ICoreWebView2_2 : ICoreWebView2 {
    // Slot 61, the first after the base interface. The seven methods here run to 67.
    virtual HRESULT STDMETHODCALLTYPE add_WebResourceResponseReceived(IUnknown* handler,
                                                                      EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_WebResourceResponseReceived(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE NavigateWithWebResourceRequest(IUnknown* request) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_DOMContentLoaded(IUnknown* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_DOMContentLoaded(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CookieManager(IUnknown** manager) = 0;
    // Leads back from a view to the environment that created it, with a reference the caller must
    // release.
    virtual HRESULT STDMETHODCALLTYPE get_Environment(ICoreWebView2Environment** environment) = 0;
};
TESSARINE_WEBVIEW2_IID(ICoreWebView2_2, "9e8f0cf8-e670-4b5e-b2bc-73e061e3184c");

struct ICoreWebView2_3 : ICoreWebView2_2 {
    // Slot 68; the five methods of this version end at 72.
    virtual HRESULT STDMETHODCALLTYPE TrySuspend(IUnknown* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE Resume() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsSuspended(BOOL* suspended) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetVirtualHostNameToFolderMapping(LPCWSTR host, LPCWSTR folder,
                                                                        int access_kind) = 0;
    virtual HRESULT STDMETHODCALLTYPE ClearVirtualHostNameToFolderMapping(LPCWSTR host) = 0;
};
TESSARINE_WEBVIEW2_IID(ICoreWebView2_3, "a0d6df20-3b92-416d-aa0c-437a9c727857");

// Adds the download event, with its own methods at slots 73 to 76. The two FrameCreated methods
// come first and place add_DownloadStarting at 75.
struct ICoreWebView2_4 : ICoreWebView2_3 {
    virtual HRESULT STDMETHODCALLTYPE add_FrameCreated(IUnknown* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_FrameCreated(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* handler,
                                                           EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_DownloadStarting(EventRegistrationToken token) = 0;
};
// A view is obtained as ICoreWebView2 and reaches this version by QueryInterface with this ID. A
// static_cast would compile but would call past the end of the vtable on a runtime that lacks the
// interface. ComPtr::query returns an empty pointer in that case, which must be checked before
// registering for downloads.
TESSARINE_WEBVIEW2_IID(ICoreWebView2_4, "20d02d59-6df2-42dc-bd06-f98a694b1302");

// Nine properties, each a get_ followed by its put_. Counting properties from 0, number n has its
// get_ at slot 3 + 2n and its put_ at 4 + 2n: put_AreDevToolsEnabled belongs to number 4 and lies
// at 12. Swapping one pair would leave the last slot unchanged, so only a row for the method
// itself would notice.
struct ICoreWebView2Settings : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* enabled) = 0;
    // A BOOL is an int, so pass TRUE or FALSE. With a one-byte bool pointer in the matching get_,
    // the runtime would write 4 bytes into 1.
    virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL* enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL* allowed) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL allowed) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL* enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL* enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL enabled) = 0;
};
TESSARINE_WEBVIEW2_IID(ICoreWebView2Settings, "e562e4f0-d7fa-43ac-8d71-c05150499f00");

// Describes a navigation that has not happened yet and takes the handler's decision on it.
struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user_initiated) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* redirected) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_RequestHeaders(IUnknown** headers) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) = 0;
    // Must be called before Invoke returns. This interface offers no deferral, so the decision
    // cannot be postponed to a later callback.
    virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
    // The completed event reports the same kind of number, which lets a handler match an end to
    // its start when navigations overlap.
    virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) = 0;
};
TESSARINE_WEBVIEW2_IID(ICoreWebView2NavigationStartingEventArgs, "5b495469-e119-438a-9b18-7604f25f2e49");

// Note the order: each put_ comes before its get_.
struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
    // Returns an allocated copy that the handler must free, even when it then refuses the window.
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* new_window) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** new_window) = 0;
    // Slot 6, with get_Handled at 7. If the two were swapped, put_Handled(TRUE) would reach the
    // runtime's getter, which would take the 1 for an address and write to it. The compiler could
    // not notice, as both declarations are valid C++.
    virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user_initiated) = 0;
    // The deferral is typed as IUnknown, so its own methods cannot be called through this
    // declaration. Using it would need an interface and an ID for it first.
    virtual HRESULT STDMETHODCALLTYPE GetDeferral(IUnknown** deferral) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_WindowFeatures(IUnknown** features) = 0;
};
TESSARINE_WEBVIEW2_IID(ICoreWebView2NewWindowRequestedEventArgs, "34acb11c-fc37-4418-9132-f9c21d1eafb9");

struct ICoreWebView2NavigationCompletedEventArgs : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) = 0;
    // An int that is compared with the WebErrorStatus values. It is meaningful when get_IsSuccess
    // gave FALSE.
    virtual HRESULT STDMETHODCALLTYPE get_WebErrorStatus(int* status) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) = 0;
};
TESSARINE_WEBVIEW2_IID(ICoreWebView2NavigationCompletedEventArgs, "30d68b7d-20d9-4752-a9ca-ec8448fbb5c1");

struct ICoreWebView2ProcessFailedEventArgs : IUnknown {
    // The one getter here that takes an enum pointer directly. This works because
    // ProcessFailedKind is declared with int as its underlying type.
    virtual HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(ProcessFailedKind* kind) = 0;
};
TESSARINE_WEBVIEW2_IID(ICoreWebView2ProcessFailedEventArgs, "8155a9a4-1474-4a86-8cae-151b0fa6b8ca");

// Lets the handler decide on a download before it runs: cancel it, choose its path or take over
// its display. The download itself is a separate object, from get_DownloadOperation, which can be
// retained to follow progress after these arguments are gone.
struct ICoreWebView2DownloadStartingEventArgs : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation** operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) = 0;
    // The path is const and remains the caller's to free, unlike the one from get_ResultFilePath
    // just above, which the caller receives and must free.
    virtual HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR path) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
    // The eighth and last method, at slot 10. It keeps its place so that the check on the last
    // slot also covers the methods before it.
    virtual HRESULT STDMETHODCALLTYPE GetDeferral(IUnknown** deferral) = 0;
};
TESSARINE_WEBVIEW2_IID(ICoreWebView2DownloadStartingEventArgs, "e99bbe21-43e9-4544-a732-282764eafa60");

// Represents one running or finished download. The shell follows it by registering for state
// changes and then reading get_State, since the event itself carries no state.
struct ICoreWebView2DownloadOperation : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE add_BytesReceivedChanged(IUnknown* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_BytesReceivedChanged(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_EstimatedEndTimeChanged(IUnknown* handler,
                                                                  EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_EstimatedEndTimeChanged(EventRegistrationToken token) = 0;
    // Slot 7, after two other event pairs. The token is needed to unregister; doing so from inside
    // the handler's own Invoke is covered by the extra reference that Handler holds during the
    // call.
    virtual HRESULT STDMETHODCALLTYPE add_StateChanged(ICoreWebView2StateChangedEventHandler* handler,
                                                       EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_StateChanged(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ContentDisposition(LPWSTR* disposition) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_MimeType(LPWSTR* mime_type) = 0;
    // Byte counts are 64-bit, so downloads above 4 GB are reported without wrapping.
    virtual HRESULT STDMETHODCALLTYPE get_TotalBytesToReceive(INT64* total) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BytesReceived(INT64* received) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_EstimatedEndTime(LPWSTR* end_time) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) = 0;
    // Writes one of the DownloadState numbers. Read it into an int and compare, since the
    // parameter is not typed as the enum.
    virtual HRESULT STDMETHODCALLTYPE get_State(int* state) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_InterruptReason(int* reason) = 0;
    virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;
    virtual HRESULT STDMETHODCALLTYPE Pause() = 0;
    // Shares its name with ICoreWebView2_3::Resume but belongs to an unrelated interface: this one
    // is slot 20 of the download, the other slot 69 of the view.
    virtual HRESULT STDMETHODCALLTYPE Resume() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CanResume(BOOL* can_resume) = 0;
};
TESSARINE_WEBVIEW2_IID(ICoreWebView2DownloadOperation, "3d6b6cf2-afe1-44c7-a995-c65117714336");

#pragma GCC diagnostic pop
#undef TESSARINE_WEBVIEW2_IID

// The runtime client library's entry point, looked up by name.
inline constexpr char kCreateEnvironmentExport[] = "CreateWebViewEnvironmentWithOptionsInternal";
// The first parameter is a real one-byte bool; `options` may be null for the default options.
using CreateEnvironmentFunction = HRESULT(STDAPICALLTYPE*)(bool check_running_instance, int runtime_type,
                                                          PCWSTR user_data_folder, IUnknown* options,
                                                          ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*
                                                              handler);

}  // namespace tessarine::webview2
