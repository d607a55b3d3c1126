#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "line_queue.h"

namespace tessarine {

// The engine's standard output as the reader sees it; the platform side wraps the pipe.
class ByteSource {
public:
    enum class Status { data, end, interrupted, failed };
    struct ReadResult {
        Status status;
        std::size_t size;  // bytes placed in the buffer when status is Status::data
    };

    virtual ~ByteSource() = default;
    [[nodiscard]] virtual ReadResult read(std::span<char> buffer) = 0;
};

inline constexpr std::size_t kOutputReadBufferSize = 8192;

// Splits the engine's output into lines and queues them: "\n" ends a line and is removed, then one
// "\r" before it; a final line without "\n" is delivered as it is. The reading stops, and the queue
// closes when `sender` is released, at the end of the stream, at a read error, at a line that is not
// valid UTF-8 (which is discarded), or when nobody receives any more.
void run_output_reader(ByteSource& source, LineSender sender);

// UTF-8 as RFC 3629 defines it: no overlong forms, no surrogates, nothing above U+10FFFF.
// Hand-written: the check is a few lines and the core takes no OS or toolkit library.
[[nodiscard]] bool is_valid_utf8(std::string_view text);

}  // namespace tessarine
