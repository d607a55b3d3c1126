#include "stop_procedure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace tessarine {
namespace {

using namespace std::chrono_literals;

// A pipe end that answers writes as scripted and keeps what it accepted. Once the script is used up,
// every write is refused.
class ScriptedSink final : public ByteSink {
public:
    struct Step {
        Status status;
        std::size_t accept;  // for Status::written: at most this many bytes
    };

    explicit ScriptedSink(std::vector<Step> steps) : steps_(std::move(steps)) {}

    WriteResult write(std::span<const char> bytes) override {
        if (calls_ == steps_.size()) {
            ++calls_;
            return {Status::failed, 0};
        }
        const Step& step = steps_[calls_++];
        if (step.status != Status::written) {
            return {step.status, 0};
        }
        std::size_t size = std::min(step.accept, bytes.size());
        accepted_.append(bytes.data(), size);
        return {Status::written, size};
    }

    [[nodiscard]] const std::string& accepted() const { return accepted_; }
    [[nodiscard]] std::size_t calls() const { return calls_; }

private:
    std::vector<Step> steps_;
    std::size_t calls_ = 0;
    std::string accepted_;
};

constexpr std::size_t kAll = 1000;
ScriptedSink::Step written(std::size_t accept) { return {ByteSink::Status::written, accept}; }
ScriptedSink::Step interrupted() { return {ByteSink::Status::interrupted, 0}; }
ScriptedSink::Step failed() { return {ByteSink::Status::failed, 0}; }

TEST(WriteAll, ContinuesUntilEverythingIsWrittenOrGivesUp) {
    struct Case {
        const char* name;
        std::vector<ScriptedSink::Step> steps;
        bool complete;
        std::string accepted;
        std::size_t calls;
    };
    const Case cases[] = {
        {"one write", {written(kAll)}, true, "shutdown\n", 1},
        {"partial writes", {written(3), written(2), written(kAll)}, true, "shutdown\n", 3},
        {"one byte at a time", std::vector<ScriptedSink::Step>(9, written(1)), true, "shutdown\n", 9},
        {"interrupted writes repeated", {interrupted(), written(4), interrupted(), written(kAll)}, true, "shutdown\n", 4},
        {"failure", {failed(), written(kAll)}, false, "", 1},
        {"failure after a partial write", {written(5), failed(), written(kAll)}, false, "shutd", 2},
        {"write that accepts nothing", {written(0), written(kAll)}, false, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSink sink(c.steps);
        EXPECT_EQ(write_all(sink, kShutdownCommand), c.complete);
        EXPECT_EQ(sink.accepted(), c.accepted);
        EXPECT_EQ(sink.calls(), c.calls);
    }
}

TEST(WriteAll, NothingToWriteNeedsNoWrite) {
    ScriptedSink sink({});
    EXPECT_TRUE(write_all(sink, ""));
    EXPECT_EQ(sink.calls(), 0U);
}

// A clock that moves only when the procedure sleeps, by a set step, and a process that ends at a set
// point of that clock. Everything the procedure does is logged with the clock reading.
class StopProcedure : public ::testing::Test {
protected:
    using TimePoint = std::chrono::steady_clock::time_point;

    struct Event {
        enum Kind { shutdown, poll, sleep, wait, terminate } kind;
        std::chrono::milliseconds at;
        std::chrono::milliseconds slept{0};  // for a sleep: asked for; for a wait: the limit given
    };

    class FakeClock final : public MonotonicClock {
    public:
        explicit FakeClock(StopProcedure& test) : test_(test) {}
        TimePoint now() override { return TimePoint{} + test_.elapsed_; }
        void sleep_for(std::chrono::milliseconds duration) override {
            test_.log(Event::sleep, duration);
            test_.elapsed_ += test_.sleep_step_;
        }

    private:
        StopProcedure& test_;
    };

    class FakeProcess final : public StoppableProcess {
    public:
        explicit FakeProcess(StopProcedure& test) : test_(test) {}
        void send_shutdown_and_close_input() override { test_.log(Event::shutdown); }
        bool has_ended() override {
            test_.log(Event::poll);
            return test_.ends_at_ && test_.elapsed_ >= *test_.ends_at_;
        }
        void terminate_and_wait() override { test_.log(Event::terminate); }
        bool can_wait_for_end() const override { return test_.waitable_; }
        // Returns at the end of the process, at the limit, or after `wake_step_` (a signal), whichever
        // comes first.
        bool wait_for_end(std::chrono::milliseconds limit) override {
            test_.log(Event::wait, limit);
            auto until = test_.elapsed_ + std::min(limit, test_.wake_step_);
            if (test_.ends_at_) {
                until = std::min(until, std::max(test_.elapsed_, *test_.ends_at_));
            }
            test_.elapsed_ = until;
            return test_.ends_at_ && test_.elapsed_ >= *test_.ends_at_;
        }

    private:
        StopProcedure& test_;
    };

    void log(Event::Kind kind, std::chrono::milliseconds slept = 0ms) { events_.push_back({kind, elapsed_, slept}); }

    void run() {
        FakeClock clock(*this);
        FakeProcess process(*this);
        run_stop_procedure(process, clock);
    }

    [[nodiscard]] std::vector<Event> of_kind(Event::Kind kind) const {
        std::vector<Event> found;
        std::copy_if(events_.begin(), events_.end(), std::back_inserter(found),
                     [kind](const Event& e) { return e.kind == kind; });
        return found;
    }

    void expect_sleeps_of_the_poll_interval() const {
        for (const Event& e : of_kind(Event::sleep)) {
            EXPECT_EQ(e.slept, 30ms);
        }
    }

    std::optional<std::chrono::milliseconds> ends_at_;  // nothing: never ends by itself
    std::chrono::milliseconds sleep_step_ = 30ms;       // how far the clock moves per sleep
    bool waitable_ = false;                             // the process offers a wait with a time limit
    std::chrono::milliseconds wake_step_ = 1h;          // a wait returns early after this long
    std::chrono::milliseconds elapsed_{0};
    std::vector<Event> events_;
};

TEST_F(StopProcedure, ProcessEndingAtOnceNeedsNoWaitAndNoForce) {
    ends_at_ = 0ms;
    run();
    ASSERT_EQ(events_.size(), 2U);
    EXPECT_EQ(events_[0].kind, Event::shutdown);
    EXPECT_EQ(events_[1].kind, Event::poll);
}

TEST_F(StopProcedure, ProcessEndingWithinTheGracePeriodIsNotForced) {
    ends_at_ = 1000ms;
    run();
    ASSERT_FALSE(events_.empty());
    EXPECT_EQ(events_.front().kind, Event::shutdown);
    EXPECT_EQ(events_.back().kind, Event::poll);
    EXPECT_GE(events_.back().at, 1000ms);
    EXPECT_LT(events_.back().at, 1000ms + 30ms);  // noticed at the first poll after it ended
    EXPECT_TRUE(of_kind(Event::terminate).empty());
    expect_sleeps_of_the_poll_interval();
}

TEST_F(StopProcedure, ProcessThatNeverEndsIsForcedAfterThreeSeconds) {
    run();
    ASSERT_FALSE(events_.empty());
    EXPECT_EQ(events_.front().kind, Event::shutdown);
    EXPECT_EQ(of_kind(Event::shutdown).size(), 1U);
    ASSERT_EQ(of_kind(Event::terminate).size(), 1U);
    EXPECT_EQ(events_.back().kind, Event::terminate);
    EXPECT_GE(events_.back().at, 3000ms);

    std::vector<Event> polls = of_kind(Event::poll);
    ASSERT_FALSE(polls.empty());
    EXPECT_EQ(polls.front().at, 0ms);
    EXPECT_GE(polls.back().at, 3000ms - 30ms);  // polled until the end of the grace period ...
    for (const Event& poll : polls) {
        EXPECT_LT(poll.at, 3000ms);  // ... and never after it
    }
    EXPECT_EQ(polls.size(), 100U);  // every 30 ms over 3 s
    expect_sleeps_of_the_poll_interval();
}

TEST_F(StopProcedure, GracePeriodIsMeasuredOnTheClockNotInPolls) {
    // Each sleep overshoots badly, as on a loaded machine: the deadline still comes after 3 s.
    sleep_step_ = 1000ms;
    run();
    std::vector<Event> polls = of_kind(Event::poll);
    ASSERT_EQ(polls.size(), 3U);
    EXPECT_EQ(polls[0].at, 0ms);
    EXPECT_EQ(polls[1].at, 1000ms);
    EXPECT_EQ(polls[2].at, 2000ms);
    ASSERT_EQ(of_kind(Event::terminate).size(), 1U);
    EXPECT_EQ(events_.back().kind, Event::terminate);
}

// With a process that can be waited on, its end is seen when it happens, not at the next poll; the
// 3 seconds still hold however often the wait returns early.
TEST_F(StopProcedure, WaitsOnAProcessThatAllowsIt) {
    struct Case {
        const char* name;
        std::optional<std::chrono::milliseconds> ends_at;
        std::chrono::milliseconds wake_step;
        bool terminated;
        std::chrono::milliseconds finished_at;
        std::size_t waits;
    };
    const Case cases[] = {
        {"ends at once", 0ms, 1h, false, 0ms, 1},
        {"ends during the grace period", 1234ms, 1h, false, 1234ms, 1},
        {"ends after early wake-ups", 1234ms, 500ms, false, 1234ms, 3},
        {"never ends", std::nullopt, 1h, true, 3000ms, 1},
        {"never ends, early wake-ups", std::nullopt, 700ms, true, 3000ms, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events_.clear();
        elapsed_ = 0ms;
        waitable_ = true;
        ends_at_ = c.ends_at;
        wake_step_ = c.wake_step;
        run();
        EXPECT_EQ(events_.front().kind, Event::shutdown);
        EXPECT_TRUE(of_kind(Event::sleep).empty()) << "no polling steps";
        EXPECT_TRUE(of_kind(Event::poll).empty());
        std::vector<Event> waits = of_kind(Event::wait);
        ASSERT_EQ(waits.size(), c.waits);
        for (const Event& wait : waits) {
            EXPECT_EQ(wait.at + wait.slept, 3000ms) << "each wait is limited to the rest of the grace period";
        }
        EXPECT_EQ(of_kind(Event::terminate).size(), c.terminated ? 1U : 0U);
        EXPECT_EQ(elapsed_, c.finished_at);
    }
}

}  // namespace
}  // namespace tessarine
