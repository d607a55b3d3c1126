#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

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

extern char** environ;  // NOLINT(readability-redundant-declaration): not declared by every libc header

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
        ::kill(guard, SIGCONT);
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
        } else {
            // A guard that something stopped would keep the tree, and this wait, for ever. Still
            // unreaped, its pid names nobody else.
            ::kill(guard, SIGCONT);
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

// A close-on-exec sequenced-packet socket pair (one report a datagram, a pidfd beside it), its ends
// above the standard streams.
int make_report_channel(Pipe& channel) {
    int fds[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
        return errno;
    }
    channel.read_end.reset(fds[0]);
    channel.write_end.reset(fds[1]);
    int error = move_above_standard_streams(channel.read_end);
    return error != 0 ? error : move_above_standard_streams(channel.write_end);
}

struct StartedGuard {
    pid_t pid = -1;
    TreeBoundary boundary = TreeBoundary::guard_only;
    UniqueFd lifeline;
    UniqueFd engine_exit;  // pidfd of the engine itself, where the kernel makes one
};

// The span of memory the kernel shows as this process's command line: its arguments and, right
// after them, its environment (fields 48 to 51 of /proc/self/stat, Linux 3.5 and later). Empty where
// they are not one span.
struct CommandLineArea {
    char* start = nullptr;
    std::size_t size = 0;
};

CommandLineArea command_line_area() {
    std::ifstream stat("/proc/self/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return {};
    }
    const std::size_t name_end = line.rfind(')');
    if (name_end == std::string::npos) {
        return {};
    }
    std::istringstream fields(line.substr(name_end + 2));  // from field 3, the state
    std::vector<unsigned long long> values;
    std::string field;
    while (fields >> field) {
        values.push_back(std::strtoull(field.c_str(), nullptr, 10));
    }
    constexpr std::size_t kArgStart = 48 - 3;
    if (values.size() < kArgStart + 4) {
        return {};
    }
    const auto arg_start = values[kArgStart];
    const auto arg_end = values[kArgStart + 1];
    const auto env_start = values[kArgStart + 2];
    const auto env_end = values[kArgStart + 3];
    if (arg_start == 0 || arg_end < arg_start || env_start != arg_end || env_end < env_start) {
        return {};
    }
    return {reinterpret_cast<char*>(static_cast<std::uintptr_t>(arg_start)),  // NOLINT: the kernel's address
            static_cast<std::size_t>(env_end - arg_start)};
}

// Creates the guard as the first process of a PID namespace of its own where the system allows one:
// directly with the privilege for it, else inside a user namespace of its own (unprivileged, where the
// kernel allows that); else a plain fork. A raw clone, the only way to make a namespace for a child
// without unsharing the shell's own; the child runs nothing but async-signal-safe calls.
pid_t create_guard(EngineGuardPlan& plan, const std::string& uid_map, const std::string& gid_map) {
    struct Attempt {
        unsigned long flags;
        bool user_namespace;
    };
    for (const Attempt attempt : {Attempt{CLONE_NEWPID, false}, Attempt{CLONE_NEWPID | CLONE_NEWUSER, true}}) {
        plan.boundary = TreeBoundary::pid_namespace;
        plan.uid_map = attempt.user_namespace ? uid_map.c_str() : nullptr;
        plan.gid_map = attempt.user_namespace ? gid_map.c_str() : nullptr;
        const long pid = ::syscall(SYS_clone, attempt.flags | SIGCHLD, nullptr, nullptr, nullptr, nullptr);
        if (pid == 0) {
            run_engine_guard(plan);
        }
        if (pid > 0) {
            return static_cast<pid_t>(pid);
        }
        // Refused by policy, by a limit or by the kernel's configuration: the next way.
        if (errno != EPERM && errno != EINVAL && errno != ENOSPC && errno != EUSERS && errno != ENOSYS) {
            return -1;
        }
    }
    plan.boundary = TreeBoundary::guard_only;
    plan.uid_map = nullptr;
    plan.gid_map = nullptr;
    const pid_t pid = ::fork();
    if (pid == 0) {
        run_engine_guard(plan);
    }
    return pid;
}

// One report from the guard, and the pidfd that came with it, if any.
ssize_t receive_report(int channel, GuardReport& message, UniqueFd& attached) {
    iovec part{.iov_base = &message, .iov_len = sizeof message};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    const ssize_t got = ::recvmsg(channel, &header, MSG_CMSG_CLOEXEC);
    for (cmsghdr* item = got > 0 ? CMSG_FIRSTHDR(&header) : nullptr; item != nullptr;
         item = CMSG_NXTHDR(&header, item)) {
        if (item->cmsg_level == SOL_SOCKET && item->cmsg_type == SCM_RIGHTS &&
            item->cmsg_len == CMSG_LEN(sizeof(int))) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(item), sizeof fd);
            attached.reset(fd);
        }
    }
    return got;
}

