#include "line_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessarine {
namespace {

using namespace std::chrono_literals;
using Status = LineReceiver::Status;

std::chrono::steady_clock::time_point generous_deadline() { return std::chrono::steady_clock::now() + 30s; }
std::chrono::steady_clock::time_point short_deadline() { return std::chrono::steady_clock::now() + 20ms; }

class LineQueue : public ::testing::Test {
protected:
    std::pair<LineSender, LineReceiver> queue_ = make_line_queue();
    LineSender& sender_ = queue_.first;
    LineReceiver& receiver_ = queue_.second;

    void drop_sender() { LineSender gone = std::move(sender_); }
    void drop_receiver() { LineReceiver gone = std::move(receiver_); }
};

TEST_F(LineQueue, DeliversEveryLineInOrderAfterTheSenderIsGone) {
    for (const char* line : {"first", "", "third"}) {
        ASSERT_TRUE(sender_.send(line));
    }
    drop_sender();

    for (const char* expected : {"first", "", "third"}) {
        LineReceiver::Received got = receiver_.receive();
        ASSERT_EQ(got.status, Status::line);
        EXPECT_EQ(got.line, expected);
    }
    EXPECT_EQ(receiver_.receive().status, Status::closed);
    EXPECT_EQ(receiver_.receive().status, Status::closed);
    EXPECT_EQ(receiver_.receive_until(generous_deadline()).status, Status::closed);
}

TEST_F(LineQueue, ReceiveUntilTimesOutOnlyWhileTheSenderIsOpen) {
    EXPECT_EQ(receiver_.receive_until(short_deadline()).status, Status::timed_out);
    EXPECT_EQ(receiver_.receive_until(std::chrono::steady_clock::now() - 1s).status, Status::timed_out);

    ASSERT_TRUE(sender_.send("line"));
    LineReceiver::Received got = receiver_.receive_until(short_deadline());
    EXPECT_EQ(got.status, Status::line);
    EXPECT_EQ(got.line, "line");

    drop_sender();
    // Closed, not timed out, even with a deadline that has passed.
    EXPECT_EQ(receiver_.receive_until(std::chrono::steady_clock::now() - 1s).status, Status::closed);
}

TEST_F(LineQueue, SendFailsOnceTheReceiverIsGone) {
    EXPECT_TRUE(sender_.send("read by nobody yet"));
    drop_receiver();
    EXPECT_FALSE(sender_.send("read by nobody ever"));
    EXPECT_FALSE(sender_.send("still nobody"));
}

TEST_F(LineQueue, EndsWithoutAQueueBehaveAsClosed) {
    LineSender unattached_sender;
    LineReceiver unattached_receiver;
    EXPECT_FALSE(unattached_sender.send("x"));
    EXPECT_EQ(unattached_receiver.receive().status, Status::closed);
    EXPECT_EQ(unattached_receiver.receive_until(generous_deadline()).status, Status::closed);
}

TEST_F(LineQueue, MovedFromEndsDoNotCloseTheQueue) {
    LineSender moved_sender = std::move(sender_);
    LineReceiver moved_receiver = std::move(receiver_);
    drop_sender();    // the moved-from sender
    drop_receiver();  // the moved-from receiver

    EXPECT_TRUE(moved_sender.send("still open"));
    LineReceiver::Received got = moved_receiver.receive_until(generous_deadline());
    EXPECT_EQ(got.status, Status::line);
    EXPECT_EQ(got.line, "still open");
    EXPECT_EQ(moved_receiver.receive_until(short_deadline()).status, Status::timed_out);
}

TEST_F(LineQueue, MoveAssignmentClosesTheQueueHeldBefore) {
    auto [other_sender, other_receiver] = make_line_queue();
    ASSERT_TRUE(sender_.send("queued before"));
    sender_ = std::move(other_sender);  // the first queue loses its only sender
    EXPECT_EQ(receiver_.receive().line, "queued before");
    EXPECT_EQ(receiver_.receive_until(generous_deadline()).status, Status::closed);

    auto [third_sender, third_receiver] = make_line_queue();
    other_receiver = std::move(third_receiver);  // the second queue loses its only receiver
    EXPECT_FALSE(sender_.send("x"));
    EXPECT_TRUE(third_sender.send("y"));
    EXPECT_EQ(other_receiver.receive().line, "y");
}

TEST_F(LineQueue, CarriesManyLinesBetweenThreadsInOrder) {
    constexpr int kLines = 20000;
    std::thread producer([sender = std::move(sender_)]() mutable {
        for (int i = 0; i < kLines; ++i) {
            if (!sender.send(std::to_string(i))) {
                return;
            }
        }
    });
    int expected = 0;
    bool in_order = true;
    for (LineReceiver::Received got = receiver_.receive(); got.status == Status::line; got = receiver_.receive()) {
        in_order = in_order && got.line == std::to_string(expected);
        ++expected;
    }
    producer.join();
    EXPECT_TRUE(in_order);
    EXPECT_EQ(expected, kLines);
}

TEST_F(LineQueue, WaitingReceiverWakesOnLineAndOnClose) {
    std::thread producer([sender = std::move(sender_)]() mutable {
        std::this_thread::sleep_for(20ms);
        (void)sender.send("late line");
        std::this_thread::sleep_for(20ms);
    });
    LineReceiver::Received got = receiver_.receive_until(generous_deadline());
    EXPECT_EQ(got.status, Status::line);
    EXPECT_EQ(got.line, "late line");
    EXPECT_EQ(receiver_.receive_until(generous_deadline()).status, Status::closed);
    producer.join();
}

TEST_F(LineQueue, TryReceiveNeverWaits) {
    EXPECT_EQ(receiver_.try_receive().status, Status::timed_out);
    ASSERT_TRUE(sender_.send("line"));
    LineReceiver::Received got = receiver_.try_receive();
    EXPECT_EQ(got.status, Status::line);
    EXPECT_EQ(got.line, "line");
    EXPECT_EQ(receiver_.try_receive().status, Status::timed_out);
    drop_sender();
    EXPECT_EQ(receiver_.try_receive().status, Status::closed);
    EXPECT_EQ(LineReceiver().try_receive().status, Status::closed);
}

// An event loop that waits for the first line sleeps until the signal: a missed one would leave it
// asleep with the line queued, one after clearing would wake a loop that no longer waits for it.
TEST_F(LineQueue, NewsSignalComesForEachLineAndTheCloseUntilCleared) {
    int signals = 0;
    receiver_.on_news([&signals] { ++signals; });
    EXPECT_EQ(signals, 0);  // nothing queued yet
    ASSERT_TRUE(sender_.send("first"));
    EXPECT_EQ(signals, 1);
    ASSERT_TRUE(sender_.send("second"));
    EXPECT_EQ(signals, 2);

    receiver_.on_news(nullptr);
    ASSERT_TRUE(sender_.send("third"));
    EXPECT_EQ(signals, 2);

    // Set while lines wait: signalled at once, as a line that came just before would otherwise be missed.
    receiver_.on_news([&signals] { ++signals; });
    EXPECT_EQ(signals, 3);
    drop_sender();
    EXPECT_EQ(signals, 4);
    EXPECT_EQ(receiver_.try_receive().line, "first");
}

TEST_F(LineQueue, NewsSignalWakesAWaiterOnAnotherThread) {
    std::mutex mutex;
    std::condition_variable woken;
    bool news = false;
    receiver_.on_news([&] {
        std::lock_guard lock(mutex);
        news = true;
        woken.notify_one();
    });
    std::thread producer([sender = std::move(sender_)]() mutable {
        std::this_thread::sleep_for(20ms);
        (void)sender.send("late line");
    });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(woken.wait_until(lock, generous_deadline(), [&] { return news; }));
    }
    producer.join();
    receiver_.on_news(nullptr);
    EXPECT_EQ(receiver_.try_receive().line, "late line");
    EXPECT_EQ(receiver_.try_receive().status, Status::closed);
}

TEST_F(LineQueue, SenderStopsWhenTheReceiverGoesAway) {
    std::atomic<bool> refused{false};
    std::thread producer([&refused, sender = std::move(sender_)]() mutable {
        // An endless producer: it can only end because the receiver has gone.
        while (sender.send("line")) {
        }
        refused = true;
    });
    int received = 0;
    while (received < 100 && receiver_.receive().status == Status::line) {
        ++received;
    }
    drop_receiver();
    producer.join();
    EXPECT_EQ(received, 100);
    EXPECT_TRUE(refused);
}

}  // namespace
}  // namespace tessarine
