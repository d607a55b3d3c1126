/*
 * Sorts what is known about the machine's graphics, either a driver name or the extension lists of
 * its devices, into hardware, software or unknown, and derives the web view's acceleration setting
 * from that. Only a renderer positively identified as software can switch acceleration off.
 */
#include "rendering_choice.h"

#include <array>

namespace tessarine {

GlRenderer renderer_of_driver(std::string_view driver_name) {
    // Mesa's rasterisers on the CPU; every other driver it names drives a device.
    constexpr std::array<std::string_view, 5> kSoftware = {"swrast", "kms_swrast", "llvmpipe", "softpipe",
                                                           "swr"};
    if (driver_name.empty()) {
        return GlRenderer::unknown;
    }
    for (std::string_view software : kSoftware) {
        // Names must match exactly, so any unlisted name counts as hardware.
        if (driver_name == software) {
            return GlRenderer::software;
        }
    }
    return GlRenderer::hardware;
}

bool lists_extension(std::string_view extensions, std::string_view name) {
    for (std::size_t start = 0; start < extensions.size();) {
        std::size_t end = extensions.find(' ', start);
        if (end == std::string_view::npos) {
            end = extensions.size();
        }
        // Comparing whole pieces keeps a longer name that merely starts with `name` from matching.
        if (extensions.substr(start, end - start) == name) {
            return true;
        }
        // After the last piece this is size + 1, which ends the loop.
        start = end + 1;
    }
    return false;
}

GlRenderer renderer_of_devices(std::span<const std::string_view> device_extensions) {
    if (device_extensions.empty()) {
        return GlRenderer::unknown;
    }
    for (std::string_view extensions : device_extensions) {
        if (!lists_extension(extensions, "EGL_MESA_device_software")) {
            return GlRenderer::hardware;
        }
    }
    return GlRenderer::software;
}

Acceleration choose_acceleration(GlRenderer renderer, bool webkit_variable_set) {
    if (webkit_variable_set || renderer != GlRenderer::software) {
        return Acceleration::webkit_default;
    }
    return Acceleration::off;
}

}  // namespace tessarine
