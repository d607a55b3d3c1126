#pragma once

#include <windows.h>

#include <algorithm>
#include <limits>

#include "output_reader.h"
#include "stop_procedure.h"

namespace tessarine {

// A file or pipe handle the shell writes to; it does not own the handle.
class HandleSink final : public ByteSink {
  public:
    explicit HandleSink(HANDLE handle) : handle_(handle) {}
    WriteResult write(std::span<const char> bytes) override {
        const auto size =
            static_cast<DWORD>(std::min<std::size_t>(bytes.size(), std::numeric_limits<DWORD>::max()));
        DWORD written = 0;
        if (::WriteFile(handle_, bytes.data(), size, &written, nullptr) == FALSE) {
            return {Status::failed, 0};
        }
        return {Status::written, written};
    }

  private:
    HANDLE handle_;
};

// The read end of a pipe; it does not own the handle.
class HandleSource final : public ByteSource {
  public:
    explicit HandleSource(HANDLE handle) : handle_(handle) {}
    ReadResult read(std::span<char> buffer) override {
        const auto size =
            static_cast<DWORD>(std::min<std::size_t>(buffer.size(), std::numeric_limits<DWORD>::max()));
        DWORD got = 0;
        if (::ReadFile(handle_, buffer.data(), size, &got, nullptr) == FALSE) {
            // Every writer has closed its end: the normal end of the engine's output.
            return {::GetLastError() == ERROR_BROKEN_PIPE ? Status::end : Status::failed, 0};
        }
        // A zero-length write on the other side completes a read with nothing; the pipe is still open.
        return got == 0 ? ReadResult{Status::interrupted, 0} : ReadResult{Status::data, got};
    }

  private:
    HANDLE handle_;
};

}  // namespace tessarine
