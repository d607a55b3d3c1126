#include "process_output_source.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tessarine {

ProcessOutputSource::ProcessOutputSource(UniqueFd output, UniqueFd exit_watch)
    : output_(std::move(output)), exit_watch_(std::move(exit_watch)) {}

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
