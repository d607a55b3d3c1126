#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <chrono>
#include <thread>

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

namespace {

using namespace std::chrono_literals;

// The stop procedure takes up to about 3 seconds, and the end of what the engine started up to 5 more.
constexpr auto kEndingCopyWait = 10s;
constexpr auto kEndingCopyPoll = 30ms;

// The copy's end is announced by a lock of its own on one byte of the file, an open-file-description
// lock, which is apart from the flock that is the instance lock and goes with the same descriptor.
struct flock ending_mark(short type) {
    struct flock mark {};
    mark.l_type = type;
    mark.l_whence = SEEK_SET;
    mark.l_start = 0;
    mark.l_len = 1;
    return mark;
}

bool holder_is_ending(int fd) {
    struct flock mark = ending_mark(F_WRLCK);
    return ::fcntl(fd, F_OFD_GETLK, &mark) == 0 && mark.l_type != F_UNLCK;
}

}  // namespace

void InstanceLock::announce_ending() {
    if (native_) {
        struct flock mark = ending_mark(F_WRLCK);
        ::fcntl(native_->fd.get(), F_OFD_SETLK, &mark);
    }
}

Result<InstanceLock> acquire_instance_lock(const std::string& app_folder) {
    std::string path = append_path(app_folder, app_paths::kLockFile);
    // Close-on-exec above all: an engine that inherited the lock would keep the folder locked after
    // the shell has gone.
    // Never through a link: a link would lock (and create) its target, and two folders whose lock
    // files link to one file would keep each other from running.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd) {
        return Failure{messages::kCannotLockFolder + system_error_text(errno)};
    }
    const auto give_up = std::chrono::steady_clock::now() + kEndingCopyWait;
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        if (error == EINTR) {
            continue;
        }
        if (error != EWOULDBLOCK) {
            return Failure{messages::kCannotLockFolder + system_error_text(error)};
        }
        if (!holder_is_ending(fd.get()) || std::chrono::steady_clock::now() >= give_up) {
            return Failure{messages::kAlreadyRunning};
        }
        std::this_thread::sleep_for(kEndingCopyPoll);
    }
    return InstanceLock(std::make_unique<InstanceLock::Native>(InstanceLock::Native{std::move(fd)}));
}

}  // namespace tessarine
