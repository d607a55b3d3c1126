#pragma once

#include <span>
#include <string_view>

namespace tessarine {

// What draws the web view's GPU work on this machine.
enum class GlRenderer {
    hardware,  // a GPU's driver
    software,  // a rasteriser on the CPU: virtual machines, remote desktops, Xvfb
    unknown,   // could not be told (no Mesa, no EGL): treated as hardware
};

// Mesa's name for the driver of a display (EGL_MESA_query_driver), sorted into the two kinds.
[[nodiscard]] GlRenderer renderer_of_driver(std::string_view driver_name);

// The devices EGL lists (EGL_EXT_device_enumeration), each as its space-separated extension list,
// sorted the same way: software when every one is Mesa's CPU rasteriser (EGL_MESA_device_software),
// a GPU's as soon as one is something else, unknown when there is none.
[[nodiscard]] GlRenderer renderer_of_devices(std::span<const std::string_view> device_extensions);

// Whether a space-separated EGL extension list holds `name` as a whole word.
[[nodiscard]] bool lists_extension(std::string_view extensions, std::string_view name);

enum class Acceleration {
    webkit_default,  // leave WebKit's hardware acceleration policy as WebKit sets it
    off,             // never: the page is drawn on the CPU, without a GPU worker emulating one there
};

// Where the renderer is software, WebKit's GPU worker only emulates a GPU on the CPU, at a cost in
// memory and start-up; acceleration is switched off there. WebKit's own variables
// (WEBKIT_DISABLE_COMPOSITING_MODE, WEBKIT_FORCE_COMPOSITING_MODE) are the user's way to decide
// instead: when one is set, WebKit is left to it.
[[nodiscard]] Acceleration choose_acceleration(GlRenderer renderer, bool webkit_variable_set);

}  // namespace tessarine
