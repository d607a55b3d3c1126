#include "process_children_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace tessarine {

namespace {

// Reads a decimal number that ends at the first byte that is not a digit; 0 for none.
pid_t parse_pid(const char* text, const char* end) {
    pid_t value = 0;
    for (; text < end && *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        if (value > 4'194'304) {  // above the kernel's largest pid: not one
            return 0;
        }
    }
    return value;
}

// The parent of the process named by a numeric entry of /proc, from its stat line
// "pid (name) state ppid ...", whose name may hold spaces and parentheses; 0 when it is gone. `ended`
// tells a process that has ended and waits to be reaped.
pid_t parent_of(int proc, const char* entry, bool& ended) {
    char path[32] = {};
    std::size_t length = std::strlen(entry);
    if (length + sizeof "/stat" > sizeof path) {
        return 0;
    }
    std::memcpy(path, entry, length);  // NOLINT(bugprone-not-null-terminated-result): the next copy ends it
    std::memcpy(path + length, "/stat", sizeof "/stat");
    const int stat = ::openat(proc, path, O_RDONLY | O_CLOEXEC);
    if (stat < 0) {
        return 0;
    }
    char line[512];
    ssize_t got = 0;
    while ((got = ::read(stat, line, sizeof line)) < 0 && errno == EINTR) {
    }
    ::close(stat);
    if (got <= 0) {
        return 0;
    }
    // The name is at most 15 bytes, so its closing parenthesis is well inside what was read.
    const char* end = line + got;
    const char* name_end = nullptr;
    for (const char* at = line; at < end; ++at) {
        if (*at == ')') {
            name_end = at;
        }
    }
    if (name_end == nullptr || end - name_end < 5) {
        return 0;
    }
    ended = name_end[2] == 'Z' || name_end[2] == 'X';
    return parse_pid(name_end + 4, end);  // past ") S "
}

}  // namespace

int kill_children_of(pid_t parent, pid_t spared_group, pid_t* found, int capacity, int* found_count) {
    const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0) {
        return 0;
    }
    int signalled = 0;
    alignas(dirent64) char entries[4096];
    for (ssize_t got = ::getdents64(proc, entries, sizeof entries); got > 0;
         got = ::getdents64(proc, entries, sizeof entries)) {
        for (ssize_t offset = 0; offset < got;) {
            unsigned short record_length = 0;
            std::memcpy(&record_length, entries + offset + offsetof(dirent64, d_reclen),
                        sizeof record_length);
            const char* name = entries + offset + offsetof(dirent64, d_name);
            offset += record_length;
            const std::size_t name_length = ::strnlen(name, 16);
            const pid_t pid = parse_pid(name, name + name_length);
            bool ended = false;
            if (pid <= 0 || name[0] == '0' || pid == parent || parent_of(proc, name, ended) != parent ||
                (spared_group != 0 && ::getpgid(pid) == spared_group)) {
                continue;
            }
            if (found != nullptr && *found_count < capacity) {
                found[(*found_count)++] = pid;
            }
            if (!ended && ::kill(pid, SIGKILL) == 0) {
                ++signalled;
            }
        }
    }
    ::close(proc);
    return signalled;
}


}  // namespace tessarine
