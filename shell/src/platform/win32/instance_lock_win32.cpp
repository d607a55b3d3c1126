#include <windows.h>

#include "instance_lock.h"
#include "messages.h"
#include "paths.h"
#include "system_error.h"
#include "wide_text.h"
#include "win32_handle.h"

namespace tessarine {

struct InstanceLock::Native {
    UniqueWin32Handle file;
};

InstanceLock::InstanceLock(std::unique_ptr<Native> native) : native_(std::move(native)) {}
InstanceLock::InstanceLock(InstanceLock&&) noexcept = default;
InstanceLock& InstanceLock::operator=(InstanceLock&&) noexcept = default;
InstanceLock::~InstanceLock() = default;

// The lock file is opened with share mode 0, so no other copy can open it to read a mark of this
// one's end: a copy started while this one stops its engine is told it is already running.
void InstanceLock::announce_ending() {}

Result<InstanceLock> acquire_instance_lock(const std::string& app_folder) {
    const std::wstring path = to_wide(append_path(app_folder, app_paths::kLockFile));
    // No sharing: while this handle is open nobody else can open the file, another copy of the shell
    // included. No security attributes, so the handle is not inheritable: an engine holding it would keep
    // the folder locked after the shell has gone. OPEN_ALWAYS never truncates a file left behind.
    UniqueWin32Handle file = adopt_file_handle(
        ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr));
    if (!file) {
        const int error = last_system_error();
        if (error == ERROR_SHARING_VIOLATION) {
            return Failure{messages::kAlreadyRunning};
        }
        return Failure{messages::kCannotLockFolder + system_error_text(error)};
    }
    return InstanceLock(std::make_unique<InstanceLock::Native>(InstanceLock::Native{std::move(file)}));
}

}  // namespace tessarine
