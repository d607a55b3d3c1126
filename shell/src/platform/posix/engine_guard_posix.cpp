#include "engine_guard_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

extern char** environ;  // NOLINT(readability-redundant-declaration): not declared by every libc header

// Everything here runs between a fork and an exec or _exit of a process forked from a shell that may
// have other threads: async-signal-safe calls only, no allocation, no locks, no exceptions.
namespace tessarine {

namespace {

// How long the guard goes on ending what is left once the engine has gone. Killed processes end in
// milliseconds; one that cannot be killed (another user's program, started through a set-user-ID
// file) or hangs in the kernel is left to init after this, rather than keep the shell from exiting.
constexpr long kEndTreeLimitMs = 5000;
constexpr long kEndTreePollMs = 5;

void send_report(int report, GuardReport::Kind kind, int value) {
    const GuardReport message{.kind = kind, .value = value};
    // Smaller than PIPE_BUF, so written whole or not at all.
    while (::write(report, &message, sizeof message) < 0 && errno == EINTR) {
    }
}

void sleep_ms(long ms) {
    timespec pause{.tv_sec = ms / 1000, .tv_nsec = (ms % 1000) * 1'000'000};
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

long monotonic_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000 + now.tv_nsec / 1'000'000;
}

// Every signal number the kernel knows, for setting dispositions one by one (glibc refuses the two it
// keeps for itself; that is fine, nobody else can send those to it).
constexpr int kLastSignal = 64;

[[noreturn]] void run_engine_child(const EngineGuardPlan& plan, pid_t guard) {
    int error = 0;
    // Its own group, so that a forced end reaches at once whatever the engine starts there.
    if (::setpgid(0, 0) != 0) {
        error = errno;
    }
    // Tied to the guard's life, should the guard itself be killed. The guard may have died before this
    // line ran; then it is already the wrong parent's child.
    if (error == 0 && ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
        error = errno;
    }
    if (error == 0 && ::getppid() != guard) {
        ::_exit(127);
    }
    for (int target = 0; error == 0 && target < 3; ++target) {
        if (::dup2(plan.streams[target], target) < 0) {  // the copies on 0 to 2 are not close-on-exec
            error = errno;
        }
    }
    // Everything else closes at exec, the report pipe and the lifeline included.
    if (error == 0 && ::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        error = errno;
    }
    if (error == 0 && ::chdir(plan.engine_folder) != 0) {
        error = errno;
    }
    // An ignored signal stays ignored across exec, and the guard ignores nearly all of them (the
    // shell ignores SIGPIPE, and its threads may block signals): the engine starts with the defaults
    // and nothing blocked.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int signal_number = 1; signal_number <= kLastSignal; ++signal_number) {
        if (signal_number != SIGKILL && signal_number != SIGSTOP) {
            ::sigaction(signal_number, &default_action, nullptr);
        }
    }
    sigset_t no_signals;
    sigemptyset(&no_signals);
    if (error == 0 && ::sigprocmask(SIG_SETMASK, &no_signals, nullptr) != 0) {
        error = errno;
    }
    if (error == 0) {
        ::execve(plan.runtime, plan.argv, environ);
        error = errno;
    }
    send_report(plan.report, GuardReport::Kind::error, error);
    ::_exit(127);
}

// An engine may signal its own group (a script's `kill 0`), its parent, or the shell's group (a
// terminal's Ctrl-C or hang-up); none of that may end the guard. SIGCHLD keeps its default: ignoring
// it would have the kernel reap the engine at once and free its group id while it is still in use.
void ignore_signals() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    for (int signal_number = 1; signal_number <= kLastSignal; ++signal_number) {
        if (signal_number != SIGKILL && signal_number != SIGSTOP && signal_number != SIGCHLD) {
            ::sigaction(signal_number, &ignore, nullptr);
        }
    }
}

bool has_ended(pid_t child) {
    siginfo_t info{};
    // WNOWAIT: the engine stays a zombie, and its group id ours, until its group has been killed.
    return ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == child;
}

