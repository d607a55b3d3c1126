/*
 * Finds out which Mesa driver EGL would use by opening a surfaceless display and asking for its
 * driver name. Each step depends on the one before: client extension, entry point, initialised
 * display, display extension, name. A step that fails early gives the unknown renderer.
 */
#include "gl_renderer.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <string>
#include <string_view>

namespace tessarine {

namespace {

// Compares whole space-separated names, so a longer name that merely contains the wanted one
// doesn't match. A null list, which EGL returns when a query fails, counts as having no
// extensions.
bool has_extension(const char* extensions, std::string_view name) {
    if (extensions == nullptr) {
        return false;
    }
    std::string_view list(extensions);
    for (std::size_t start = 0; start < list.size();) {
        std::size_t end = list.find(' ', start);
        if (end == std::string_view::npos) {
            end = list.size();
        }
        if (list.substr(start, end - start) == name) {
            return true;
        }
        // For "A BC" start goes 0, 2, 5, and 5 is past the size of 4, which ends the loop.
        start = end + 1;
    }
    return false;
}

// An initialised EGL display, terminated when it goes.
class InitialisedDisplay {
  public:
    explicit InitialisedDisplay(EGLDisplay display) : display_(display) {
        EGLint major = 0;
        EGLint minor = 0;
        if (display_ != EGL_NO_DISPLAY && eglInitialize(display_, &major, &minor) == EGL_FALSE) {
            // Clearing the display marks the failure for the caller and keeps the destructor from
            // terminating it.
            display_ = EGL_NO_DISPLAY;
        }
    }
    InitialisedDisplay(const InitialisedDisplay&) = delete;
    InitialisedDisplay& operator=(const InitialisedDisplay&) = delete;
    ~InitialisedDisplay() {
        if (display_ != EGL_NO_DISPLAY) {
            eglTerminate(display_);
        }
    }
    [[nodiscard]] EGLDisplay get() const { return display_; }

  private:
    EGLDisplay display_;
};

}  // namespace

GlRenderer detect_gl_renderer() {
    // Without a display, this query returns the client extensions, which can be checked before any
    // display exists.
    if (!has_extension(eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS), "EGL_MESA_platform_surfaceless")) {
        return GlRenderer::unknown;
    }
    auto get_platform_display =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (get_platform_display == nullptr) {
        return GlRenderer::unknown;
    }
    InitialisedDisplay display(
        get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr));
    if (display.get() == EGL_NO_DISPLAY ||
        !has_extension(eglQueryString(display.get(), EGL_EXTENSIONS), "EGL_MESA_query_driver")) {
        return GlRenderer::unknown;
    }
    using GetDriverName = const char* (*)(EGLDisplay);
    auto get_driver_name = reinterpret_cast<GetDriverName>(eglGetProcAddress("eglGetDisplayDriverName"));
    const char* name = get_driver_name != nullptr ? get_driver_name(display.get()) : nullptr;
    // The name is mapped before the display's destructor runs, while the driver's string is still
    // valid.
    return renderer_of_driver(name != nullptr ? name : "");
}

}  // namespace tessarine
