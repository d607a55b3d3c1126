#pragma once

#include <unistd.h>

#include <cerrno>

#include "output_reader.h"
#include "stop_procedure.h"

namespace tessarine {

// A descriptor the shell writes to; it does not own the descriptor.
class FdSink final : public ByteSink {
public:
    explicit FdSink(int fd) : fd_(fd) {}
    WriteResult write(std::span<const char> bytes) override {
        ssize_t written = ::write(fd_, bytes.data(), bytes.size());
        if (written >= 0) {
            return {Status::written, static_cast<std::size_t>(written)};
        }
        return {errno == EINTR ? Status::interrupted : Status::failed, 0};
    }

private:
    int fd_;
};

// A descriptor the shell reads from; it does not own the descriptor.
class FdSource final : public ByteSource {
public:
    explicit FdSource(int fd) : fd_(fd) {}
    ReadResult read(std::span<char> buffer) override {
        ssize_t got = ::read(fd_, buffer.data(), buffer.size());
        if (got > 0) {
            return {Status::data, static_cast<std::size_t>(got)};
        }
        if (got == 0) {
            return {Status::end, 0};
        }
        return {errno == EINTR ? Status::interrupted : Status::failed, 0};
    }

private:
    int fd_;
};

}  // namespace tessarine
