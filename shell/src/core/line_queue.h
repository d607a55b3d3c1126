#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace tessarine {

namespace detail {
struct LineQueueState;
}

// The sending end of the line queue. Releasing it closes the queue: the receiver still gets every
// queued line, then hears that the queue is closed.
class LineSender {
public:
    LineSender() = default;
    LineSender(LineSender&&) noexcept = default;
    LineSender& operator=(LineSender&& other) noexcept;
    LineSender(const LineSender&) = delete;
    LineSender& operator=(const LineSender&) = delete;
    ~LineSender();

    // Queues the line; false when the receiving end is gone (nobody will ever read it).
    [[nodiscard]] bool send(std::string line);

private:
    friend std::pair<LineSender, class LineReceiver> make_line_queue();
    explicit LineSender(std::shared_ptr<detail::LineQueueState> state) : state_(std::move(state)) {}
    void close();

    std::shared_ptr<detail::LineQueueState> state_;
};

// The receiving end: one owner at a time (the handshake, then the engine output monitor).
class LineReceiver {
public:
    enum class Status { line, closed, timed_out };
    struct Received {
        Status status;
        std::string line;  // set when status is Status::line
    };

    LineReceiver() = default;
    LineReceiver(LineReceiver&&) noexcept = default;
    LineReceiver& operator=(LineReceiver&& other) noexcept;
    LineReceiver(const LineReceiver&) = delete;
    LineReceiver& operator=(const LineReceiver&) = delete;
    ~LineReceiver();

    // Waits as long as it takes for the next line or the close.
    [[nodiscard]] Received receive();
    // Waits until the deadline of the steady clock at most.
    [[nodiscard]] Received receive_until(std::chrono::steady_clock::time_point deadline);
    // The next line or the close if either is there, else Status::timed_out at once.
    [[nodiscard]] Received try_receive();
    // For a receiver that waits in an event loop of its own instead of in receive(): `signal` runs on
    // the sending thread whenever a line arrives or the queue closes, and once here at once if there
    // is news already, until it is replaced (an empty function clears it). It runs under the queue's
    // lock, so it must be quick and must not use the queue; once this returns, the one it replaced
    // runs no more.
    void on_news(std::function<void()> signal);

private:
    friend std::pair<LineSender, LineReceiver> make_line_queue();
    explicit LineReceiver(std::shared_ptr<detail::LineQueueState> state) : state_(std::move(state)) {}
    void close();

    std::shared_ptr<detail::LineQueueState> state_;
};

// An unbounded first-in-first-out queue of text lines between two threads.
[[nodiscard]] std::pair<LineSender, LineReceiver> make_line_queue();

}  // namespace tessarine
