#include <windows.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <system_error>
#include <thread>
#include <vector>

#include "build_settings.h"
#include "engine_process.h"
#include "file_system.h"
#include "handle_streams.h"
#include "messages.h"
#include "paths.h"
#include "process_command_line.h"
#include "process_output_source.h"
#include "stop_procedure.h"
#include "system_error.h"
#include "wide_text.h"
#include "win32_handle.h"

namespace tessarine {

namespace {

struct Win32EngineProcess final : StoppableProcess {
    Win32EngineProcess(UniqueWin32Handle job_handle, UniqueWin32Handle process_handle,
                       UniqueWin32Handle thread_handle, UniqueWin32Handle input_end)
        : job(std::move(job_handle)),
          process(std::move(process_handle)),
          thread(std::move(thread_handle)),
          input(std::move(input_end)) {}

    void send_shutdown_and_close_input() override {
        if (input) {
            HandleSink sink(input.get());
            write_all(sink, kShutdownCommand);
            input.reset();
        }
    }

    bool has_ended() override {
        if (!ended) {
            ended = ::WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0;
            if (ended) {
                end_descendants();
            }
        }
        return ended;
    }

    bool can_wait_for_end() const override { return true; }

    // On the process handle itself, so the engine's end is noticed at once rather than at the next poll.
    bool wait_for_end(std::chrono::milliseconds limit) override {
        if (!ended) {
            const auto timeout = std::clamp<std::chrono::milliseconds::rep>(limit.count(), 0, 60'000);
            if (::WaitForSingleObject(process.get(), static_cast<DWORD>(timeout)) == WAIT_FAILED) {
                // Not expected for a process handle; rather than spin until the deadline, wait as the
                // polling would.
                ::Sleep(static_cast<DWORD>(std::min(limit, kStopPollInterval).count()));
            }
        }
        return has_ended();
    }

    void terminate_and_wait() override {
        if (ended) {
            return;
        }
        ::TerminateProcess(process.get(), 1);
        ::WaitForSingleObject(process.get(), INFINITE);
        end_descendants();
        ended = true;
    }

    // Whatever the engine started goes with it.
    void end_descendants() {
        if (job) {
            ::TerminateJobObject(job.get(), 1);
        }
    }

    // Closed last: with the job's last handle gone the system ends every process still in it, which is
    // also what happens to the engine's whole tree when the shell ends in any other way.
    UniqueWin32Handle job;
    UniqueWin32Handle process;
    UniqueWin32Handle thread;
    UniqueWin32Handle input;  // write end of the engine's standard input, until the stop procedure closes it
    bool ended = false;
};

Engine adopt_engine(UniqueWin32Handle job, PROCESS_INFORMATION started, UniqueWin32Handle input) {
    return Engine(std::make_unique<Win32EngineProcess>(std::move(job), UniqueWin32Handle(started.hProcess),
                                                       UniqueWin32Handle(started.hThread), std::move(input)));
}

// A job that ends all its processes when its last handle closes. Not inherited by the engine.
UniqueWin32Handle make_kill_on_close_job() {
    UniqueWin32Handle job(::CreateJobObjectW(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job && ::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                         sizeof limits) == FALSE) {
        job.reset();
    }
    return job;
}

// The pipes are made with no end inheritable; the end meant for the child is made inheritable on its
// own, so only that one can be handed over.
DWORD let_child_inherit(HANDLE child_end) {
    if (::SetHandleInformation(child_end, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) == FALSE) {
        return ::GetLastError();
    }
    return ERROR_SUCCESS;
}

// The engine's standard input.
DWORD make_input_pipe(PipeEnds& pipe) {
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (::CreatePipe(&read_end, &write_end, nullptr, 0) == FALSE) {
        return ::GetLastError();
    }
    pipe.read_end.reset(read_end);
    pipe.write_end.reset(write_end);
    return let_child_inherit(read_end);
}

// The engine's standard output: read overlapped, so that the reader can wait for the engine's exit too.
DWORD make_engine_output_pipe(PipeEnds& pipe) {
    const DWORD error = make_output_pipe(pipe);
    return error != ERROR_SUCCESS ? error : let_child_inherit(pipe.write_end.get());
}

// A handle on the engine process that the output reader owns, only to wait for its end. Without one
// the reader learns of the end from the output alone.
UniqueWin32Handle exit_watch_of(HANDLE process) {
    HANDLE watch = nullptr;
    if (::DuplicateHandle(::GetCurrentProcess(), process, ::GetCurrentProcess(), &watch, SYNCHRONIZE, FALSE,
                          0) == FALSE) {
        return UniqueWin32Handle();
    }
    return UniqueWin32Handle(watch);
}

// PROC_THREAD_ATTRIBUTE_JOB_LIST, from Windows 10 on; the headers declare it only for builds that need
// Windows 10, and this one runs on older systems too, which refuse it (then the fallback below is used).
constexpr DWORD_PTR kJobListAttribute = 0x0002000D;

// A process-thread attribute list naming the handles the child may inherit, and nothing else, and the
// job it is to be created in, if any.
class StartupAttributes {
  public:
    StartupAttributes(std::array<HANDLE, 3> handles, HANDLE job) : handles_(handles), job_(job) {}
    StartupAttributes(const StartupAttributes&) = delete;
    StartupAttributes& operator=(const StartupAttributes&) = delete;
    ~StartupAttributes() {
        if (initialised_) {
            ::DeleteProcThreadAttributeList(list());
        }
    }

