#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <system_error>
#include <thread>

#include "build_settings.h"
#include "engine_process.h"
#include "fd_streams.h"
#include "file_system.h"
#include "messages.h"
#include "paths.h"
#include "process_output_source.h"
#include "stop_procedure.h"
#include "system_error.h"
#include "unique_fd.h"

extern char** environ;  // NOLINT(readability-redundant-declaration): not declared by every libc header

namespace tessarine {

namespace {

// What is left of the engine's process group's guard (see start_group_guard): its pid, and the
// write end of its lifeline, which only the shell holds.
struct GroupGuard {
    pid_t pid = -1;
    UniqueFd lifeline;
};

// A child process of the shell and the process group it leads, waited for exactly once and never
// signalled after that: while the engine is unreaped its pid (and so its group id) cannot be reused.
struct PosixEngineProcess final : StoppableProcess {
    PosixEngineProcess(pid_t child, UniqueFd exit_watch, UniqueFd input_end, GroupGuard group_guard)
        : pid(child), exit_fd(std::move(exit_watch)), input(std::move(input_end)), guard(std::move(group_guard)) {}

    void send_shutdown_and_close_input() override {
        if (input) {
            FdSink sink(input.get());
            write_all(sink, kShutdownCommand);
            input.reset();
        }
    }

    bool has_ended() override {
        if (reaped) {
            return true;
        }
        siginfo_t info{};
        // WNOWAIT leaves the engine a zombie, so its group can still be ended before the pid is freed.
        int result = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if (result < 0 && errno == ECHILD) {
            reaped = true;  // no longer ours to wait for, so never to be signalled either
        } else if (result == 0 && info.si_pid == pid) {
            end_group_and_reap();  // what the engine started goes with it
        }
        return reaped;
    }

    bool can_wait_for_end() const override { return static_cast<bool>(exit_fd); }

