#pragma once

#include <cstddef>
#include <span>

#include "output_reader.h"
#include "unique_fd.h"

namespace tessarine {

// The standard output of the engine, which ends when the output ends or when the engine's tree (the
// engine and everything it started) has ended, whichever comes first. An engine that has started
// children of its own may die while one of them still holds the write end of the pipe; the end of the
// output would then never come. Once the tree is known to have ended, only the bytes already in the
// pipe are read (so a line written just before the exit still counts), then the source reports the end.
// And when the output ends because the engine has ended, the end is reported only once its tree has
// gone too, so that nothing the engine started is left by the time its end is shown to the user.
class ProcessOutputSource final : public ByteSource {
public:
    // `tree_exit` becomes readable when the tree has ended, `engine_exit` when the engine process has
    // (pidfds); without them (a kernel that cannot make them) the source ends with the output alone.
    // `adopts_remnants`: the shell is the subreaper of last resort of the engine's tree, and what comes
    // to it once the tree's guard has gone is ended before the end is reported.
    ProcessOutputSource(UniqueFd output, UniqueFd tree_exit, UniqueFd engine_exit, bool adopts_remnants);

    ReadResult read(std::span<char> buffer) override;

private:
    ReadResult drain(std::span<char> buffer);
    void wait_for_tree_if_engine_ended();
    void wait_for_tree();
    void tree_ended();

    UniqueFd output_;
    UniqueFd exit_watch_;
    UniqueFd engine_exit_;
    bool adopts_remnants_ = false;
    bool engine_ended_ = false;
    bool draining_ = false;
    std::size_t left_to_drain_ = 0;  // bytes that were in the pipe when the exit was noticed
};

}  // namespace tessarine
