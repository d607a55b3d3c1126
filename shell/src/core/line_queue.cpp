/*
 * Passes text lines from one thread to another through a state block that both ends share and one
 * mutex guards. Sending appends a line, then wakes a blocked receiver and runs the optional
 * signal; receiving takes lines from the front. Each end marks itself closed in the shared state
 * when it is released, which is how the other end learns of it. Lines queued before the sender
 * closed are still delivered ahead of the close.
 */
#include "line_queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace tessarine {

namespace detail {
struct LineQueueState {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> lines;
    bool sender_open = true;
    bool receiver_open = true;
    std::function<void()> on_news;  // called under the lock
};
}  // namespace detail

std::pair<LineSender, LineReceiver> make_line_queue() {
    auto state = std::make_shared<detail::LineQueueState>();
    return {LineSender(state), LineReceiver(state)};
}

LineSender& LineSender::operator=(LineSender&& other) noexcept {
    if (this != &other) {
        // Closing first tells the old queue's receiver that no more lines will come; merely
        // dropping the pointer would leave it waiting forever.
        close();
        state_ = std::move(other.state_);
    }
    return *this;
}

LineSender::~LineSender() { close(); }

void LineSender::close() {
    // Ends that were moved from or default-constructed hold no state and have nothing to close.
    if (!state_) {
        return;
    }
    {
        std::lock_guard lock(state_->mutex);
        state_->sender_open = false;
        if (state_->on_news) {
            state_->on_news();
        }
    }
    state_->changed.notify_all();
    state_.reset();
}

bool LineSender::send(std::string line) {
    if (!state_) {
        return false;
    }
    {
        std::lock_guard lock(state_->mutex);
        // Checked under the lock that the receiver's close takes, so a line is either refused here
        // or discarded by that close, never left behind.
        if (!state_->receiver_open) {
            return false;
        }
        state_->lines.push_back(std::move(line));
        if (state_->on_news) {
            state_->on_news();
        }
    }
    state_->changed.notify_one();
    return true;
}

LineReceiver& LineReceiver::operator=(LineReceiver&& other) noexcept {
    if (this != &other) {
        close();
        state_ = std::move(other.state_);
    }
    return *this;
}

LineReceiver::~LineReceiver() { close(); }

void LineReceiver::close() {
    if (!state_) {
        return;
    }
    // Declared outside the locked block so that the discarded lines are freed after the mutex is
    // released and do not hold up the sender.
    std::deque<std::string> dropped;
    {
        std::lock_guard lock(state_->mutex);
        state_->receiver_open = false;
        state_->on_news = nullptr;
        dropped.swap(state_->lines);
    }
    state_.reset();
}

namespace {

// The next queued line, or the close once the queue is empty and the sender gone. Needs the lock.
LineReceiver::Received take_next(detail::LineQueueState& state) {
    // Callers check has_news first, so an empty queue here can only mean that the sender has
    // closed. The close is not consumed: later calls report it again.
    if (state.lines.empty()) {
        return {LineReceiver::Status::closed, {}};
    }
    std::string line = std::move(state.lines.front());
    state.lines.pop_front();
    return {LineReceiver::Status::line, std::move(line)};
}

bool has_news(const detail::LineQueueState& state) { return !state.lines.empty() || !state.sender_open; }

}  // namespace

LineReceiver::Received LineReceiver::receive() {
    if (!state_) {
        return {Status::closed, {}};
    }
    std::unique_lock lock(state_->mutex);
    // The predicate covers spurious wake-ups and news that arrived before the wait began.
    state_->changed.wait(lock, [&] { return has_news(*state_); });
    return take_next(*state_);
}

LineReceiver::Received LineReceiver::receive_until(std::chrono::steady_clock::time_point deadline) {
    if (!state_) {
        return {Status::closed, {}};
    }
    std::unique_lock lock(state_->mutex);
    // The result is the predicate's final value, so a line already queued is returned even if the
    // deadline has passed.
    if (!state_->changed.wait_until(lock, deadline, [&] { return has_news(*state_); })) {
        return {Status::timed_out, {}};
    }
    return take_next(*state_);
}

LineReceiver::Received LineReceiver::try_receive() {
    if (!state_) {
        return {Status::closed, {}};
    }
    std::lock_guard lock(state_->mutex);
    if (!has_news(*state_)) {
        return {Status::timed_out, {}};
    }
    return take_next(*state_);
}

void LineReceiver::on_news(std::function<void()> signal) {
    if (!state_) {
        return;
    }
    // Outlives the lock, so whatever the old signal captured is destroyed with the mutex free.
    std::function<void()> replaced;
    {
        std::lock_guard lock(state_->mutex);
        replaced = std::exchange(state_->on_news, std::move(signal));
        if (state_->on_news && has_news(*state_)) {
            state_->on_news();
        }
    }
}

}  // namespace tessarine
