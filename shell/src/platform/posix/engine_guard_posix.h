#pragma once

#include <sys/types.h>

namespace tessarine {

// What the engine's guard is given when the shell forks it. Every descriptor is the shell's, copied
// by the fork; the guard closes all of them but the lifeline once the engine has been started.
struct EngineGuardPlan {
    const char* runtime;        // the program the engine runs
    char* const* argv;          // its arguments, the program first
    const char* engine_folder;  // its working folder
    const int* streams;         // its standard input, output and error, in that order
    int report;                 // write end of a close-on-exec pipe for GuardReports
    int lifeline;               // read end of a pipe whose write end only the shell holds
    pid_t shell;                // the process that forked the guard
};

// What comes back through the report pipe, which closes once the engine runs or has failed to start:
// the engine's pid, then, should it fail before or at its exec, the error.
struct GuardReport {
    enum class Kind : int { engine_pid, error };
    Kind kind;
    int value;
};

// The one byte the shell writes to the lifeline once it holds its own handle on the engine process.
// Until then the guard leaves an engine that has ended unreaped, so that its pid cannot be reused
// under the shell; the end of the lifeline (the shell gone) stands for it too.
inline constexpr char kEngineWatched = 'w';

// Runs in the child of a fork, where the shell may have had other threads: async-signal-safe calls
// only. The guard becomes a child subreaper, starts the engine as its own child (leading its own
// process group, killed when the guard dies), and stays outside the engine's group, deaf to every
// signal that can be ignored. When the engine ends (and the shell has watched it, see kEngineWatched),
// or the lifeline ends because the shell is gone or is forcing the end, it kills the engine's group and then
// every process left below it, whatever group or session that process moved to (orphans come to a subreaper,
// not to init), reaps them all and exits. So the guard's own end means that nothing the engine started is
// left.
[[noreturn]] void run_engine_guard(const EngineGuardPlan& plan);

}  // namespace tessarine
