#pragma once

#include <cstddef>
#include <span>

#include "output_reader.h"
#include "unique_fd.h"

namespace tessarine {

// The standard output of a child process, which ends when the output ends or when the process itself
// has ended, whichever comes first. A process that has started children of its own may die while one
// of them still holds the write end of the pipe; the end of the output would then never come. Once the
// process is known to have ended, only the bytes already in the pipe are read (so a line written just
// before the exit still counts), then the source reports the end.
class ProcessOutputSource final : public ByteSource {
public:
    // `exit_watch` becomes readable when the process has ended (a pidfd); without one (a kernel that
    // cannot make it) the source ends with the output alone.
    ProcessOutputSource(UniqueFd output, UniqueFd exit_watch);

    ReadResult read(std::span<char> buffer) override;

private:
    ReadResult drain(std::span<char> buffer);

    UniqueFd output_;
    UniqueFd exit_watch_;
    bool draining_ = false;
    std::size_t left_to_drain_ = 0;  // bytes that were in the pipe when the exit was noticed
};

}  // namespace tessarine
