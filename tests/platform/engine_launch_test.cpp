#include "engine_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "instance_lock.h"
#include "stop_procedure.h"
#include "ordinary_user.h"
#include "temp_folder.h"

namespace tessarine {
namespace {

using namespace std::chrono_literals;
using testing::make_folder;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

const std::string kEngineMissing =
    "The bundled engine is missing. Extract the complete ZIP archive of Tessarine, then open Tessarine.";

// Every launch starts a real process and a reader thread, and every test checks that the process is
// gone, and reaped, once the Engine has been released.
class EngineLaunch : public ::testing::Test {
protected:
    void SetUp() override { prepare(app_, "report"); }

    // An app folder whose engine runtime is the fake engine, told what to do by its entry script.
    static void prepare(const std::string& app, const std::string& mode) {
        make_folder(app + "/engine/runtime");
        ASSERT_EQ(::symlink(TESSARINE_FAKE_ENGINE, (app + "/engine/runtime/node").c_str()), 0);
        write_file(app + "/engine/desktop.cjs", mode + "\n");
    }
    void set_mode(const std::string& mode) { write_file(engine_ + "/desktop.cjs", mode + "\n"); }

    // The next line of the engine's output; nothing once the output has ended.
    static std::optional<std::string> next_line(LineReceiver& lines) {
        LineReceiver::Received got = lines.receive_until(std::chrono::steady_clock::now() + 20s);
        if (got.status == LineReceiver::Status::timed_out) {
            ADD_FAILURE() << "no output from the engine for 20 s";
            return std::nullopt;
        }
        if (got.status == LineReceiver::Status::closed) {
            return std::nullopt;
        }
        return std::move(got.line);
    }

    // Every fake engine starts by printing its process id.
    static pid_t read_pid(LineReceiver& lines) {
        std::optional<std::string> line = next_line(lines);
        if (!line || !line->starts_with("pid=")) {
            ADD_FAILURE() << "expected the engine's pid, got " << line.value_or("the end of its output");
            return -1;
        }
        return static_cast<pid_t>(std::stol(line->substr(4)));
    }

    // Releases the engine, which runs the stop procedure; returns how long that took.
    static std::chrono::steady_clock::duration release(Engine engine) {
        auto start = std::chrono::steady_clock::now();
        { Engine released = std::move(engine); }
        return std::chrono::steady_clock::now() - start;
    }

    // Reaped, not a zombie, and not running.
    static void expect_gone(pid_t pid) {
        ASSERT_GT(pid, 0);
        errno = 0;
        EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
        errno = 0;
        EXPECT_EQ(::kill(pid, 0), -1);
        EXPECT_EQ(errno, ESRCH);
    }

    // A process that is not ours to reap: ended once it no longer runs (a zombie waits for its new
    // parent, which may be slow to reap it).
    static bool has_stopped_running(pid_t pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string fields;
        if (!std::getline(stat, fields)) {
            return true;
        }
        std::size_t name_end = fields.rfind(')');
        return name_end != std::string::npos && name_end + 2 < fields.size() && fields[name_end + 2] == 'Z';
    }

    static void expect_stops_running(pid_t pid) {
        ASSERT_GT(pid, 0);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!has_stopped_running(pid) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        if (!has_stopped_running(pid)) {
            ADD_FAILURE() << "process " << pid << " still runs";
            ::kill(pid, SIGKILL);
        }
    }

    static pid_t read_child_pid(LineReceiver& lines) {
        std::optional<std::string> line = next_line(lines);
        if (!line || !line->starts_with("child=")) {
            ADD_FAILURE() << "expected the child's pid, got " << line.value_or("the end of its output");
            return -1;
        }
        return static_cast<pid_t>(std::stol(line->substr(6)));
    }

    static std::size_t open_descriptor_count() {
        std::error_code error;
        auto entries = std::filesystem::directory_iterator("/proc/self/fd", error);
        EXPECT_FALSE(error) << error.message();
        // The iterator's own descriptor is among them, the same way every time.
        return static_cast<std::size_t>(std::distance(begin(entries), end(entries)));
    }

    static void expect_no_child_process() {
        errno = 0;
        EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
    }

