// The wait for the engine's first line on WebKitGTK: the event loop turns while it lasts (so that the
// page process started beside the engine gets on), and it ends with the line, the close or the time.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <thread>

#include "app_configuration.h"
#include "application.h"
#include "line_queue.h"

namespace tessarine {
namespace {

using namespace std::chrono_literals;
using Status = LineReceiver::Status;

class StartupWait : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        application_ = new Result<Application>(Application::build(app_configuration()));
    }
    static void TearDownTestSuite() {
        delete application_;
        application_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(*application_) << application_->message(); }
    Application& app() { return application_->value(); }

    static Result<Application>* application_;  // one per process: GTK starts once
    std::pair<LineSender, LineReceiver> queue_ = make_line_queue();
};

Result<Application>* StartupWait::application_ = nullptr;

// A line sent from another thread while the loop sleeps must wake it; the loop's own work must run
// meanwhile, and the wait must still end on time when nothing comes.
TEST_F(StartupWait, EndsWithTheLineTheCloseOrTheDeadlineAndTurnsTheLoopMeanwhile) {
    enum class Sent { line, close, nothing };
    struct Case {
        Sent sent;
        Status expected;
    };
    for (const Case& c : {Case{Sent::line, Status::line}, Case{Sent::close, Status::closed},
                          Case{Sent::nothing, Status::timed_out}}) {
        SCOPED_TRACE(static_cast<int>(c.sent));
        auto [sender, receiver] = make_line_queue();
        bool idle_ran = false;
        g_idle_add(
            [](gpointer flag) -> gboolean {
                *static_cast<bool*>(flag) = true;
                return G_SOURCE_REMOVE;
            },
            &idle_ran);
        std::thread engine([sent = c.sent, sender = std::move(sender)]() mutable {
            std::this_thread::sleep_for(100ms);
            if (sent == Sent::line) {
                (void)sender.send("{\"event\":\"ready\"}");
            }
            if (sent != Sent::nothing) {
                LineSender gone = std::move(sender);
            } else {
                std::this_thread::sleep_for(1s);  // still open when the wait gives up
            }
        });
        const auto started = std::chrono::steady_clock::now();
        const auto deadline = started + (c.sent == Sent::nothing ? 300ms : 20s);
        LineReceiver::Received got = app().receive_while_starting(receiver, deadline);
        const auto ended = std::chrono::steady_clock::now();
        engine.join();
        EXPECT_EQ(got.status, c.expected);
        EXPECT_TRUE(idle_ran);
        EXPECT_GE(ended - started, 100ms);
        if (c.sent == Sent::nothing) {
            EXPECT_GE(ended, deadline);
        } else {
            EXPECT_LT(ended, started + 10s);  // woken by the news, not by the deadline
        }
    }
}

TEST_F(StartupWait, ALineQueuedBeforeTheWaitIsTakenAtOnce) {
    ASSERT_TRUE(queue_.first.send("first"));
    ASSERT_TRUE(queue_.first.send("second"));
    LineReceiver::Received got =
        app().receive_while_starting(queue_.second, std::chrono::steady_clock::now());
    EXPECT_EQ(got.status, Status::line);
    EXPECT_EQ(got.line, "first");
    // The rest stays queued for the monitor, and nothing signals the loop any more.
    EXPECT_EQ(queue_.second.try_receive().line, "second");
}

}  // namespace
}  // namespace tessarine
