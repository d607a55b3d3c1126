/*
 * Checks how the engine's output lines are understood at startup and at the end. Two tables feed
 * single lines to interpret_startup_response and is_stop_event, and the fixture then drives
 * await_engine_ready through a line queue, where a line, the end of the output or a passed
 * deadline can settle the wait. The sender's lifetime matters in these tests, because the output
 * counts as ended once the sender is gone.
 */
#include "engine_handshake.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "printable.h"

namespace tessarine {
namespace {

using namespace std::chrono_literals;
using testing::printable;

const std::string kAddress = "http://127.0.0.1:43117/?key=0123456789abcdef0123456789abcdef0123456789abcdef";
// Built from kAddress and so must stay below it, as these strings are initialised in the order
// they are written.
const std::string kReadyLine = R"({"event":"ready","url":")" + kAddress + R"("})";

const std::string kInvalidResponse = "Invalid engine startup response";
const std::string kFailedToStart = "The analysis engine failed to start.";
const std::string kInvalidAddress = "The engine returned an invalid local address.";
const std::string kDidNotStart = "The engine did not start. See engine/state/desktop.log.";

TEST(StartupResponse, ReadsTheAddressOrTheMessageToShow) {
    struct Case {
        std::string line;
        bool ok;
        std::string expected;  // the address when ok, else the message
    };
    // The groups show which fault wins. The line must be a single JSON value, then its event must
    // be the string ready, and only then does the url count: a ready event without a url fails on
    // the address, while READY with a good url fails as not started. An empty message still counts
    // as one given by the engine and is returned as it is; a missing or numeric one gives the
    // general text.
    const Case cases[] = {
        {kReadyLine, true, kAddress},
        {" \t" + kReadyLine + " \t", true, kAddress},
        {R"({"pid":7,"event":"ready","message":"ignored","url":")" + kAddress + R"(","extra":[1,2]})", true, kAddress},
        // JSON escapes are read before the address is checked.
        {R"({"event":"ready","url":"http:\/\/127.0.0.1:43117\/?key=0123456789abcdef0123456789abcdef0123456789abcdef"})",
         true, kAddress},
        // The address form allows a "+" in the port; refusing it is the URL parser's job later.
        {R"({"event":"ready","url":"http://127.0.0.1:+43117/?key=0123456789abcdef0123456789abcdef0123456789abcdef"})",
         true, "http://127.0.0.1:+43117/?key=0123456789abcdef0123456789abcdef0123456789abcdef"},

        // Not exactly one JSON value.
        {"", false, kInvalidResponse},
        {"   ", false, kInvalidResponse},
        {"Engine listening on port 43117", false, kInvalidResponse},
        {kReadyLine + '\0' + "trailing garbage", false, kInvalidResponse},
        {kReadyLine + '\0', false, kInvalidResponse},
        {kReadyLine + " " + kReadyLine, false, kInvalidResponse},
        {kReadyLine + "x", false, kInvalidResponse},
        {kReadyLine + ",", false, kInvalidResponse},
        {R"({"event":"ready","url":")" + kAddress + R"(")", false, kInvalidResponse},
        {R"({"event":"ready"} // ready)", false, kInvalidResponse},

        // Not a ready event: the engine's own message verbatim when it gave one.
        {R"({"event":"error","message":"Port 43117 is in use"})", false, "Port 43117 is in use"},
        {R"({"message":"Database is locked"})", false, "Database is locked"},
        {R"({"event":"Ready","url":")" + kAddress + R"(","message":"wrong case"})", false, "wrong case"},
        {R"({"event":1,"message":"numeric event"})", false, "numeric event"},
        {R"({"event":"error","message":"Say \"hi\"\nthen \u00e9"})", false, "Say \"hi\"\nthen \xC3\xA9"},
        {R"({"event":"error","message":""})", false, ""},
        {R"({"event":"error","message":5})", false, kFailedToStart},
        {R"({"event":"error"})", false, kFailedToStart},
        {R"({"event":"ready ","url":")" + kAddress + R"("})", false, kFailedToStart},
        {R"({"event":"READY","url":")" + kAddress + R"("})", false, kFailedToStart},
        {R"({"event":true,"url":")" + kAddress + R"("})", false, kFailedToStart},
        {R"({"ready":true})", false, kFailedToStart},
        {R"({"event":"stopped"})", false, kFailedToStart},
        {"{}", false, kFailedToStart},
        {R"(["ready"])", false, kFailedToStart},
        {"[" + kReadyLine + "]", false, kFailedToStart},
        {R"("ready")", false, kFailedToStart},
        {"42", false, kFailedToStart},
        {"null", false, kFailedToStart},

        // Ready, but without a usable address.
        {R"({"event":"ready"})", false, kInvalidAddress},
        {R"({"event":"ready","url":43117})", false, kInvalidAddress},
        {R"({"event":"ready","url":null})", false, kInvalidAddress},
        {R"({"event":"ready","url":""})", false, kInvalidAddress},
        {R"({"event":"ready","url":")" + kAddress + R"(&x=1"})", false, kInvalidAddress},
        {R"({"event":"ready","url":"http://localhost:43117/?key=0123456789abcdef0123456789abcdef0123456789abcdef"})",
         false, kInvalidAddress},
        {R"({"event":"ready","url":"http://127.0.0.1:43117/?key=0123456789ABCDEF0123456789abcdef0123456789abcdef"})",
         false, kInvalidAddress},
        {R"({"event":"ready","url":"http://127.0.0.1:0/?key=0123456789abcdef0123456789abcdef0123456789abcdef"})",
         false, kInvalidAddress},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(printable(c.line));
        Result<std::string> result = interpret_startup_response(c.line);
        // A result is read through value or message depending on ok, so a wrong kind must end the
        // test here, after printing what came back.
        ASSERT_EQ(result.ok(), c.ok) << (result.ok() ? result.value() : result.message());
        EXPECT_EQ(result.ok() ? result.value() : result.message(), c.expected);
    }
}

