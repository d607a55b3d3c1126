// Fails the build when a declaration in webview2_abi.h puts a method on another vtable slot than the
// runtime's.
//
// The table below is transcribed from the runtime's published slot numbers (slot 0 = QueryInterface),
// not from the declarations: every method the shell calls or implements, plus the LAST slot of every
// interface, so a method missing or added anywhere in a base chain moves the last slot and fails.
//
// A slot cannot be read from a member-function pointer in a constant expression, so the check runs in
// the optimiser instead: under the Itanium C++ ABI that GCC uses for mingw-w64, a pointer to a virtual
// member function holds 1 + the method's byte offset in the vtable. With the comparison folded to a
// constant, a matching row leaves no call behind; a mismatching one leaves a call to a function that
// carries GCC's `error` attribute, which stops the compilation and names the row. The file is always
// compiled with optimisation (see shell/platform-win32.cmake) for this folding to happen.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "webview2_abi.h"

namespace tessarine::webview2 {

// Declared only: a call that survives optimisation is a compile error.
[[gnu::error("a WebView2 method is declared on the wrong vtable slot: see the row named above")]]
void declared_on_wrong_slot();

namespace {

template <class Method>
[[gnu::always_inline]] inline std::size_t slot_of(Method method) {
    static_assert(sizeof(Method) == 2 * sizeof(std::uintptr_t), "an Itanium ABI member-function pointer");
    std::uintptr_t raw[2];
    std::memcpy(raw, &method, sizeof raw);
    // Odd = virtual: 1 + byte offset. An even value would be a non-virtual function's address.
    return (raw[0] & 1U) != 0 ? (raw[0] - 1) / sizeof(void*) : static_cast<std::size_t>(-1);
}

#define TESSARINE_EXPECT_SLOT(Interface, method, expected)          \
    if (slot_of(&Interface::method) != (expected)) {               \
        declared_on_wrong_slot(); /* row: Interface::method */     \
    }

}  // namespace

// Never called; it exists to be compiled.
[[gnu::used]] void check_vtable_layout() {
    // COM's own three, through the deepest chain.
    TESSARINE_EXPECT_SLOT(ICoreWebView2_4, AddRef, 1)
    TESSARINE_EXPECT_SLOT(ICoreWebView2_4, Release, 2)

    // Handlers the shell implements: Invoke at 3, nothing after it.
    TESSARINE_EXPECT_SLOT(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, Invoke, 3)
    TESSARINE_EXPECT_SLOT(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, Invoke, 3)
    TESSARINE_EXPECT_SLOT(ICoreWebView2NavigationStartingEventHandler, Invoke, 3)
    TESSARINE_EXPECT_SLOT(ICoreWebView2NavigationCompletedEventHandler, Invoke, 3)
    TESSARINE_EXPECT_SLOT(ICoreWebView2NewWindowRequestedEventHandler, Invoke, 3)
    TESSARINE_EXPECT_SLOT(ICoreWebView2ProcessFailedEventHandler, Invoke, 3)
    TESSARINE_EXPECT_SLOT(ICoreWebView2ExecuteScriptCompletedHandler, Invoke, 3)
    TESSARINE_EXPECT_SLOT(ICoreWebView2DownloadStartingEventHandler, Invoke, 3)
    TESSARINE_EXPECT_SLOT(ICoreWebView2StateChangedEventHandler, Invoke, 3)

    TESSARINE_EXPECT_SLOT(ICoreWebView2Environment, CreateCoreWebView2Controller, 3)
    TESSARINE_EXPECT_SLOT(ICoreWebView2Environment, remove_NewBrowserVersionAvailable, 7)  // last

    TESSARINE_EXPECT_SLOT(ICoreWebView2Controller, put_IsVisible, 4)
    TESSARINE_EXPECT_SLOT(ICoreWebView2Controller, put_Bounds, 6)
    TESSARINE_EXPECT_SLOT(ICoreWebView2Controller, Close, 24)
    TESSARINE_EXPECT_SLOT(ICoreWebView2Controller, get_CoreWebView2, 25)  // last

    TESSARINE_EXPECT_SLOT(ICoreWebView2, get_Settings, 3)
    TESSARINE_EXPECT_SLOT(ICoreWebView2, Navigate, 5)
    TESSARINE_EXPECT_SLOT(ICoreWebView2, add_NavigationStarting, 7)
    TESSARINE_EXPECT_SLOT(ICoreWebView2, remove_NavigationStarting, 8)
    TESSARINE_EXPECT_SLOT(ICoreWebView2, add_NavigationCompleted, 15)
    TESSARINE_EXPECT_SLOT(ICoreWebView2, remove_NavigationCompleted, 16)
    TESSARINE_EXPECT_SLOT(ICoreWebView2, get_Source, 4)
    TESSARINE_EXPECT_SLOT(ICoreWebView2, NavigateToString, 6)
    TESSARINE_EXPECT_SLOT(ICoreWebView2, add_ProcessFailed, 25)
    TESSARINE_EXPECT_SLOT(ICoreWebView2, remove_ProcessFailed, 26)
    TESSARINE_EXPECT_SLOT(ICoreWebView2, ExecuteScript, 29)
    TESSARINE_EXPECT_SLOT(ICoreWebView2, add_NewWindowRequested, 44)
    TESSARINE_EXPECT_SLOT(ICoreWebView2, remove_NewWindowRequested, 45)
    TESSARINE_EXPECT_SLOT(ICoreWebView2, remove_WindowCloseRequested, 60)  // last

    TESSARINE_EXPECT_SLOT(ICoreWebView2_2, get_Environment, 67)                     // last
    TESSARINE_EXPECT_SLOT(ICoreWebView2_3, ClearVirtualHostNameToFolderMapping, 72)  // last
    TESSARINE_EXPECT_SLOT(ICoreWebView2_4, add_DownloadStarting, 75)
    TESSARINE_EXPECT_SLOT(ICoreWebView2_4, remove_DownloadStarting, 76)  // last

    TESSARINE_EXPECT_SLOT(ICoreWebView2Settings, put_IsWebMessageEnabled, 6)
    TESSARINE_EXPECT_SLOT(ICoreWebView2Settings, put_AreDevToolsEnabled, 12)
    TESSARINE_EXPECT_SLOT(ICoreWebView2Settings, put_AreHostObjectsAllowed, 16)
    TESSARINE_EXPECT_SLOT(ICoreWebView2Settings, put_IsBuiltInErrorPageEnabled, 20)  // last

    TESSARINE_EXPECT_SLOT(ICoreWebView2NavigationStartingEventArgs, get_Uri, 3)
    TESSARINE_EXPECT_SLOT(ICoreWebView2NavigationStartingEventArgs, put_Cancel, 8)
    TESSARINE_EXPECT_SLOT(ICoreWebView2NavigationStartingEventArgs, get_NavigationId, 9)  // last

    TESSARINE_EXPECT_SLOT(ICoreWebView2NewWindowRequestedEventArgs, get_Uri, 3)
    TESSARINE_EXPECT_SLOT(ICoreWebView2NewWindowRequestedEventArgs, put_Handled, 6)  // put before get
    TESSARINE_EXPECT_SLOT(ICoreWebView2NewWindowRequestedEventArgs, get_WindowFeatures, 10)  // last

    TESSARINE_EXPECT_SLOT(ICoreWebView2NavigationCompletedEventArgs, get_IsSuccess, 3)
    TESSARINE_EXPECT_SLOT(ICoreWebView2NavigationCompletedEventArgs, get_WebErrorStatus, 4)
    TESSARINE_EXPECT_SLOT(ICoreWebView2NavigationCompletedEventArgs, get_NavigationId, 5)  // last

    TESSARINE_EXPECT_SLOT(ICoreWebView2ProcessFailedEventArgs, get_ProcessFailedKind, 3)  // last

    TESSARINE_EXPECT_SLOT(ICoreWebView2DownloadStartingEventArgs, get_DownloadOperation, 3)
    TESSARINE_EXPECT_SLOT(ICoreWebView2DownloadStartingEventArgs, put_Cancel, 5)
    TESSARINE_EXPECT_SLOT(ICoreWebView2DownloadStartingEventArgs, put_ResultFilePath, 7)
    TESSARINE_EXPECT_SLOT(ICoreWebView2DownloadStartingEventArgs, put_Handled, 9)
    TESSARINE_EXPECT_SLOT(ICoreWebView2DownloadStartingEventArgs, GetDeferral, 10)  // last

    TESSARINE_EXPECT_SLOT(ICoreWebView2DownloadOperation, add_StateChanged, 7)
    TESSARINE_EXPECT_SLOT(ICoreWebView2DownloadOperation, remove_StateChanged, 8)
    TESSARINE_EXPECT_SLOT(ICoreWebView2DownloadOperation, get_Uri, 9)
    TESSARINE_EXPECT_SLOT(ICoreWebView2DownloadOperation, get_ResultFilePath, 15)
    TESSARINE_EXPECT_SLOT(ICoreWebView2DownloadOperation, get_State, 16)
    TESSARINE_EXPECT_SLOT(ICoreWebView2DownloadOperation, get_CanResume, 21)  // last

#ifdef TESSARINE_VTABLE_CHECK_SELF_TEST
    // Compiled only by the suite, to show a wrong row does stop the build.
    TESSARINE_EXPECT_SLOT(ICoreWebView2_4, add_DownloadStarting, 5)
#endif
}

#undef TESSARINE_EXPECT_SLOT

}  // namespace tessarine::webview2
