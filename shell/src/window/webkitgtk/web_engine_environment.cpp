/*
 * Adds variables to the process environment and records their names in one mutex-guarded list,
 * from which keep_from_launched_program removes them from a launch context.
 */
#include "web_engine_environment.h"

#include <mutex>
#include <string>
#include <vector>

namespace tessarine {

namespace {

struct AddedVariables {
    std::mutex mutex;
    std::vector<std::string> names;
};

AddedVariables& added() {
    static AddedVariables variables;
    return variables;
}

}  // namespace

bool set_for_web_engine(const char* name, const char* value) {
    if (g_getenv(name) != nullptr) {
        return false;  // the user's choice
    }
    if (g_setenv(name, value, FALSE) == FALSE) {
        return false;
    }
    // Reached only after a successful set, so a variable the user had set is not recorded and is
    // not removed from launched programs.
    std::lock_guard lock(added().mutex);
    added().names.emplace_back(name);
    return true;
}

void keep_from_launched_program(GAppLaunchContext* context) {
    std::lock_guard lock(added().mutex);
    for (const std::string& name : added().names) {
        g_app_launch_context_unsetenv(context, name.c_str());
    }
}

}  // namespace tessarine
