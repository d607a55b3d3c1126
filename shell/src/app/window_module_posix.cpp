/*
 * Finds the window layer through the dynamic loader and passes calls on to it. The first call to
 * load() does the work and leaves its outcome in `tried_`, `loaded_` and `load_error_`, which the
 * later calls share. When there is no layer, start() does nothing and the engine's first line is
 * still awaited on the queue, so the failure surfaces in build().
 */
#include <dlfcn.h>

#include <cstdio>

#include "app_folder.h"
#include "paths.h"
#include "window_module.h"

namespace tessarine {

WindowLayer* LoadedWindowLayer::load() {
    // A null `loaded_` here means an earlier attempt failed; it is not repeated, and `load_error_`
    // keeps its text.
    if (tried_) {
        return loaded_;
    }
    tried_ = true;
    Result<std::string> folder = locate_app_folder();
    if (!folder) {
        load_error_ = folder.message();
        return nullptr;
    }
    // Never closed: GTK and WebKit cannot be unloaded from a process, so the system releases the module
    // with the process, as it does the instance lock.
    const std::string path = append_path(folder.value(), TESSARINE_WINDOW_MODULE_NAME);
    // RTLD_NOW makes an unresolved function fail here, where the text can be kept, instead of at a
    // later call into the module.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        // dlerror() can return null, which a std::string must not be built from.
        const char* error = ::dlerror();
        load_error_ = error != nullptr ? error : "cannot load " + path;
        return nullptr;
    }
    auto entry = reinterpret_cast<TessarineWindowModuleEntry>(::dlsym(module, TESSARINE_WINDOW_MODULE_ENTRY));
    if (entry == nullptr) {
        load_error_ = path + ": no " TESSARINE_WINDOW_MODULE_ENTRY;
        return nullptr;
    }
    loaded_ = entry();
    return loaded_;
}

void LoadedWindowLayer::start(const std::string& profile_folder, std::function<void()> on_web_engine_failed) {
    if (WindowLayer* layer = load()) {
        layer->start(profile_folder, std::move(on_web_engine_failed));
    }
}

LineReceiver::Received LoadedWindowLayer::receive_first_line(LineReceiver& lines,
                                                             std::chrono::steady_clock::time_point deadline) {
    if (WindowLayer* layer = load()) {
        return layer->receive_first_line(lines, deadline);
    }
    return lines.receive_until(deadline);
}

Result<Done> LoadedWindowLayer::build() {
    if (WindowLayer* layer = load()) {
        return layer->build();
    }
    return Failure{load_error_};
}

int LoadedWindowLayer::run(WorkspaceInputs inputs, EngineSlot& slot) {
    // Only reached after a successful build, so the module is there.
    return loaded_->run(std::move(inputs), slot);
}

void LoadedWindowLayer::show_error_dialog(const std::string& message) {
    if (WindowLayer* layer = load()) {
        layer->show_error_dialog(message);
        return;
    }
    std::fprintf(stderr, "%s\n", message.c_str());
}

}  // namespace tessarine