// Returns once the engine has ended and the shell has watched it, or once the lifeline has ended (the
// shell is gone, or forces the end).
void wait_for_engine_or_lifeline(pid_t engine, int lifeline) {
    const int engine_exit = static_cast<int>(::syscall(SYS_pidfd_open, engine, 0));
    bool watched = false;
    bool ended = false;
    while (true) {
        pollfd polled[2] = {{.fd = lifeline, .events = POLLIN, .revents = 0},
                            {.fd = engine_exit, .events = POLLIN, .revents = 0}};
        // Without a pidfd (a kernel before 5.3) the engine is looked at ten times a second.
        const bool engine_polled = !ended && engine_exit >= 0;
        const int ready = ::poll(polled, engine_polled ? 2 : 1, engine_polled || ended ? -1 : 100);
        if (ready < 0 && errno != EINTR) {
            sleep_ms(100);
        }
        if (ready > 0 && polled[0].revents != 0) {
            char byte = 0;
            const ssize_t got = ::read(lifeline, &byte, 1);
            if (got == 1) {
                watched = true;
            } else if (got == 0 || errno != EINTR) {
                return;
            }
        }
        ended = ended || has_ended(engine);
        if (ended && watched) {
            return;
        }
    }
}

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
// "pid (name) state ppid ...", whose name may hold spaces and parentheses; 0 when it is gone.
pid_t parent_of(int proc, const char* entry) {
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
    return parse_pid(name_end + 4, end);  // past ") S "
}

// SIGKILL to every child of `self`, found by walking /proc (the kernel's own list of children is not
// built into every kernel). Returns how many were signalled.
int kill_children_of(pid_t self) {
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
            if (pid > 0 && name[0] != '0' && pid != self && parent_of(proc, name) == self &&
                ::kill(pid, SIGKILL) == 0) {
                ++signalled;
            }
        }
    }
    ::close(proc);
    return signalled;
}

// The engine's group first: that is most of what it starts, and the engine, still an unreaped child,
// keeps the group id from naming anyone else's group. Then, until no child is left, whatever is left
// below the guard: processes that moved to another group or session are still descendants, and once
// their parents die they become the guard's children.
void end_engine_tree(pid_t engine, pid_t self) {
    ::kill(-engine, SIGKILL);
    ::kill(engine, SIGKILL);
    const long give_up = monotonic_ms() + kEndTreeLimitMs;
    while (true) {
        kill_children_of(self);
        pid_t reaped = 0;
        do {
            int status = 0;
            reaped = ::waitpid(-1, &status, WNOHANG);
        } while (reaped > 0 || (reaped < 0 && errno == EINTR));
        if (reaped < 0 || monotonic_ms() >= give_up) {
            return;  // ECHILD: nothing is left
        }
        sleep_ms(kEndTreePollMs);
    }
}

}  // namespace

void run_engine_guard(const EngineGuardPlan& plan) {
    // Orphans below the guard come to it instead of init; without this (a kernel before 3.4) the
    // engine's group is still ended.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    ignore_signals();
    const pid_t self = ::getpid();
    if (::getppid() != plan.shell) {
        ::_exit(127);  // the shell is gone already
    }
    const pid_t engine = ::fork();
    if (engine == 0) {
        run_engine_child(plan, self);
    }
    if (engine < 0) {
        send_report(plan.report, GuardReport::Kind::error, errno);
        ::_exit(127);
    }
    // Also from this side, so that the group exists before the guard could ever kill it.
    ::setpgid(engine, engine);
    send_report(plan.report, GuardReport::Kind::engine_pid, engine);
    // Nothing of the shell's stays open here but the lifeline: no lock, pipe or connection, and above
    // all not the lifeline's write end, whose copy would keep the lifeline from ever ending.
    if (::dup2(plan.lifeline, STDIN_FILENO) < 0) {
        end_engine_tree(engine, self);
        ::_exit(127);
    }
    ::close_range(STDIN_FILENO + 1, ~0U, 0);
    wait_for_engine_or_lifeline(engine, STDIN_FILENO);
    end_engine_tree(engine, self);
    ::_exit(0);
}

}  // namespace tessarine
