#pragma once

#include <sys/types.h>

#include <cstddef>

namespace tessarine {

// What ends the engine's tree should the guard itself be killed.
enum class TreeBoundary {
    // The guard is the first process of a PID namespace of its own: when it dies, however it dies, the
    // kernel kills every process in the namespace, which is everything the engine started.
    pid_namespace,
    // The system allows no such namespace: the engine dies with the guard (a parent-death signal), and
    // what it started comes to the shell, a subreaper of last resort.
    guard_only,
};

// The guard's name for process lists and killall, told apart from the shell's (15 bytes at most).
inline constexpr char kGuardName[] = "Tessarine-guard";

// What the engine's guard is given when the shell forks it. Every descriptor is the shell's, copied
// by the fork; the guard closes all of them but the lifeline once the engine has been started.
struct EngineGuardPlan {
    const char* runtime;        // the program the engine runs
    char* const* argv;          // its arguments, the program first
    const char* engine_folder;  // its working folder
    const int* streams;         // its standard input, output and error, in that order
    int report;                 // write end of a close-on-exec pipe for GuardReports
    int lifeline;               // read end of a pipe whose write end only the shell holds
    pid_t shell;                // the process that forked the guard, as the shell sees it
    TreeBoundary boundary;
    char* const* environment;   // the engine's environment, a copy apart from the area below
    // For a user namespace of its own: the lines for /proc/self/uid_map and gid_map that map the shell's
    // own ids into it; null otherwise.
    const char* uid_map;
    const char* gid_map;
    // The memory the kernel shows as the process's command line (the shell's arguments and environment),
    // which the guard writes its title over; null where it could not be found.
    char* command_line_area;
    std::size_t command_line_size;
    const char* title;          // "<app folder>/Tessarine-guard"
};

// What comes back through the report socket, which closes once the engine runs or has failed to start:
// the engine's pid (with a pidfd of it, where the kernel makes one: inside a PID namespace the number
// means nothing to the shell), then, should it fail before or at its exec, the error.
struct GuardReport {
    enum class Kind : int { engine_pid, error };
    Kind kind;
    int value;
};

// The one byte the shell writes to the lifeline once it holds its own handle on the engine process.
// Until then the guard leaves an engine that has ended unreaped, so that its pid cannot be reused
// under the shell; the end of the lifeline (the shell gone) stands for it too.
inline constexpr char kEngineWatched = 'w';

// Runs in the child of a fork or clone, where the shell may have had other threads: async-signal-safe
// calls only. The guard takes its own name, becomes a child subreaper (the first process of its PID
// namespace is the reaper of it anyway), dies with the shell (or, outside a namespace, is woken should it
// have been stopped), starts the engine as its own child (leading its own process group, killed when the
// guard dies), and stays outside the engine's group, deaf to every signal that can be ignored. When the engine ends (and the shell has watched it, see kEngineWatched),
// or the lifeline ends because the shell is gone or is forcing the end, it kills the engine's group and then
// every process left below it, whatever group or session that process moved to (orphans come to a subreaper,
// not to init), reaps them all and exits. So the guard's own end means that nothing the engine started is
// left.
[[noreturn]] void run_engine_guard(const EngineGuardPlan& plan);

}  // namespace tessarine
