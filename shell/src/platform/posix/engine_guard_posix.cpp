#include "engine_guard_posix.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "process_children_posix.h"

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
    // One datagram of a sequenced-packet socket: written whole or not at all.
    while (::write(report, &message, sizeof message) < 0 && errno == EINTR) {
    }
}

// The engine's pid with a pidfd of it, which names the process whatever PID namespace the shell is in.
void send_engine_report(int report, pid_t engine, int engine_pidfd) {
    GuardReport message{.kind = GuardReport::Kind::engine_pid, .value = engine};
    iovec part{.iov_base = &message, .iov_len = sizeof message};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    if (engine_pidfd >= 0) {
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        cmsghdr* attached = CMSG_FIRSTHDR(&header);
        attached->cmsg_level = SOL_SOCKET;
        attached->cmsg_type = SCM_RIGHTS;
        attached->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(attached), &engine_pidfd, sizeof(int));
    }
    while (::sendmsg(report, &header, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

// Writes one short text to a file of /proc; false on any failure.
bool write_proc_file(const char* path, const char* text) {
    const int file = ::open(path, O_WRONLY | O_CLOEXEC);
    if (file < 0) {
        return false;
    }
    const std::size_t length = std::strlen(text);
    ssize_t written = 0;
    while ((written = ::write(file, text, length)) < 0 && errno == EINTR) {
    }
    ::close(file);
    return written == static_cast<ssize_t>(length);
}

// A fresh user namespace maps nobody: until the shell's own ids are mapped, the engine could create no
// file. Setting groups must be refused first, or an unprivileged process may not write gid_map.
int map_own_ids(const EngineGuardPlan& plan) {
    if (plan.uid_map == nullptr) {
        return 0;
    }
    write_proc_file("/proc/self/setgroups", "deny");  // absent before Linux 3.19, where it is not needed
    if (!write_proc_file("/proc/self/uid_map", plan.uid_map) || !write_proc_file("/proc/self/gid_map", plan.gid_map)) {
        return errno != 0 ? errno : EPERM;
    }
    return 0;
}

// The guard's own name in /proc/<pid>/comm and over what the kernel shows as its command line, so that
// `killall Tessarine` or a task manager's row of the shell never names the guard.
void take_guard_name(const EngineGuardPlan& plan) {
    ::prctl(PR_SET_NAME, kGuardName, 0, 0, 0);
    if (plan.command_line_area == nullptr || plan.command_line_size == 0) {
        return;
    }
    const std::size_t length = std::min(std::strlen(plan.title), plan.command_line_size - 1);
    std::memcpy(plan.command_line_area, plan.title, length);
    std::memset(plan.command_line_area + length, 0, plan.command_line_size - length);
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
        ::execve(plan.runtime, plan.argv, plan.environment);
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

// The engine's group first: that is most of what it starts, and the engine, still an unreaped child,
// keeps the group id from naming anyone else's group. Then, until no child is left, whatever is left
// below the guard: processes that moved to another group or session are still descendants, and once
// their parents die they become the guard's children.
// In a PID namespace of its own the guard is its first process, and kill(-1) reaches every other
// process in it, wherever it moved, without a walk of /proc (whose numbers are the shell's namespace's).
void end_engine_tree(pid_t engine, pid_t self, TreeBoundary boundary) {
    ::kill(-engine, SIGKILL);
    ::kill(engine, SIGKILL);
    const long give_up = monotonic_ms() + kEndTreeLimitMs;
    while (true) {
        if (boundary == TreeBoundary::pid_namespace) {
            ::kill(-1, SIGKILL);
        } else {
            kill_children_of(self, 0);
        }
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

bool shell_gone(int lifeline) {
    pollfd watched{.fd = lifeline, .events = POLLIN, .revents = 0};
    return ::poll(&watched, 1, 0) > 0 && (watched.revents & (POLLHUP | POLLERR)) != 0;
}

}  // namespace

void run_engine_guard(const EngineGuardPlan& plan) {
    take_guard_name(plan);
    // Orphans below the guard come to it instead of init; without this (a kernel before 3.4) the
    // engine's group is still ended.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    ignore_signals();
    // The shell's end reaches the guard even while it is stopped. In a namespace, SIGKILL: the kernel
    // then ends the whole tree. Outside one, SIGCONT, which wakes a stopped guard whatever it ignores,
    // so that it sees its lifeline end and ends the tree itself. (The death of the thread that forked
    // the guard counts as the shell's: the shell forks it on its main thread.)
    ::prctl(PR_SET_PDEATHSIG, plan.boundary == TreeBoundary::pid_namespace ? SIGKILL : SIGCONT, 0, 0, 0);
    const pid_t self = ::getpid();
    // In a PID namespace the parent is outside it and reads as 0; the lifeline tells there.
    if ((plan.boundary == TreeBoundary::guard_only && ::getppid() != plan.shell) || shell_gone(plan.lifeline)) {
        ::_exit(127);  // the shell is gone already
    }
    if (int error = map_own_ids(plan); error != 0) {
        send_report(plan.report, GuardReport::Kind::error, error);
        ::_exit(127);
    }
    // _Fork, not fork: the guard may come from a raw clone, after which fork's own handlers (the
    // allocator's locks among them) could wait on a lock another thread of the shell held.
    const pid_t engine = ::_Fork();
    if (engine == 0) {
        run_engine_child(plan, self);
    }
    if (engine < 0) {
        send_report(plan.report, GuardReport::Kind::error, errno);
        ::_exit(127);
    }
    // Also from this side, so that the group exists before the guard could ever kill it.
    ::setpgid(engine, engine);
    const int engine_pidfd = static_cast<int>(::syscall(SYS_pidfd_open, engine, 0));
    send_engine_report(plan.report, engine, engine_pidfd);
    // Nothing of the shell's stays open here but the lifeline: no lock, pipe or connection, and above
    // all not the lifeline's write end, whose copy would keep the lifeline from ever ending.
    if (::dup2(plan.lifeline, STDIN_FILENO) < 0) {
        end_engine_tree(engine, self, plan.boundary);
        ::_exit(127);
    }
    ::close_range(STDIN_FILENO + 1, ~0U, 0);
    wait_for_engine_or_lifeline(engine, STDIN_FILENO);
    end_engine_tree(engine, self, plan.boundary);
    ::_exit(0);
}

}  // namespace tessarine
