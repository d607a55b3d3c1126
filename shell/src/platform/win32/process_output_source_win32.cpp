#include "process_output_source.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <string>

namespace tessarine {

DWORD make_output_pipe(PipeEnds& pipe) {
    // Unique among running processes: our id and a count of our own pipes. Were the name ever taken by
    // another program, asking for the first instance makes this fail rather than join its pipe.
    static std::atomic<unsigned long> made{0};
    const std::wstring name = L"\\\\.\\pipe\\tessarine-output-" + std::to_wstring(::GetCurrentProcessId()) +
                              L"-" + std::to_wstring(made.fetch_add(1));
    pipe.read_end = adopt_file_handle(::CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
        static_cast<DWORD>(kOutputReadBufferSize), 0, nullptr));
    if (!pipe.read_end) {
        return ::GetLastError();
    }
    // Attribute reading as well as writing: runtimes inspect their standard output to learn that it is
    // a pipe. Opening it connects the pipe; with a single instance nobody else can connect after us.
    pipe.write_end = adopt_file_handle(::CreateFileW(name.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0,
                                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!pipe.write_end) {
        const DWORD error = ::GetLastError();
        pipe.read_end.reset();
        return error;
    }
    return ERROR_SUCCESS;
}

ProcessOutputSource::ProcessOutputSource(UniqueWin32Handle read_end, UniqueWin32Handle exit_watch)
    : output_(std::move(read_end)),
      exit_watch_(std::move(exit_watch)),
      read_done_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

ByteSource::ReadResult ProcessOutputSource::read(std::span<char> buffer) {
    if (!draining_) {
        return read_at_most(buffer, static_cast<bool>(exit_watch_));
    }
    if (left_to_drain_ == 0) {
        return {Status::end, 0};
    }
    // Only this reader takes bytes from the pipe, so reading no more than were queued never blocks.
    ReadResult result = read_at_most(buffer.first(std::min(buffer.size(), left_to_drain_)), false);
    if (result.status == Status::data) {
        left_to_drain_ -= result.size;
    }
    return result;
}

ByteSource::ReadResult ProcessOutputSource::read_at_most(std::span<char> buffer, bool watch_exit) {
    if (!read_done_) {
        return {Status::failed, 0};
    }
    const auto size =
        static_cast<DWORD>(std::min<std::size_t>(buffer.size(), std::numeric_limits<DWORD>::max()));
    overlapped_ = OVERLAPPED{};
    overlapped_.hEvent = read_done_.get();
    if (::ReadFile(output_.get(), buffer.data(), size, nullptr, &overlapped_) != FALSE) {
        return finish_read();
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_BROKEN_PIPE) {
        return {Status::end, 0};  // every writer has closed its end: the normal end of the output
    }
    if (error != ERROR_IO_PENDING) {
        return {Status::failed, 0};
    }
    if (!watch_exit) {
        return finish_read();
    }
    const Wait outcome = wait_for_read_or_exit();
    if (outcome == Wait::read_done) {
        return finish_read();
    }
    // The read must be over before the buffer goes back to the caller. It may have completed while it
    // was being cancelled; its bytes then count like any others.
    ::CancelIoEx(output_.get(), &overlapped_);
    ReadResult result = finish_read();
    if (outcome == Wait::failed || result.status == Status::failed) {
        return {Status::failed, 0};
    }
    if (result.status != Status::end && !start_draining()) {
        return {Status::failed, 0};
    }
    return result;
}

// Waits for the overlapped read to be over (it may already be), cancelled reads included.
ByteSource::ReadResult ProcessOutputSource::finish_read() {
    DWORD got = 0;
    if (::GetOverlappedResult(output_.get(), &overlapped_, &got, TRUE) == FALSE) {
        switch (::GetLastError()) {
            case ERROR_BROKEN_PIPE:
                return {Status::end, 0};
            case ERROR_OPERATION_ABORTED:
                return {Status::interrupted, 0};  // cancelled with nothing read
            default:
                return {Status::failed, 0};
        }
    }
    // A zero-length write on the other side completes a read with nothing; the pipe is still open.
    return got == 0 ? ReadResult{Status::interrupted, 0} : ReadResult{Status::data, got};
}

// The exit is looked at first: a descendant that keeps writing must not hide it.
ProcessOutputSource::Wait ProcessOutputSource::wait_for_read_or_exit() {
    const HANDLE watched[2] = {exit_watch_.get(), read_done_.get()};
    switch (::WaitForMultipleObjects(2, watched, FALSE, INFINITE)) {
        case WAIT_OBJECT_0:
            return Wait::process_ended;
        case WAIT_OBJECT_0 + 1:
            return Wait::read_done;
        default:
            return Wait::failed;
    }
}

// From now on only what is already in the pipe is read. A pipe whose writers have all gone ends by
// itself, so then it is read to its end.
bool ProcessOutputSource::start_draining() {
    DWORD queued = 0;
    draining_ = true;
    if (::PeekNamedPipe(output_.get(), nullptr, 0, nullptr, &queued, nullptr) == FALSE) {
        if (::GetLastError() != ERROR_BROKEN_PIPE) {
            return false;
        }
        queued = std::numeric_limits<DWORD>::max();
    }
    left_to_drain_ = queued;
    return true;
}

}  // namespace tessarine
