#pragma once

#include <memory>
#include <string>

#include "result.h"

namespace tessarine {

// The open lock file that keeps a second copy from running out of the same app folder. The lock is
// the open handle, not the file: a file left behind by an earlier run is harmless.
class InstanceLock {
public:
    InstanceLock(InstanceLock&&) noexcept;
    InstanceLock& operator=(InstanceLock&&) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    // Closes the handle, which lets another copy start.
    ~InstanceLock();

    // Tells a copy started from now on that this one is ending (its window has gone; it is stopping the
    // engine), so that the new copy waits for the lock instead of sending the user to a window that is
    // no longer there. Best effort.
    void announce_ending();

    struct Native;

private:
    friend Result<InstanceLock> acquire_instance_lock(const std::string& app_folder);
    explicit InstanceLock(std::unique_ptr<Native> native);

    std::unique_ptr<Native> native_;
};

// Opens the lock file `.valmo.lock` in the app folder (created if missing, never written or truncated,
// never through a symbolic link). When the copy that holds it has announced its end, waits for it to
// end, up to 10 seconds.
[[nodiscard]] Result<InstanceLock> acquire_instance_lock(const std::string& app_folder);

}  // namespace tessarine