// Forks the guard, which starts the runtime on the script with exactly the three descriptors given
// as its standard streams and nothing else inherited. posix_spawn cannot make a subreaper or ask for
// a parent-death signal, so this is fork and exec; a close-on-exec pipe brings the engine's pid and
// any failure before or at the exec back synchronously, and its closing tells that the exec (and with
// it the process group and the death signal) is in place.
int spawn_engine(const std::string& runtime, const std::string& script, const std::string& engine_folder,
                 const std::string& app_folder, const int streams[3], StartedGuard& started) {
    Pipe report;
    Pipe lifeline;
    if (int error = make_report_channel(report); error != 0) {
        return error;
    }
    if (int error = make_pipe(lifeline); error != 0) {
        return error;
    }
    std::string arguments[] = {runtime, script, engine_folder};
    char* argv[] = {arguments[0].data(), arguments[1].data(), arguments[2].data(), nullptr};
    // The guard writes its name over the memory of the shell's own environment: the engine gets a copy.
    std::vector<std::string> variables;
    for (char** variable = environ; variable != nullptr && *variable != nullptr; ++variable) {
        variables.emplace_back(*variable);
    }
    std::vector<char*> environment;
    for (std::string& variable : variables) {
        environment.push_back(variable.data());
    }
    environment.push_back(nullptr);
    const CommandLineArea area = command_line_area();
    const std::string title = append_path(app_folder, kGuardName);
    const std::string uid_map = std::to_string(::geteuid()) + " " + std::to_string(::geteuid()) + " 1\n";
    const std::string gid_map = std::to_string(::getegid()) + " " + std::to_string(::getegid()) + " 1\n";
    EngineGuardPlan plan{.runtime = runtime.c_str(),
                         .argv = argv,
                         .engine_folder = engine_folder.c_str(),
                         .streams = streams,
                         .report = report.write_end.get(),
                         .lifeline = lifeline.read_end.get(),
                         .shell = ::getpid(),
                         .boundary = TreeBoundary::guard_only,
                         .environment = environment.data(),
                         .uid_map = nullptr,
                         .gid_map = nullptr,
                         .command_line_area = area.start,
                         .command_line_size = area.size,
                         .title = title.c_str()};

    const pid_t guard = create_guard(plan, uid_map, gid_map);
    if (guard < 0) {
        return errno;
    }
    report.write_end.reset();
    lifeline.read_end.reset();
    pid_t engine = -1;
    int child_error = 0;
    GuardReport message{};
    UniqueFd engine_pidfd;
    ssize_t got = 0;
    while ((got = receive_report(report.read_end.get(), message, engine_pidfd)) != 0) {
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
    // the pid still names the engine (outside a namespace; inside one only the pidfd does).
    if (!engine_pidfd && plan.boundary == TreeBoundary::guard_only) {
        engine_pidfd.reset(static_cast<int>(::syscall(SYS_pidfd_open, engine, 0)));
    }
    started.engine_exit = std::move(engine_pidfd);
    started.boundary = plan.boundary;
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
    // A state folder that exists but takes no file (read-only, or on a read-only file system) is as
    // unwritable as one that cannot be made: the log would fail next with nothing to say where.
    const std::string state_folder = append_path(engine_folder, app_paths::kStateFolder);
    if (int error = create_folder_with_parents(state_folder); error != 0) {
        return Failure{messages::kStateFolderNotWritable + system_error_text(error)};
    }
    if (::access(state_folder.c_str(), W_OK) != 0) {
        return Failure{messages::kStateFolderNotWritable + system_error_text(errno)};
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
        error = spawn_engine(runtime, script, engine_folder, app_folder, streams, guard);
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
        // Outside a namespace, what the engine started comes to the shell should the guard be killed.
        if (guard.boundary == TreeBoundary::guard_only) {
            ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
        }
        std::thread([source = ProcessOutputSource(std::move(output.read_end), std::move(reader_exit_fd),
                                                  std::move(guard.engine_exit),
                                                  guard.boundary == TreeBoundary::guard_only),
                     sender = std::move(sender)]() mutable { run_output_reader(source, std::move(sender)); })
            .detach();
    } catch (const std::system_error& failure) {
        return Failure{messages::kCannotStartEngine + system_error_text(failure.code().value())};
    }
    return LaunchedEngine{std::move(engine), std::move(receiver)};
}

}  // namespace tessarine
