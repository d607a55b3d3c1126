#pragma once

#include <windows.h>

#include <cstddef>
#include <span>

#include "output_reader.h"
#include "win32_handle.h"

namespace tessarine {

// The two ends of a pipe. For a child process's standard output (make_output_pipe) the read end is a
// named pipe opened for overlapped reads, so that a read can be waited for together with the process;
// the write end is an ordinary synchronous pipe handle, as a child expects of its standard output, and
// is not inheritable until the caller hands it over.
struct PipeEnds {
    UniqueWin32Handle read_end;
    UniqueWin32Handle write_end;
};

// A system error code; ERROR_SUCCESS when both ends are open. The pipe has a name of its own that no
// other pipe had (its first instance is ours), takes a single client and refuses remote ones.
[[nodiscard]] DWORD make_output_pipe(PipeEnds& pipe);

// The standard output of a child process, which ends when the output ends or when the process itself
// has ended, whichever comes first. A process that has started children of its own may die while one
// of them still holds the write end of the pipe; the end of the output would then never come. Once the
// process is known to have ended, only the bytes already in the pipe are read (so a line written just
// before the exit still counts), then the source reports the end. No read is left pending when read()
// returns, so the buffer it was given is never written to afterwards.
class ProcessOutputSource final : public ByteSource {
  public:
    // `read_end` is the overlapped read end of make_output_pipe. `exit_watch` is signalled once the
    // process has ended (a process handle with SYNCHRONIZE access); without one the source ends with
    // the output alone.
    ProcessOutputSource(UniqueWin32Handle read_end, UniqueWin32Handle exit_watch);
    ProcessOutputSource(ProcessOutputSource&&) noexcept = default;
    ProcessOutputSource& operator=(ProcessOutputSource&&) noexcept = default;
    ProcessOutputSource(const ProcessOutputSource&) = delete;
    ProcessOutputSource& operator=(const ProcessOutputSource&) = delete;
    ~ProcessOutputSource() override = default;

    ReadResult read(std::span<char> buffer) override;

  private:
    enum class Wait { read_done, process_ended, failed };

    ReadResult read_at_most(std::span<char> buffer, bool watch_exit);
    ReadResult finish_read();
    Wait wait_for_read_or_exit();
    bool start_draining();

    UniqueWin32Handle output_;
    UniqueWin32Handle exit_watch_;
    UniqueWin32Handle
        read_done_;  // manual-reset event of the overlapped read; absent when it could not be made
    OVERLAPPED overlapped_{};
    bool draining_ = false;
    std::size_t left_to_drain_ = 0;  // bytes that were in the pipe when the exit was noticed
};

}  // namespace tessarine
