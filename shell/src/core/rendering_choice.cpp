/*
 * Sorts a driver name into a kind of renderer, and turns that kind into an acceleration setting.
 * Names are compared whole, so an unlisted one counts as hardware.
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
        if (driver_name == software) {
            return GlRenderer::software;
        }
    }
    return GlRenderer::hardware;
}

Acceleration choose_acceleration(GlRenderer renderer, bool webkit_variable_set) {
    // Off needs both a renderer known to be software and no WebKit variable; an unknown renderer
    // keeps the default.
    if (webkit_variable_set || renderer != GlRenderer::software) {
        return Acceleration::webkit_default;
    }
    return Acceleration::off;
}

}  // namespace tessarine