    TempFolder temp_;
    const std::string app_ = temp_ / "app folder with spaces";
    const std::string engine_ = app_ + "/engine";
};

TEST_F(EngineLaunch, EngineStartsWithExactlyWhatItIsGiven) {
    // Things the engine must not inherit from the shell: the instance lock, any other open descriptor,
    // blocked signals, and the ignored SIGPIPE (launching makes the shell ignore it).
    Result<InstanceLock> lock = acquire_instance_lock(app_);
    ASSERT_TRUE(lock.ok()) << lock.message();
    int stray_fd = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
    ASSERT_GE(stray_fd, 3);
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigset_t before;
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr1, &before), 0);
    ASSERT_EQ(::setenv("TESSARINE_TEST_PROBE", "passed through", 1), 0);

    Result<LaunchedEngine> launched = launch_engine(app_);

    ::unsetenv("TESSARINE_TEST_PROBE");
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::close(stray_fd);
    ASSERT_TRUE(launched.ok()) << launched.message();
    auto& [engine, lines] = launched.value();

    pid_t pid = read_pid(lines);
    std::map<std::string, std::string> report;
    for (std::optional<std::string> line = next_line(lines); line && *line != "end"; line = next_line(lines)) {
        std::size_t eq = line->find('=');
        ASSERT_NE(eq, std::string::npos) << *line;
        report[line->substr(0, eq)] = line->substr(eq + 1);
    }
    const std::string real_engine_folder = std::filesystem::canonical(engine_).string();
    const std::map<std::string, std::string> expected = {
        {"argc", "3"},
        {"arg1", engine_ + "/desktop.cjs"},
        {"arg2", engine_},
        {"cwd", real_engine_folder},
        {"fds", "0,1,2"},
        {"sigpipe", "default"},
        {"blocked", "none"},
        {"probe", "passed through"},
    };
    EXPECT_EQ(report, expected);

    release(std::move(engine));
    expect_gone(pid);
    EXPECT_EQ(next_line(lines), std::nullopt);
}

TEST_F(EngineLaunch, OutputArrivesLineByLine) {
    set_mode("lines");
    Result<LaunchedEngine> launched = launch_engine(app_);
    ASSERT_TRUE(launched.ok()) << launched.message();
    auto& [engine, lines] = launched.value();

    pid_t pid = read_pid(lines);
    std::vector<std::string> output;
    for (std::optional<std::string> line = next_line(lines); line; line = next_line(lines)) {
        output.push_back(*line);
    }
    EXPECT_EQ(output, (std::vector<std::string>{"first", "second", "", "third\r", "last without newline"}));

    release(std::move(engine));
    expect_gone(pid);
}

TEST_F(EngineLaunch, EngineThatHasEndedIsReapedWithoutForce) {
    set_mode("lines");
    Result<LaunchedEngine> launched = launch_engine(app_);
    ASSERT_TRUE(launched.ok()) << launched.message();
    auto& [engine, lines] = launched.value();
    pid_t pid = read_pid(lines);
    while (next_line(lines)) {
    }
    // The output has ended; wait until the process has too.
    expect_stops_running(pid);

    // Forcing would come only after the whole grace period of polling.
    EXPECT_LT(release(std::move(engine)), kStopGracePeriod);
    expect_gone(pid);
}

TEST_F(EngineLaunch, ShutdownCommandEndsACooperativeEngine) {
    set_mode("record");
    Result<LaunchedEngine> launched = launch_engine(app_);
    ASSERT_TRUE(launched.ok()) << launched.message();
    auto& [engine, lines] = launched.value();
    pid_t pid = read_pid(lines);
    ASSERT_EQ(next_line(lines), "recording");

    EXPECT_LT(release(std::move(engine)), kStopGracePeriod);
    expect_gone(pid);
    // The engine writes what it received only once its input has ended.
    EXPECT_EQ(read_file(engine_ + "/received"), "shutdown\n");
    EXPECT_EQ(next_line(lines), std::nullopt);
}

