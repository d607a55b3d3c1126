/*
 * Gathers what EGL can tell about the drawing driver in two stages and leaves the judgement to
 * renderer_of_devices and renderer_of_driver. The extension strings of the listed devices come
 * first; the driver name of a surfaceless display is asked for only when they yield no value. Each
 * stage checks an extension string before it looks up entry points by name, and a step that is
 * missing ends the first stage with nullopt and the second with GlRenderer::unknown.
 */
#include "gl_renderer.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine {

namespace {

// eglQueryString returns null when it fails, as it may for EGL_NO_DISPLAY where client extensions
// are not supported; that counts as "not listed".
bool has_extension(const char* extensions, std::string_view name) {
    return extensions != nullptr && lists_extension(extensions, name);
}

// Mesa lists its devices (the GPUs' render nodes and its CPU rasteriser) without loading a driver, so
// this costs a millisecond or two and no memory; nothing where EGL cannot list them.
std::optional<GlRenderer> renderer_of_listed_devices() {
    if (!has_extension(eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS), "EGL_EXT_device_enumeration")) {
        return std::nullopt;
    }
    // A non-null address does not prove that a function is supported, so the extension check above
    // has to come first.
    auto query_devices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
    auto query_string =
        reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
    EGLint count = 0;
    if (query_devices == nullptr || query_string == nullptr ||
        query_devices(0, nullptr, &count) == EGL_FALSE || count <= 0) {
        return std::nullopt;
    }
    std::vector<EGLDeviceEXT> devices(static_cast<std::size_t>(count));
    // count is the capacity going in and the number written coming out. If 3 devices were counted
    // and 2 are returned now, the resize drops the unfilled third.
    if (query_devices(count, devices.data(), &count) == EGL_FALSE) {
        return std::nullopt;
    }
    devices.resize(static_cast<std::size_t>(std::max(count, 0)));
    std::vector<std::string_view> extensions;
    for (EGLDeviceEXT device : devices) {
        const char* listed = query_string(device, EGL_EXTENSIONS);
        // A string_view must not be built from null, so a device without a readable string stays
        // in the list as an empty entry.
        extensions.emplace_back(listed != nullptr ? listed : "");
    }
    return renderer_of_devices(extensions);
}

// An initialised EGL display, terminated when it goes.
class InitialisedDisplay {
  public:
    explicit InitialisedDisplay(EGLDisplay display) : display_(display) {
        EGLint major = 0;
        EGLint minor = 0;
        // A failed initialisation is folded into EGL_NO_DISPLAY, so get() reports both failures
        // alike and the destructor terminates only what was initialised.
        if (display_ != EGL_NO_DISPLAY && eglInitialize(display_, &major, &minor) == EGL_FALSE) {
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
    if (std::optional<GlRenderer> listed = renderer_of_listed_devices()) {
        return *listed;
    }
    // An EGL that cannot list its devices: ask the driver it would draw with, which loads it.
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
    // The name is used before display's destructor terminates the display it was asked from.
    return renderer_of_driver(name != nullptr ? name : "");
}

}  // namespace tessarine