TEST(StopEvent, IsExactlyOneObjectWithEventStopped) {
    struct Case {
        std::string line;
        bool stop;
    };
    // Other members and spaces around the object are allowed, but the object must be the whole
    // line and the outermost value, so the same object inside an array is refused. In the NUL
    // cases the literal is first made a std::string, because adding a char to a bare literal would
    // move a pointer instead of appending a byte.
    const Case cases[] = {
        {R"({"event":"stopped"})", true},
        {R"(  {"reason":"quit", "event" : "stopped", "code":0}  )", true},
        {R"({"event":"Stopped"})", false},
        {R"({"event":" stopped"})", false},
        {R"({"event":"stopped "})", false},
        {R"({"Event":"stopped"})", false},
        {R"({"event":true})", false},
        {R"({"event":1})", false},
        {R"({"event":null})", false},
        {R"({"event":["stopped"]})", false},
        {R"([{"event":"stopped"}])", false},
        {R"({"event":"stopped")", false},
        {R"({"event":"stopped"}{"event":"stopped"})", false},
        {R"({"event":"stopped"} trailing)", false},
        // A NUL byte is never JSON text, wherever it stands.
        {std::string(R"({"event":"stopped"})") + '\0' + "trailing garbage", false},
        {std::string(R"({"event":"stopped"})") + '\0', false},
        {std::string(R"({"event":"stop)") + '\0' + R"(ped"})", false},
        {R"("stopped")", false},
        {"stopped", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(printable(c.line));
        EXPECT_EQ(is_stop_event(c.line), c.stop);
    }
}

// await_engine_ready: a sender on another thread in one case, so the suite carries the "threads" label.
class AwaitEngineReady : public ::testing::Test {
protected:
    // The limit keeps a broken wait from hanging the suite. It is computed anew on each call, so a
    // second wait gets its own full 30 seconds.
    static std::chrono::steady_clock::time_point generous_deadline() {
        return std::chrono::steady_clock::now() + 30s;
    }

    // Must come before the two references, which bind to its halves, because members are
    // initialised in declaration order.
    std::pair<LineSender, LineReceiver> queue_ = make_line_queue();
    LineSender& sender_ = queue_.first;
    LineReceiver& receiver_ = queue_.second;
};

TEST_F(AwaitEngineReady, InterpretsTheFirstLineAndLeavesTheRestQueued) {
    ASSERT_TRUE(sender_.send(kReadyLine));
    // Queued before the wait starts, so a wait that took more than one line would swallow it and
    // the receive below would not find it.
    ASSERT_TRUE(sender_.send("later output"));

    Result<std::string> address = await_engine_ready(receiver_, generous_deadline());
    ASSERT_TRUE(address.ok()) << address.message();
    EXPECT_EQ(address.value(), kAddress);

    LineReceiver::Received next = receiver_.receive_until(generous_deadline());
    EXPECT_EQ(next.status, LineReceiver::Status::line);
    EXPECT_EQ(next.line, "later output");
}

// A good ready line stands second in the queue, so code that skipped the unreadable one would find
// it and wrongly succeed.
TEST_F(AwaitEngineReady, NeverSkipsAnUnreadableFirstLine) {
    ASSERT_TRUE(sender_.send("Debugger listening on ws://127.0.0.1:9229"));
    ASSERT_TRUE(sender_.send(kReadyLine));

    Result<std::string> address = await_engine_ready(receiver_, generous_deadline());
    ASSERT_FALSE(address.ok());
    EXPECT_EQ(address.message(), kInvalidResponse);
}

// The sender moves into a local that dies at the closing brace, which ends the output with nothing
// queued. With the deadline still far off, the answer comes from that end and not from a timeout.
TEST_F(AwaitEngineReady, OutputEndingBeforeAnyLineMeansTheEngineDidNotStart) {
    { LineSender gone = std::move(sender_); }

    Result<std::string> address = await_engine_ready(receiver_, generous_deadline());
    ASSERT_FALSE(address.ok());
    EXPECT_EQ(address.message(), kDidNotStart);
}

TEST_F(AwaitEngineReady, PassedDeadlineMeansTheEngineDidNotStart) {
    // One deadline has already passed and one lies shortly ahead. The sender stays alive in the
    // fixture and sends nothing, so the deadline is what ends these waits.
    const auto cases = {std::chrono::steady_clock::now() - 1s, std::chrono::steady_clock::now() + 20ms};
    for (auto deadline : cases) {
        Result<std::string> address = await_engine_ready(receiver_, deadline);
        ASSERT_FALSE(address.ok());
        EXPECT_EQ(address.message(), kDidNotStart);
    }
}

TEST_F(AwaitEngineReady, WaitsForALineFromTheReaderThread) {
    std::thread reader([sender = std::move(sender_)]() mutable {
        // Gives the main thread time to be waiting already when the line arrives; the expected
        // result is the same if it is not.
        std::this_thread::sleep_for(50ms);
        (void)sender.send(kReadyLine);
    });
    Result<std::string> address = await_engine_ready(receiver_, generous_deadline());
    // Joined before the assertions, since a failing ASSERT returns at once and destroying a thread
    // that is still joinable ends the whole program.
    reader.join();
    ASSERT_TRUE(address.ok()) << address.message();
    EXPECT_EQ(address.value(), kAddress);
}

}  // namespace
}  // namespace tessarine
