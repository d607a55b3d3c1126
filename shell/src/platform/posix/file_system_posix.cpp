/*
 * Makes and checks files and folders through direct POSIX calls, keeping no state between them.
 * Failures come back as return values: the folder functions give 0 or an errno code, the file
 * functions a bool or an outcome.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "file_system.h"
#include "fd_streams.h"
#include "unique_fd.h"

namespace tessarine {

namespace {

bool is_directory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

// Links are followed, and every stat failure, a denied search permission included, counts as
// missing.
PathKind examine_path(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return PathKind::missing;
    }
    return S_ISREG(info.st_mode) ? PathKind::regular_file : PathKind::other;
}

int create_folder_with_parents(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) == 0) {
        return 0;
    }
    // Saved at once, since the stat in is_directory may overwrite errno.
    int error = errno;
    if (error == EEXIST) {
        return is_directory(path) ? 0 : EEXIST;
    }
    if (error != ENOENT) {
        return error;
    }
    // Trailing slashes are skipped first: "a/b//" gives the parent "a", not "a/b".
    std::size_t slash = path.find_last_not_of('/');
    slash = slash == std::string::npos ? std::string::npos : path.rfind('/', slash);
    if (slash == std::string::npos || slash == 0) {
        return error;
    }
    if (int parent_error = create_folder_with_parents(path.substr(0, slash)); parent_error != 0) {
        return parent_error;
    }
    // Something else may have made the folder meanwhile, so EEXIST on a directory still succeeds.
    if (::mkdir(path.c_str(), 0755) == 0) {
        return 0;
    }
    error = errno;
    return error == EEXIST && is_directory(path) ? 0 : error;
}

bool replace_file_contents(const std::string& path, std::string_view contents) {
    // O_TRUNC empties an existing file at open, so a failed write does not bring the old contents
    // back.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) {
        return false;
    }
    FdSink sink(fd.get());
    return write_all(sink, contents);
}

ExportFileCreator::Created SystemExportFileCreator::create_new(const std::string& path) {
    // O_EXCL makes the existence check and the creation one step.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (fd) {
        return {Outcome::created, 0};
    }
    int error = errno;
    return {error == EEXIST ? Outcome::already_exists : Outcome::failed, error};
}

int folder_write_problem(const std::string& path) {
    if (::access(path.c_str(), W_OK) != 0) {
        return errno;
    }
    struct statvfs space {};
    // A failed statvfs is not reported as a problem.
    if (::statvfs(path.c_str(), &space) == 0 && space.f_bavail == 0) {
        return ENOSPC;
    }
    return 0;
}

std::uint64_t current_process_id() { return static_cast<std::uint64_t>(::getpid()); }

}  // namespace tessarine