    bool wait_for_end(std::chrono::milliseconds limit) override {
        if (reaped) {
            return true;
        }
        pollfd exit_event{.fd = exit_fd.get(), .events = POLLIN, .revents = 0};
        const int timeout = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(limit.count(), 0, 60'000));
        if (::poll(&exit_event, 1, timeout) < 0 && errno != EINTR) {
            // Not expected for a pidfd; rather than spin until the deadline, wait as the polling would.
            std::this_thread::sleep_for(std::min(limit, kStopPollInterval));
        }
        return has_ended();
    }

    void terminate_and_wait() override {
        if (!reaped) {
            end_group_and_reap();
        }
    }

    // The guard is in the group too; it is reaped before its lifeline closes, so it never acts.
    void end_group_and_reap() {
        ::kill(-pid, SIGKILL);
        wait_for(guard.pid);
        wait_for(pid);
        guard.lifeline.reset();
        reaped = true;
    }

    static void wait_for(pid_t child) {
        int status = 0;
        while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }

    pid_t pid;
    UniqueFd exit_fd;  // pidfd: readable once the engine has ended; absent where the kernel has none
    UniqueFd input;    // write end of the engine's standard input, until the stop procedure closes it
    GroupGuard guard;
    bool reaped = false;
};

// Moves a descriptor above the standard streams (keeping it close-on-exec), so that placing the
// child's streams cannot overwrite one another.
int move_above_standard_streams(UniqueFd& fd) {
    if (fd.get() > STDERR_FILENO) {
        return 0;
    }
    UniqueFd moved(::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    if (!moved) {
        return errno;
    }
    fd = std::move(moved);
    return 0;
}

struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

// A close-on-exec pipe whose ends never take the numbers 0 to 2.
int make_pipe(Pipe& pipe) {
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return errno;
    }
    pipe.read_end.reset(fds[0]);
    pipe.write_end.reset(fds[1]);
    int error = move_above_standard_streams(pipe.read_end);
    return error != 0 ? error : move_above_standard_streams(pipe.write_end);
}

// What the child runs between fork and exec: async-signal-safe calls only, since the shell may have
// other threads whose locks were copied in any state. Any failure is sent through `report` (close-on-
// exec, so a successful exec closes it without a word) and ends the child.
[[noreturn]] void run_engine_child(const char* runtime, char* const argv[], const char* engine_folder,
                                   pid_t shell, const int streams[3], int report) {
    int error = 0;
    // Its own group, so that a forced end reaches whatever the engine starts.
    if (::setpgid(0, 0) != 0) {
        error = errno;
    }
    // Tied to the shell's life: SIGKILL, since an engine that ignores its input and SIGTERM must not
    // outlive a killed shell either; its state is saved after every change, so nothing is lost. The
    // signal follows the thread that forked, which is the main thread, alive as long as the shell.
    // The shell may have died before this line ran; then it is already the wrong parent's child.
    if (error == 0 && ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
        error = errno;
    }
    if (error == 0 && ::getppid() != shell) {
        ::_exit(127);
    }
    for (int target = 0; error == 0 && target < 3; ++target) {
        if (::dup2(streams[target], target) < 0) {  // the copies on 0 to 2 are not close-on-exec
            error = errno;
        }
    }
    // Everything else closes at exec, the report pipe included.
    if (error == 0 && ::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        error = errno;
    }
    if (error == 0 && ::chdir(engine_folder) != 0) {
        error = errno;
    }
    // The shell ignores SIGPIPE and its threads may block signals; the engine gets neither.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigset_t no_signals;
    sigemptyset(&no_signals);
    if (error == 0 && (::sigaction(SIGPIPE, &default_action, nullptr) != 0 ||
                       ::sigprocmask(SIG_SETMASK, &no_signals, nullptr) != 0)) {
        error = errno;
    }
    if (error == 0) {
        ::execve(runtime, argv, environ);
        error = errno;
    }
    while (::write(report, &error, sizeof error) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

// The parent-death signal reaches the engine alone; what the engine started would outlive a shell
// that is killed. So a small process of the shell's own, forked here and never exec'd, joins the
// engine's process group and waits on a pipe whose write end only the shell holds. When the shell is
// gone, however it ended, the pipe ends and the guard kills its own group, itself included. Being a
// member, it keeps the group id from being reused while it lives, so that kill cannot reach another
// group. Without a guard (a fork that fails) the engine still has its parent-death signal.
GroupGuard start_group_guard(pid_t group) {
    GroupGuard guard;
    Pipe lifeline;
    if (make_pipe(lifeline) != 0) {
        return guard;
    }
    pid_t child = ::fork();
    if (child == 0) {
        // Async-signal-safe calls only, as in run_engine_child. Nothing of the shell's stays open
        // here but the lifeline's read end, so the guard holds no lock, pipe or connection.
        if (::setpgid(0, group) != 0 || ::dup2(lifeline.read_end.get(), STDIN_FILENO) < 0) {
            ::_exit(127);
        }
        ::close_range(STDIN_FILENO + 1, ~0U, 0);
        char byte = 0;
        ssize_t got = 0;
        do {
            got = ::read(STDIN_FILENO, &byte, 1);
        } while (got < 0 && errno == EINTR);
        ::kill(0, SIGKILL);
        ::_exit(0);
    }
    if (child > 0) {
        // The guard joins the group itself, but perhaps only after an engine that ended at once has
        // had its group killed, and then it would wait for a lifeline that is kept until it is
        // reaped. Joined here too, it is a member once this returns. Should that fail (the group
        // is gone), the guard is not kept.
        if (::setpgid(child, group) != 0 && ::getpgid(child) != group) {
            ::kill(child, SIGKILL);
            PosixEngineProcess::wait_for(child);
            return guard;
        }
        guard.pid = child;
        guard.lifeline = std::move(lifeline.write_end);
    }
    return guard;
}

// Starts the runtime on the script with exactly the three descriptors given as its standard streams
// and nothing else inherited, leading its own process group and killed when the shell dies.
// posix_spawn cannot ask for a parent-death signal, so this is fork and exec; a close-on-exec pipe
// brings a failure before or at the exec back synchronously, and its closing tells that the exec
// (and with it the process group and the death signal) is in place.
int spawn_engine(const std::string& runtime, const std::string& script, const std::string& engine_folder,
                 const int streams[3], pid_t& pid) {
    Pipe report;
    if (int error = make_pipe(report); error != 0) {
        return error;
    }
    std::string arguments[] = {runtime, script, engine_folder};
    char* argv[] = {arguments[0].data(), arguments[1].data(), arguments[2].data(), nullptr};
    const pid_t shell = ::getpid();

    pid_t child = ::fork();
    if (child < 0) {
        return errno;
    }
    if (child == 0) {
        run_engine_child(runtime.c_str(), argv, engine_folder.c_str(), shell, streams, report.write_end.get());
    }
    report.write_end.reset();
    int child_error = 0;
    ssize_t got = 0;
    while ((got = ::read(report.read_end.get(), &child_error, sizeof child_error)) < 0 && errno == EINTR) {
    }
    if (got == 0) {
        pid = child;
        return 0;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return got == static_cast<ssize_t>(sizeof child_error) ? child_error : EIO;
}

}  // namespace

Result<LaunchedEngine> launch_engine(const std::string& app_folder) {
    // A write to an engine that has gone must fail with EPIPE, never end the shell.
    std::signal(SIGPIPE, SIG_IGN);

    const std::string engine_folder = append_path(app_folder, app_paths::kEngineFolder);
    const std::string runtime = append_path(engine_folder, build_settings::kEngineRuntime);
    const std::string script = append_path(engine_folder, app_paths::kEntryScript);
    if (examine_path(runtime) != PathKind::regular_file || examine_path(script) != PathKind::regular_file) {
        return Failure{messages::kEngineMissing};
    }
    if (int error = create_folder_with_parents(append_path(engine_folder, app_paths::kStateFolder)); error != 0) {
        return Failure{messages::kStateFolderNotWritable + system_error_text(error)};
    }
    const std::string log_path = append_path(engine_folder, app_paths::kLogFile);
    UniqueFd log(::open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!log) {
        return Failure{system_error_text(errno)};
    }

    Pipe input;
    Pipe output;
    pid_t pid = -1;
    int error = make_pipe(input);
    if (error == 0) {
        error = make_pipe(output);
    }
    if (error == 0) {
        error = move_above_standard_streams(log);
    }
    if (error == 0) {
        const int streams[3] = {input.read_end.get(), output.write_end.get(), log.get()};
        error = spawn_engine(runtime, script, engine_folder, streams, pid);
    }
    if (error != 0) {
        return Failure{messages::kCannotStartEngine + system_error_text(error)};
    }
    // The child has its own copies now.
    log.reset();
    input.read_end.reset();
    output.write_end.reset();

    // The engine is an unreaped child, so the pid cannot name another process yet. Without a pidfd
    // (a kernel before 5.3) the end of the output alone tells that the engine has gone.
    UniqueFd exit_fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    UniqueFd reader_exit_fd;
    if (exit_fd) {
        reader_exit_fd.reset(::fcntl(exit_fd.get(), F_DUPFD_CLOEXEC, 0));
    }

    // From here every way out stops the engine.
    Engine engine(std::make_unique<PosixEngineProcess>(pid, std::move(exit_fd), std::move(input.write_end),
                                                       start_group_guard(pid)));
    auto [sender, receiver] = make_line_queue();
    try {
        std::thread([source = ProcessOutputSource(std::move(output.read_end), std::move(reader_exit_fd)),
                     sender = std::move(sender)]() mutable { run_output_reader(source, std::move(sender)); })
            .detach();
    } catch (const std::system_error& failure) {
        return Failure{messages::kCannotStartEngine + system_error_text(failure.code().value())};
    }
    return LaunchedEngine{std::move(engine), std::move(receiver)};
}

}  // namespace tessarine
