/*
 * Takes an exclusive flock on a file in the app folder, so that a second holder is refused. The
 * lock goes with the open descriptor, which moves from acquire_instance_lock into Native and is
 * held until the InstanceLock lets go of it. The file stays on disk afterwards, so its presence
 * alone does not mean the folder is locked.
 */
#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "instance_lock.h"
#include "messages.h"
#include "paths.h"
#include "system_error.h"
#include "unique_fd.h"

namespace tessarine {

struct InstanceLock::Native {
    UniqueFd fd;
};

InstanceLock::InstanceLock(std::unique_ptr<Native> native) : native_(std::move(native)) {}
InstanceLock::InstanceLock(InstanceLock&&) noexcept = default;
InstanceLock& InstanceLock::operator=(InstanceLock&&) noexcept = default;
InstanceLock::~InstanceLock() = default;

Result<InstanceLock> acquire_instance_lock(const std::string& app_folder) {
    std::string path = append_path(app_folder, app_paths::kLockFile);
    // Close-on-exec above all: an engine that inherited the lock would keep the folder locked after
    // the shell has gone.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!fd) {
        return Failure{messages::kCannotLockFolder + system_error_text(errno)};
    }
    // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK instead of waiting for the
    // holder.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        if (error == EWOULDBLOCK) {
            return Failure{messages::kAlreadyRunning};
        }
        return Failure{messages::kCannotLockFolder + system_error_text(error)};
    }
    return InstanceLock(std::make_unique<InstanceLock::Native>(InstanceLock::Native{std::move(fd)}));
}

}  // namespace tessarine