TEST_F(EngineLaunch, EngineIgnoringTheShutdownCommandIsKilled) {
    set_mode("ignore");
    Result<LaunchedEngine> launched = launch_engine(app_);
    ASSERT_TRUE(launched.ok()) << launched.message();
    auto& [engine, lines] = launched.value();
    pid_t pid = read_pid(lines);
    ASSERT_EQ(next_line(lines), "ignoring");

    // Released on another thread: should the engine survive, the test reports it and ends it itself
    // instead of waiting forever.
    std::atomic<bool> released{false};
    std::thread stopper([&] {
        release(std::move(engine));
        released = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + kStopGracePeriod + 20s;
    while (!released.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    if (!released.load()) {
        ADD_FAILURE() << "the engine was still running 20 s after the grace period";
        ::kill(pid, SIGKILL);
    }
    stopper.join();
    expect_gone(pid);
    EXPECT_EQ(next_line(lines), std::nullopt);
}

// Guards against a monitor that waits for the end of the output only: the engine's child still holds
// it, so that end never comes while the engine itself is long gone.
TEST_F(EngineLaunch, OutputEndsWithTheEngineEvenWhileItsChildHoldsIt) {
    set_mode("child exit");
    Result<LaunchedEngine> launched = launch_engine(app_);
    ASSERT_TRUE(launched.ok()) << launched.message();
    auto& [engine, lines] = launched.value();
    pid_t pid = read_pid(lines);
    pid_t child = read_child_pid(lines);
    EXPECT_EQ(next_line(lines), "exiting");  // written just before the exit, still delivered
    EXPECT_EQ(next_line(lines), std::nullopt);

    EXPECT_LT(release(std::move(engine)), kStopGracePeriod);
    expect_gone(pid);
    expect_stops_running(child);
}

// Guards against a forced end that reaches the engine but not what it started.
TEST_F(EngineLaunch, ForcedEndReachesWhatTheEngineStarted) {
    set_mode("child ignore");
    Result<LaunchedEngine> launched = launch_engine(app_);
    ASSERT_TRUE(launched.ok()) << launched.message();
    auto& [engine, lines] = launched.value();
    pid_t pid = read_pid(lines);
    pid_t child = read_child_pid(lines);
    ASSERT_EQ(next_line(lines), "ignoring");
    EXPECT_EQ(::getpgid(pid), pid) << "the engine leads its own process group";

    release(std::move(engine));
    expect_gone(pid);
    expect_stops_running(child);
    EXPECT_EQ(next_line(lines), std::nullopt);
}

// Guards against ending only the engine's process group: a descendant that moved to a group or
// session of its own (and, after a double fork, is no longer even the engine's descendant by parent)
// outlived the shell in every way out.
TEST_F(EngineLaunch, EveryWayOutEndsDescendantsThatLeftTheGroup) {
    // How the descendant leaves x how the engine ends: by itself, or by force after ignoring the
    // shutdown command.
    for (const char* how : {"setsid", "setpgid", "daemon"}) {
        for (const char* then : {"exit", "ignore"}) {
            SCOPED_TRACE(std::string(how) + ", then " + then);
            set_mode(std::string("leave ") + how + " " + then);
            Result<LaunchedEngine> launched = launch_engine(app_);
            ASSERT_TRUE(launched.ok()) << launched.message();
            auto& [engine, lines] = launched.value();
            pid_t pid = read_pid(lines);
            pid_t descendant = read_child_pid(lines);
            ASSERT_GT(descendant, 0);
            EXPECT_NE(::getpgid(descendant), pid) << "the descendant left the engine's group";
            if (std::string(then) == "exit") {
                EXPECT_EQ(next_line(lines), "exiting");
                EXPECT_EQ(next_line(lines), std::nullopt);
                // The end of the output is what the monitor reports an unexpected stop on: by then
                // nothing the engine started may be left.
                EXPECT_TRUE(has_stopped_running(descendant)) << "descendant " << descendant << " still runs";
            } else {
                ASSERT_EQ(next_line(lines), "ignoring");
            }
            release(std::move(engine));
            expect_gone(pid);
            expect_stops_running(descendant);
        }
    }
}

TEST_F(EngineLaunch, LaunchesLeaveNoDescriptorBehind) {
    const std::size_t before = open_descriptor_count();

    set_mode("record");
    {
        Result<LaunchedEngine> launched = launch_engine(app_);
        ASSERT_TRUE(launched.ok()) << launched.message();
        auto& [engine, lines] = launched.value();
        pid_t pid = read_pid(lines);
        EXPECT_EQ(next_line(lines), "recording");
        release(std::move(engine));
        expect_gone(pid);
        EXPECT_EQ(next_line(lines), std::nullopt);
    }
    const std::string broken_app = temp_ / "broken";
    prepare(broken_app, "report");
    std::filesystem::remove(broken_app + "/engine/runtime/node");
    write_file(broken_app + "/engine/runtime/node", "not a program\n");
    ::chmod((broken_app + "/engine/runtime/node").c_str(), 0755);
    EXPECT_FALSE(launch_engine(broken_app).ok());

    // The reader thread closes its end of the output pipe just after it has closed the queue.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (open_descriptor_count() != before && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(open_descriptor_count(), before);
}

TEST_F(EngineLaunch, StandardErrorIsAppendedToTheLog) {
    const std::string log = engine_ + "/state/desktop.log";
    for (const char* run : {"first run", "second run"}) {
        SCOPED_TRACE(run);
        set_mode(std::string("stderr ") + run);
        Result<LaunchedEngine> launched = launch_engine(app_);
        ASSERT_TRUE(launched.ok()) << launched.message();
        auto& [engine, lines] = launched.value();
        pid_t pid = read_pid(lines);
        release(std::move(engine));
        expect_gone(pid);
    }
    EXPECT_EQ(read_file(log), "first run\nsecond run\n");
}

TEST_F(EngineLaunch, IncompleteEngineFolderIsReported) {
    struct Case {
        const char* name;
        void (*damage)(const std::string& engine);
    };
    const Case cases[] = {
        {"no engine folder", [](const std::string& engine) { std::filesystem::remove_all(engine); }},
        {"no runtime", [](const std::string& engine) { std::filesystem::remove(engine + "/runtime/node"); }},
        {"runtime is a folder",
         [](const std::string& engine) {
             std::filesystem::remove(engine + "/runtime/node");
             std::filesystem::create_directory(engine + "/runtime/node");
         }},
        {"runtime is a dangling link",
         [](const std::string& engine) {
             std::filesystem::remove(engine + "/runtime/node");
             std::filesystem::create_symlink(engine + "/runtime/gone", engine + "/runtime/node");
         }},
        {"no entry script", [](const std::string& engine) { std::filesystem::remove(engine + "/desktop.cjs"); }},
        {"entry script is a folder",
         [](const std::string& engine) {
             std::filesystem::remove(engine + "/desktop.cjs");
             std::filesystem::create_directory(engine + "/desktop.cjs");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string app = temp_ / c.name;
        prepare(app, "report");
        c.damage(app + "/engine");

        Result<LaunchedEngine> launched = launch_engine(app);
        ASSERT_FALSE(launched.ok());
        EXPECT_EQ(launched.message(), kEngineMissing);
        EXPECT_FALSE(std::filesystem::exists(app + "/engine/state"));  // nothing was made
    }
    expect_no_child_process();
}

TEST_F(EngineLaunch, FailuresBeforeTheStartLeaveNoProcess) {
    struct Case {
        const char* name;
        void (*damage)(const std::string& engine);
        std::string message;
    };
    const Case cases[] = {
        {"state folder blocked by a file",
         [](const std::string& engine) { testing::write_file(engine + "/state", "not a folder"); },
         "Use a writable folder for Tessarine: File exists (os error 17)"},
        {"runtime that is no program",
         [](const std::string& engine) {
             std::filesystem::remove(engine + "/runtime/node");
             testing::write_file(engine + "/runtime/node", "this is text, not a program\n");
             ::chmod((engine + "/runtime/node").c_str(), 0755);
         },
         "Cannot start the analysis engine: Exec format error (os error 8)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string app = temp_ / c.name;
        prepare(app, "report");
        c.damage(app + "/engine");

        Result<LaunchedEngine> launched = launch_engine(app);
        ASSERT_FALSE(launched.ok());
        EXPECT_EQ(launched.message(), c.message);
        expect_no_child_process();
    }
}

// Guards against a read-only state folder reported as the bare system error of the log's open.
TEST_F(EngineLaunch, ReadOnlyStateFolderIsReportedAsNotWritable) {
    make_folder(engine_ + "/state");
    ASSERT_EQ(::chmod((engine_ + "/state").c_str(), 0555), 0);
    // Permissions do not bind the superuser: then an ordinary user tries.
    std::filesystem::permissions(temp_.path(), std::filesystem::perms::all, std::filesystem::perm_options::add);
    const std::string message = testing::as_ordinary_user([this] {
        Result<LaunchedEngine> launched = launch_engine(app_);
        return launched.ok() ? std::string("launched") : launched.message();
    });
    EXPECT_EQ(message, "Use a writable folder for Tessarine: Permission denied (os error 13)");
    expect_no_child_process();
}

TEST_F(EngineLaunch, LogThatCannotBeOpenedIsReported) {
    make_folder(engine_ + "/state/desktop.log");
    Result<LaunchedEngine> launched = launch_engine(app_);
    ASSERT_FALSE(launched.ok());
    EXPECT_NE(launched.message().find("Is a directory (os error 21)"), std::string::npos) << launched.message();
    expect_no_child_process();
}

}  // namespace
}  // namespace tessarine
