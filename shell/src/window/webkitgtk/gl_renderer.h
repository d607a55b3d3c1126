#pragma once

#include "rendering_choice.h"

namespace tessarine {

// Asks Mesa's EGL which driver it would draw with on this machine without a window (the surfaceless
// platform, as WebKit's web process renders into buffers it hands to the window). Takes some tens of
// milliseconds (the driver is loaded), so start-up runs it beside the toolkit's own start. Unknown
// where there is no Mesa or the question cannot be asked.
[[nodiscard]] GlRenderer detect_gl_renderer();

}  // namespace tessarine