    DWORD prepare() {
        const DWORD count = job_ != nullptr ? 2 : 1;
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, count, 0, &size);  // fails by design, reporting the size
        storage_.resize(size);
        if (::InitializeProcThreadAttributeList(list(), count, 0, &size) == FALSE) {
            return ::GetLastError();
        }
        initialised_ = true;
        if (::UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                        sizeof(HANDLE) * handles_.size(), nullptr, nullptr) == FALSE) {
            return ::GetLastError();
        }
        if (job_ != nullptr && ::UpdateProcThreadAttribute(list(), 0, kJobListAttribute, &job_, sizeof job_,
                                                           nullptr, nullptr) == FALSE) {
            return ::GetLastError();
        }
        return ERROR_SUCCESS;
    }

    [[nodiscard]] LPPROC_THREAD_ATTRIBUTE_LIST list() {
        return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    }

  private:
    std::array<HANDLE, 3> handles_;  // both must stay in place until the process has been created
    HANDLE job_;
    std::vector<unsigned char> storage_;
    bool initialised_ = false;
};

// Starts the runtime on the script, hidden, in the engine folder, with the environment unchanged and
// exactly the three given handles as its standard streams (and as all it inherits). Given a job, the
// process is created in it, so that there is no moment at which the shell's end would leave the engine
// outside (Windows 10 and later); `in_job` tells whether that was done. Otherwise, or where the system
// refuses the job at creation, the process is created suspended, for the caller to put it into a job
// before its first instruction runs.
DWORD spawn_engine(const std::string& runtime, const std::string& script, const std::string& engine_folder,
                   HANDLE stdin_handle, HANDLE stdout_handle, HANDLE stderr_handle, HANDLE job,
                   PROCESS_INFORMATION& started, bool& in_job) {
    const std::wstring program = to_wide(runtime);
    const std::wstring folder = to_wide(engine_folder);
    const std::array<std::wstring, 3> arguments = {program, to_wide(script), folder};
    DWORD error = ERROR_SUCCESS;
    for (HANDLE created_in : {job, static_cast<HANDLE>(nullptr)}) {
        if (created_in == nullptr && job == nullptr && error != ERROR_SUCCESS) {
            break;  // nothing different left to try
        }
        StartupAttributes attributes({stdin_handle, stdout_handle, stderr_handle}, created_in);
        error = attributes.prepare();
        if (error != ERROR_SUCCESS) {
            continue;
        }
        STARTUPINFOEXW startup{};
        startup.StartupInfo.cb = sizeof startup;
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = stdin_handle;
        startup.StartupInfo.hStdOutput = stdout_handle;
        startup.StartupInfo.hStdError = stderr_handle;
        startup.lpAttributeList = attributes.list();
        std::wstring command_line = build_command_line(arguments);  // CreateProcessW may write into it
        const DWORD flags =
            CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT | (created_in != nullptr ? 0 : CREATE_SUSPENDED);
        if (::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                             folder.c_str(), &startup.StartupInfo, &started) != FALSE) {
            in_job = created_in != nullptr;
            return ERROR_SUCCESS;
        }
        error = ::GetLastError();
        if (created_in == nullptr) {
            break;
        }
    }
    return error;
}

}  // namespace

