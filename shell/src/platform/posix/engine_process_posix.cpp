#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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
#include "stop_procedure.h"
#include "system_error.h"
#include "unique_fd.h"

extern char** environ;  // NOLINT(readability-redundant-declaration): not declared by every libc header

namespace tessarine {

namespace {

// A child process of the shell, waited for exactly once and never signalled after that.
struct PosixEngineProcess final : StoppableProcess {
    PosixEngineProcess(pid_t child, UniqueFd input_end, UniqueFd exit_end)
        : pid(child), input(std::move(input_end)), exit_fd(std::move(exit_end)) {}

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
        int status = 0;
        pid_t result = ::waitpid(pid, &status, WNOHANG);
        // ECHILD: the pid is no longer ours to wait for, so it must never be signalled either.
        if (result == pid || (result < 0 && errno == ECHILD)) {
            reaped = true;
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
        if (reaped) {
            return;
        }
        ::kill(pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        reaped = true;
    }

    pid_t pid;
    UniqueFd input;  // write end of the engine's standard input, until the stop procedure closes it
    UniqueFd exit_fd;  // readable once the engine has ended; absent where the kernel has no pidfds
    bool reaped = false;
};


struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

// A pipe whose ends are close-on-exec and never take the numbers 0 to 2, so that placing them on the
// child's standard streams cannot overwrite one another.
int make_pipe(Pipe& pipe) {
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return errno;
    }
    UniqueFd ends[2] = {UniqueFd(fds[0]), UniqueFd(fds[1])};
    for (UniqueFd& end : ends) {
        if (end.get() <= STDERR_FILENO) {
            UniqueFd moved(::fcntl(end.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
            if (!moved) {
                return errno;
            }
            end = std::move(moved);
        }
    }
    pipe.read_end = std::move(ends[0]);
    pipe.write_end = std::move(ends[1]);
    return 0;
}

// Owns a posix_spawn attribute or file-actions object for the time of one spawn.
template <class T, int (*Destroy)(T*)>
struct SpawnObject {
    T value{};
    bool ready = false;
    SpawnObject() = default;
    SpawnObject(const SpawnObject&) = delete;
    SpawnObject& operator=(const SpawnObject&) = delete;
    ~SpawnObject() {
        if (ready) {
            Destroy(&value);
        }
    }
};

// Starts the runtime on the script with exactly the three descriptors given as its standard streams
// and nothing else inherited. posix_spawn reports a failed exec (a runtime that is not a program)
// synchronously, through glibc's own close-on-exec channel.
int spawn_engine(const std::string& runtime, const std::string& script, const std::string& engine_folder,
                 int stdin_fd, int stdout_fd, int stderr_fd, pid_t& pid) {
    SpawnObject<posix_spawn_file_actions_t, posix_spawn_file_actions_destroy> actions;
    SpawnObject<posix_spawnattr_t, posix_spawnattr_destroy> attributes;
    if (int error = posix_spawn_file_actions_init(&actions.value); error != 0) {
        return error;
    }
    actions.ready = true;
    if (int error = posix_spawnattr_init(&attributes.value); error != 0) {
        return error;
    }
    attributes.ready = true;

    int error = posix_spawn_file_actions_adddup2(&actions.value, stdin_fd, STDIN_FILENO);
    if (error == 0) {
        error = posix_spawn_file_actions_adddup2(&actions.value, stdout_fd, STDOUT_FILENO);
    }
    if (error == 0) {
        error = posix_spawn_file_actions_adddup2(&actions.value, stderr_fd, STDERR_FILENO);
    }
    if (error == 0) {
        error = posix_spawn_file_actions_addclosefrom_np(&actions.value, STDERR_FILENO + 1);
    }
    if (error == 0) {
        error = posix_spawn_file_actions_addchdir_np(&actions.value, engine_folder.c_str());
    }
    // The shell ignores SIGPIPE and its threads may block signals; the engine gets neither.
    sigset_t shell_ignored;
    sigset_t no_signals;
    sigemptyset(&shell_ignored);
    sigaddset(&shell_ignored, SIGPIPE);
    sigemptyset(&no_signals);
    if (error == 0) {
        error = posix_spawnattr_setsigdefault(&attributes.value, &shell_ignored);
    }
    if (error == 0) {
        error = posix_spawnattr_setsigmask(&attributes.value, &no_signals);
    }
    if (error == 0) {
        error = posix_spawnattr_setflags(&attributes.value, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    if (error != 0) {
        return error;
    }

    std::string arguments[] = {runtime, script, engine_folder};
    char* argv[] = {arguments[0].data(), arguments[1].data(), arguments[2].data(), nullptr};
    return posix_spawn(&pid, runtime.c_str(), &actions.value, &attributes.value, argv, environ);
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
        error = spawn_engine(runtime, script, engine_folder, input.read_end.get(), output.write_end.get(), log.get(),
                             pid);
    }
    if (error != 0) {
        return Failure{messages::kCannotStartEngine + system_error_text(error)};
    }
    // Opened before anything could reap the child, so it names this engine and no later process.
    UniqueFd exit_fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    // The child has its own copies now.
    log.reset();
    input.read_end.reset();
    output.write_end.reset();

    // From here every way out stops the engine.
    Engine engine(std::make_unique<PosixEngineProcess>(pid, std::move(input.write_end), std::move(exit_fd)));
    auto [sender, receiver] = make_line_queue();
    try {
        std::thread([read_end = std::move(output.read_end), sender = std::move(sender)]() mutable {
            FdSource source(read_end.get());
            run_output_reader(source, std::move(sender));
        }).detach();
    } catch (const std::system_error& failure) {
        return Failure{messages::kCannotStartEngine + system_error_text(failure.code().value())};
    }
    return LaunchedEngine{std::move(engine), std::move(receiver)};
}

}  // namespace tessarine
