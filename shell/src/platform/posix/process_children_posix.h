#pragma once

#include <sys/types.h>

namespace tessarine {

// SIGKILL to every running child of `parent`, found by walking /proc (the kernel's own list of children
// is not built into every kernel), but for those in the process group `spared_group` (0: none spared).
// Returns how many were signalled; the pids of those, and of children that have ended and wait to be
// reaped, go to `found` (up to `capacity`, counted in `found_count`) when it is given, so that a caller
// can reap exactly those. Async-signal-safe: it runs in the engine's guard, a child forked from a shell
// that may have had other threads.
int kill_children_of(pid_t parent, pid_t spared_group, pid_t* found = nullptr, int capacity = 0,
                     int* found_count = nullptr);

}  // namespace tessarine
