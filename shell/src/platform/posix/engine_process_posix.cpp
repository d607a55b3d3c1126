#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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
#include "engine_guard_posix.h"
#include "engine_process.h"
#include "fd_streams.h"
#include "file_system.h"
#include "messages.h"
#include "paths.h"
#include "process_output_source.h"
#include "stop_procedure.h"
#include "system_error.h"
#include "unique_fd.h"

namespace tessarine {

namespace {

// The engine's guard (see run_engine_guard), the shell's one child for the engine: the engine is the
// guard's child, and the guard ends when the engine and everything it started have gone. It is waited
// for exactly once and never signalled after that, so its pid cannot name another process.
struct PosixEngineProcess final : StoppableProcess {
    PosixEngineProcess(pid_t guard_pid, UniqueFd guard_exit, UniqueFd input_end, UniqueFd lifeline_end)
        : guard(guard_pid), exit_fd(std::move(guard_exit)), input(std::move(input_end)),
          lifeline(std::move(lifeline_end)) {}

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
        int result = ::waitid(P_PID, static_cast<id_t>(guard), &info, WEXITED | WNOHANG);
        if ((result < 0 && errno == ECHILD) || (result == 0 && info.si_pid == guard)) {
            reaped = true;
            lifeline.reset();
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

    // The end of the lifeline has the guard kill the engine's whole tree; it then exits. SIGCONT, in
    // case something stopped the guard (the one signal besides SIGKILL that it cannot ignore).
    void terminate_and_wait() override {
        if (reaped) {
            return;
        }
        lifeline.reset();
        ::kill(guard, SIGCONT);
        wait_for(guard);
        reaped = true;
    }

    static void wait_for(pid_t child) {
        int status = 0;
        while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }

    pid_t guard;
    UniqueFd exit_fd;   // pidfd of the guard: readable once the engine's tree is gone
    UniqueFd input;     // write end of the engine's standard input, until the stop procedure closes it
    UniqueFd lifeline;  // while the shell holds this, the guard lets the engine run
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

struct StartedGuard {
    pid_t pid = -1;
    UniqueFd lifeline;
    UniqueFd engine_exit;  // pidfd of the engine itself, where the kernel makes one
};

// Forks the guard, which starts the runtime on the script with exactly the three descriptors given
// as its standard streams and nothing else inherited. posix_spawn cannot make a subreaper or ask for
// a parent-death signal, so this is fork and exec; a close-on-exec pipe brings the engine's pid and
// any failure before or at the exec back synchronously, and its closing tells that the exec (and with
// it the process group and the death signal) is in place.
int spawn_engine(const std::string& runtime, const std::string& script, const std::string& engine_folder,
                 const int streams[3], StartedGuard& started) {
    Pipe report;
    Pipe lifeline;
    if (int error = make_pipe(report); error != 0) {
        return error;
    }
    if (int error = make_pipe(lifeline); error != 0) {
        return error;
    }
    std::string arguments[] = {runtime, script, engine_folder};
    char* argv[] = {arguments[0].data(), arguments[1].data(), arguments[2].data(), nullptr};
    const EngineGuardPlan plan{.runtime = runtime.c_str(),
                               .argv = argv,
                               .engine_folder = engine_folder.c_str(),
                               .streams = streams,
                               .report = report.write_end.get(),
                               .lifeline = lifeline.read_end.get(),
                               .shell = ::getpid()};

    pid_t guard = ::fork();
    if (guard < 0) {
        return errno;
    }
    if (guard == 0) {
        run_engine_guard(plan);
    }
    report.write_end.reset();
    lifeline.read_end.reset();
    pid_t engine = -1;
    int child_error = 0;
    GuardReport message{};
    ssize_t got = 0;
    while ((got = ::read(report.read_end.get(), &message, sizeof message)) != 0) {
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got != static_cast<ssize_t>(sizeof message)) {
            child_error = got < 0 ? errno : EIO;
            break;
        }
        if (message.kind == GuardReport::Kind::engine_pid) {
            engine = message.value;
        } else {
            child_error = message.value;
        }
    }
    if (child_error == 0 && engine <= 0) {
        child_error = EIO;  // the guard ended before it could start the engine
    }
    if (child_error != 0) {
        // The guard ends by itself once its engine has; the closed lifeline makes sure.
        lifeline.write_end.reset();
        PosixEngineProcess::wait_for(guard);
        return child_error;
    }
    // The guard keeps an engine that has ended unreaped until it hears that the shell holds this, so
    // the pid still names the engine.
    started.engine_exit.reset(static_cast<int>(::syscall(SYS_pidfd_open, engine, 0)));
    FdSink sink(lifeline.write_end.get());
    write_all(sink, std::string_view(&kEngineWatched, 1));
    started.pid = guard;
    started.lifeline = std::move(lifeline.write_end);
    return 0;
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
    StartedGuard guard;
    int error = make_pipe(input);
    if (error == 0) {
        error = make_pipe(output);
    }
    if (error == 0) {
        error = move_above_standard_streams(log);
    }
    if (error == 0) {
        const int streams[3] = {input.read_end.get(), output.write_end.get(), log.get()};
        error = spawn_engine(runtime, script, engine_folder, streams, guard);
    }
    if (error != 0) {
        return Failure{messages::kCannotStartEngine + system_error_text(error)};
    }
    // The child has its own copies now.
    log.reset();
    input.read_end.reset();
    output.write_end.reset();

    // The guard is an unreaped child, so the pid cannot name another process yet. Its end is the end of
    // the engine and of all it started. Without a pidfd (a kernel before 5.3) the end of the output
    // alone tells that the engine has gone.
    UniqueFd exit_fd(static_cast<int>(::syscall(SYS_pidfd_open, guard.pid, 0)));
    UniqueFd reader_exit_fd;
    if (exit_fd) {
        reader_exit_fd.reset(::fcntl(exit_fd.get(), F_DUPFD_CLOEXEC, 0));
    }

    // From here every way out stops the engine.
    Engine engine(std::make_unique<PosixEngineProcess>(guard.pid, std::move(exit_fd), std::move(input.write_end),
                                                       std::move(guard.lifeline)));
    auto [sender, receiver] = make_line_queue();
    try {
        std::thread([source = ProcessOutputSource(std::move(output.read_end), std::move(reader_exit_fd),
                                                  std::move(guard.engine_exit)),
                     sender = std::move(sender)]() mutable { run_output_reader(source, std::move(sender)); })
            .detach();
    } catch (const std::system_error& failure) {
        return Failure{messages::kCannotStartEngine + system_error_text(failure.code().value())};
    }
    return LaunchedEngine{std::move(engine), std::move(receiver)};
}

}  // namespace tessarine
