#include "linked_window_layer.h"
#include "window_module.h"

// The module's only export; everything else in it is reached through the layer it returns.
extern "C" __attribute__((visibility("default"))) tessarine::WindowLayer* tessarine_window_layer() {
    // Built as soon as the shell starts the layer: the toolkit then loads and connects to the display
    // while the engine starts.
    static tessarine::LinkedWindowLayer layer(tessarine::LinkedWindowLayer::BuildTime::at_start);
    return &layer;
}
