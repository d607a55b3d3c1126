#include "process_output_source.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tessarine {

namespace {

// The pipe reports its end as the engine closes its files on the way out, a moment before the engine
// counts as ended; this is far more than that moment takes, and all an engine that only closed its
// output (and goes on running) costs.
constexpr int kEngineExitMarginMs = 200;

bool becomes_readable(int fd, int timeout_ms) {
    pollfd watched{.fd = fd, .events = POLLIN, .revents = 0};
    int ready = 0;
    while ((ready = ::poll(&watched, 1, timeout_ms)) < 0 && errno == EINTR) {
    }
    return ready > 0;
}

}  // namespace

ProcessOutputSource::ProcessOutputSource(UniqueFd output, UniqueFd tree_exit, UniqueFd engine_exit)
    : output_(std::move(output)), exit_watch_(std::move(tree_exit)), engine_exit_(std::move(engine_exit)) {}

// The guard ends the tree as soon as the engine has ended, and bounds the time it takes.
void ProcessOutputSource::wait_for_tree_if_engine_ended() {
    if (exit_watch_ && engine_exit_ && becomes_readable(engine_exit_.get(), kEngineExitMarginMs)) {
        becomes_readable(exit_watch_.get(), -1);
    }
}

ByteSource::ReadResult ProcessOutputSource::read(std::span<char> buffer) {
    if (draining_) {
        return drain(buffer);
    }
    pollfd watched[2] = {{.fd = output_.get(), .events = POLLIN, .revents = 0},
                         {.fd = exit_watch_.get(), .events = POLLIN, .revents = 0}};
    const nfds_t count = exit_watch_ ? 2 : 1;
    if (::poll(watched, count, -1) < 0) {
        return {errno == EINTR ? Status::interrupted : Status::failed, 0};
    }
    // The exit is looked at first: a descendant that keeps writing must not hide it.
    if (count == 2 && watched[1].revents != 0) {
        int queued = 0;
        if (::ioctl(output_.get(), FIONREAD, &queued) != 0) {
            return {Status::failed, 0};
        }
        draining_ = true;
        left_to_drain_ = static_cast<std::size_t>(std::max(queued, 0));
        return drain(buffer);
    }
    ssize_t got = ::read(output_.get(), buffer.data(), buffer.size());
    if (got > 0) {
        return {Status::data, static_cast<std::size_t>(got)};
    }
    if (got == 0) {
        wait_for_tree_if_engine_ended();
        return {Status::end, 0};
    }
    return {errno == EINTR ? Status::interrupted : Status::failed, 0};
}

// Only this reader takes bytes from the pipe, so reading no more than were queued never blocks.
ByteSource::ReadResult ProcessOutputSource::drain(std::span<char> buffer) {
    if (left_to_drain_ == 0) {
        return {Status::end, 0};
    }
    ssize_t got = ::read(output_.get(), buffer.data(), std::min(buffer.size(), left_to_drain_));
    if (got > 0) {
        left_to_drain_ -= static_cast<std::size_t>(got);
        return {Status::data, static_cast<std::size_t>(got)};
    }
    if (got == 0) {
        return {Status::end, 0};
    }
    return {errno == EINTR ? Status::interrupted : Status::failed, 0};
}

}  // namespace tessarine
