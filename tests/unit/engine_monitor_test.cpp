#include "engine_monitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessarine {
namespace {

const std::string kStopEvent = R"({"event":"stopped"})";
const std::string kUnexpectedStop =
    "The analysis engine stopped unexpectedly. Reopen Tessarine. Details are in engine/state/desktop.log; the last "
    "saved analysis is retained.";

// The application as the monitor sees it; records every call in order. The monitor calls it from its own
// thread, so the record is guarded.
class RecordingHost {
public:
    MonitorHost host() {
        return MonitorHost{
            .show_error_dialog = [this](const std::string& message) { record("dialog: " + message); },
            .request_exit = [this](int status) { record("exit " + std::to_string(status)); },
            .hold_exit_status = [this](int status) { record("hold " + std::to_string(status)); },
        };
    }
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    void record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }

    std::mutex mutex_;
    std::vector<std::string> calls_;
};

// The monitor runs on its own thread, as in the program, while the test sends it the engine's lines.
class EngineMonitor : public ::testing::Test {
protected:
    void start() {
        auto [sender, receiver] = make_line_queue();
        sender_ = std::move(sender);
        monitor_ = std::thread(
            [this, lines = std::move(receiver)]() mutable { run_engine_monitor(std::move(lines), flag_, host_); });
    }
    void send(const std::string& line) { ASSERT_TRUE(sender_.send(line)); }
    // The engine's output ends; waits for the monitor to finish.
    void close_output() {
        { LineSender gone = std::move(sender_); }
        monitor_.join();
    }
    void TearDown() override {
        if (monitor_.joinable()) {
            close_output();
        }
    }

    ShutdownFlag flag_ = make_shutdown_flag();
    RecordingHost recorder_;
    MonitorHost host_ = recorder_.host();
    LineSender sender_;
    std::thread monitor_;
};

TEST_F(EngineMonitor, ReactsToTheEndOfTheOutput) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        bool shutting_down;
        std::vector<std::string> calls;
    };
    const std::vector<std::string> unexpected = {"hold 1", "dialog: " + kUnexpectedStop, "exit 1"};
    const Case cases[] = {
        {"no output at all", {}, false, unexpected},
        {"output without a stop event", {"listening", "", "{\"event\":\"saved\"}"}, false, unexpected},
        {"stop event with the wrong case", {R"({"event":"Stopped"})"}, false, unexpected},
        {"stop event alone", {kStopEvent}, false, {"exit 0"}},
        {"stop event after other lines", {"saving", kStopEvent}, false, {"exit 0"}},
        {"lines after the stop event", {kStopEvent, "bye", "{\"event\":\"error\"}"}, false, {"exit 0"}},
        {"several stop events", {kStopEvent, "x", kStopEvent, kStopEvent}, false, {"exit 0"}},
        {"shell is shutting down, no stop event", {"listening"}, true, {}},
        {"shell is shutting down, stop event", {kStopEvent}, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        flag_ = make_shutdown_flag();
        flag_->store(c.shutting_down);
        RecordingHost recorder;
        host_ = recorder.host();
        start();
        for (const std::string& line : c.lines) {
            send(line);
        }
        close_output();
        EXPECT_EQ(recorder.calls(), c.calls);
    }
}

TEST_F(EngineMonitor, ReadsTheShutdownFlagOnlyOnceTheOutputHasEnded) {
    // Here the monitor runs on the test thread and the engine's side on another, so that the flag can
    // be set while the monitor is certainly running: the shell starts ending the engine after the stop
    // event was queued but before the output ended. Nothing is decided on the stop event alone.
    auto [sender, receiver] = make_line_queue();
    std::atomic<bool> monitor_entered{false};
    std::thread engine_side([this, &monitor_entered, output = std::move(sender)]() mutable {
        (void)output.send("listening");
        (void)output.send(kStopEvent);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!monitor_entered.load() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // well inside the monitor by now
        flag_->store(true);
    });  // the output ends when the thread lets go of the sender
    monitor_entered = true;
    run_engine_monitor(std::move(receiver), flag_, host_);
    engine_side.join();
    EXPECT_EQ(recorder_.calls(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tessarine