Result<LaunchedEngine> launch_engine(const std::string& app_folder) {
    const std::string engine_folder = append_path(app_folder, app_paths::kEngineFolder);
    const std::string runtime = append_path(engine_folder, build_settings::kEngineRuntime);
    const std::string script = append_path(engine_folder, app_paths::kEntryScript);
    if (examine_path(runtime) != PathKind::regular_file || examine_path(script) != PathKind::regular_file) {
        return Failure{messages::kEngineMissing};
    }
    if (int error = create_folder_with_parents(append_path(engine_folder, app_paths::kStateFolder));
        error != 0) {
        return Failure{messages::kStateFolderNotWritable + system_error_text(error)};
    }

    // Appending only (no FILE_WRITE_DATA): every write of the engine lands at the end of the log, which
    // is never truncated. Opened inheritable, as the engine's standard error.
    const std::wstring log_path = to_wide(append_path(engine_folder, app_paths::kLogFile));
    SECURITY_ATTRIBUTES inheritable{
        .nLength = sizeof(SECURITY_ATTRIBUTES), .lpSecurityDescriptor = nullptr, .bInheritHandle = TRUE};
    UniqueWin32Handle log = adopt_file_handle(::CreateFileW(
        log_path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        &inheritable, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!log) {
        return Failure{system_error_text(last_system_error())};
    }

    // The job is an addition to the stop procedure, which does not depend on it: where the system
    // refuses one (a shell already in a job that forbids nesting), the engine runs without it.
    UniqueWin32Handle job = make_kill_on_close_job();

    PipeEnds input;
    PipeEnds output;
    PROCESS_INFORMATION started{};
    bool created_in_job = false;
    DWORD error = make_input_pipe(input);
    if (error == ERROR_SUCCESS) {
        error = make_engine_output_pipe(output);
    }
    if (error == ERROR_SUCCESS) {
        error = spawn_engine(runtime, script, engine_folder, input.read_end.get(), output.write_end.get(),
                             log.get(), job.get(), started, created_in_job);
    }
    if (error != ERROR_SUCCESS) {
        return Failure{messages::kCannotStartEngine + system_error_text(static_cast<int>(error))};
    }
    // The child has its own copies now; the output pipe ends when the engine's copy closes.
    log.reset();
    input.read_end.reset();
    output.write_end.reset();

    if (!created_in_job) {
        if (job && ::AssignProcessToJobObject(job.get(), started.hProcess) == FALSE) {
            job.reset();
        }
        ::ResumeThread(started.hThread);
    }

    UniqueWin32Handle reader_exit_watch = exit_watch_of(started.hProcess);

    // From here every way out stops the engine.
    Engine engine = adopt_engine(std::move(job), started, std::move(input.write_end));
    auto [sender, receiver] = make_line_queue();
    try {
        std::thread([source = ProcessOutputSource(std::move(output.read_end), std::move(reader_exit_watch)),
                     sender = std::move(sender)]() mutable {
            run_output_reader(source, std::move(sender));
        }).detach();
    } catch (const std::system_error& failure) {
        // std::thread reports the C library's error numbers, not system error codes.
        return Failure{messages::kCannotStartEngine + failure.code().message()};
    }
    return LaunchedEngine{std::move(engine), std::move(receiver)};
}

}  // namespace tessarine
