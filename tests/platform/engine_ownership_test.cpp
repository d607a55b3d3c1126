// Who stops the engine, and when: the Engine record stops the process it owns exactly once, and the
// engine slot marks the stop as the shell's own before the engine is told to stop.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine_process.h"
#include "engine_slot.h"

namespace tessarine {
namespace {

// A process that has ended by the time it is asked, recording what the stop procedure did to it.
class RecordingProcess final : public StoppableProcess {
public:
    RecordingProcess(std::string name, std::vector<std::string>& log, ShutdownFlag flag = nullptr)
        : name_(std::move(name)), log_(log), flag_(std::move(flag)) {}

    void send_shutdown_and_close_input() override {
        std::string entry = name_ + ": shutdown";
        if (flag_) {
            entry += flag_->load() ? " (flag set)" : " (flag clear)";
        }
        log_.push_back(entry);
    }
    bool has_ended() override { return true; }
    void terminate_and_wait() override { log_.push_back(name_ + ": terminated"); }

private:
    std::string name_;
    std::vector<std::string>& log_;
    ShutdownFlag flag_;
};

TEST(EngineOwnership, ReleasingAnEngineStopsItOnce) {
    std::vector<std::string> log;
    {
        Engine engine(std::make_unique<RecordingProcess>("a", log));
        Engine moved(std::move(engine));
        EXPECT_TRUE(log.empty()) << "moving hands the engine on without stopping it";
    }
    EXPECT_EQ(log, (std::vector<std::string>{"a: shutdown"}));
}

TEST(EngineOwnership, AssigningOverAnEngineStopsTheOldOne) {
    std::vector<std::string> log;
    Engine kept(std::make_unique<RecordingProcess>("old", log));
    kept = Engine(std::make_unique<RecordingProcess>("new", log));
    EXPECT_EQ(log, (std::vector<std::string>{"old: shutdown"}));
    log.clear();
    { Engine last(std::move(kept)); }
    EXPECT_EQ(log, (std::vector<std::string>{"new: shutdown"}));
}

TEST(EngineSlot, TheShutdownFlagIsSetBeforeTheEngineHearsOfIt) {
    std::vector<std::string> log;
    ShutdownFlag flag = make_shutdown_flag();
    EngineSlot slot;
    slot.engine.emplace(std::make_unique<RecordingProcess>("engine", log, flag));

    stop_engine_in_slot(slot, flag);

    EXPECT_EQ(log, (std::vector<std::string>{"engine: shutdown (flag set)"}));
    EXPECT_FALSE(slot.engine.has_value());
    EXPECT_TRUE(flag->load());
}

TEST(EngineSlot, AnEmptySlotOnlySetsTheFlag) {
    ShutdownFlag flag = make_shutdown_flag();
    EngineSlot slot;
    stop_engine_in_slot(slot, flag);
    stop_engine_in_slot(slot, flag);  // the exit handler after the window-failure path
    EXPECT_TRUE(flag->load());
    EXPECT_FALSE(slot.engine.has_value());
}

}  // namespace
}  // namespace tessarine
