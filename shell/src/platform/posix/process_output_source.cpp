#include "process_output_source.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "process_children_posix.h"

namespace tessarine {

namespace {

// The pipe reports its end as the engine closes its files on the way out, a moment before the engine
// counts as ended; this is far more than that moment takes, and all an engine that only closed its
// output (and goes on running) costs.
constexpr int kEngineExitMarginMs = 200;
// How often a guard that has yet to end the tree of an ended engine is woken, should something have
// stopped it.
constexpr int kGuardNudgeMs = 100;
// As the guard's own limit: what cannot be killed in this time is left.
constexpr auto kRemnantsLimit = std::chrono::seconds(5);

// SIGCONT through the guard's pidfd: a stopped guard would keep the tree, and the report of its end,
// for ever.
void nudge(int guard_exit) { ::syscall(SYS_pidfd_send_signal, guard_exit, SIGCONT, nullptr, 0); }

// The guard has gone without ending the tree (killed): what the engine started has come to the shell.
// Everything of the shell's own stays in its process group (the web view's processes among them); the
// rest is the tree's, and is killed and reaped here, pid by pid, never a child of someone else's.
void end_adopted_remnants() {
    const pid_t self = ::getpid();
    const pid_t own_group = ::getpgrp();
    const auto give_up = std::chrono::steady_clock::now() + kRemnantsLimit;
    while (true) {
        pid_t found[256];
        int count = 0;
        const int signalled = kill_children_of(self, own_group, found, 256, &count);
        for (int index = 0; index < count; ++index) {
            int status = 0;
            while (::waitpid(found[index], &status, WNOHANG) < 0 && errno == EINTR) {
            }
        }
        if ((signalled == 0 && count == 0) || std::chrono::steady_clock::now() >= give_up) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool becomes_readable(int fd, int timeout_ms) {
    pollfd watched{.fd = fd, .events = POLLIN, .revents = 0};
    int ready = 0;
    while ((ready = ::poll(&watched, 1, timeout_ms)) < 0 && errno == EINTR) {
    }
    return ready > 0;
}

}  // namespace

ProcessOutputSource::ProcessOutputSource(UniqueFd output, UniqueFd tree_exit, UniqueFd engine_exit,
                                         bool adopts_remnants)
    : output_(std::move(output)), exit_watch_(std::move(tree_exit)), engine_exit_(std::move(engine_exit)),
      adopts_remnants_(adopts_remnants) {}

// The guard ends the tree as soon as the engine has ended, and bounds the time it takes.
void ProcessOutputSource::wait_for_tree_if_engine_ended() {
    if (exit_watch_ && engine_exit_ && becomes_readable(engine_exit_.get(), kEngineExitMarginMs)) {
        wait_for_tree();
    }
}

void ProcessOutputSource::wait_for_tree() {
    while (!becomes_readable(exit_watch_.get(), kGuardNudgeMs)) {
        nudge(exit_watch_.get());
    }
    tree_ended();
}

void ProcessOutputSource::tree_ended() {
    if (adopts_remnants_) {
        end_adopted_remnants();
    }
}

ByteSource::ReadResult ProcessOutputSource::read(std::span<char> buffer) {
    if (draining_) {
        return drain(buffer);
    }
    pollfd watched[3] = {{.fd = output_.get(), .events = POLLIN, .revents = 0},
                         {.fd = exit_watch_.get(), .events = POLLIN, .revents = 0},
                         {.fd = engine_exit_.get(), .events = POLLIN, .revents = 0}};
    // The engine's own end is watched too, only to wake a guard that something stopped: the tree's end
    // is what counts.
    const nfds_t count = !exit_watch_ ? 1 : (engine_exit_ && !engine_ended_ ? 3 : 2);
    const int ready = ::poll(watched, count, engine_ended_ ? kGuardNudgeMs : -1);
    if (ready < 0) {
        return {errno == EINTR ? Status::interrupted : Status::failed, 0};
    }
    if (count == 3 && watched[2].revents != 0) {
        engine_ended_ = true;
    }
    if (engine_ended_ && watched[1].revents == 0) {
        nudge(exit_watch_.get());
    }
    if (ready == 0 || (watched[0].revents == 0 && watched[1].revents == 0)) {
        return {Status::interrupted, 0};
    }
    // The exit is looked at first: a descendant that keeps writing must not hide it.
    if (count >= 2 && watched[1].revents != 0) {
        tree_ended();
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
