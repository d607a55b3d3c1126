#pragma once

#include "rendering_choice.h"

namespace tessarine {

// Tells from the devices EGL lists whether anything but Mesa's CPU rasteriser could draw here, without
// loading a driver. Where EGL cannot list them, asks Mesa's EGL which driver it would draw with
// without a window (the surfaceless platform, as WebKit's web process renders into buffers it hands
// to the window), which loads the driver and takes some tens of milliseconds; start-up runs this
// beside the toolkit's own start either way. Unknown where there is no Mesa or neither can be asked.
[[nodiscard]] GlRenderer detect_gl_renderer();

}  // namespace tessarine
