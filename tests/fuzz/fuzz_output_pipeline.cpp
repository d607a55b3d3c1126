// The engine's output from the pipe to the monitor's decision: reader, line queue, monitor.
#include <string>
#include <vector>

#include "engine_handshake.h"
#include "engine_monitor.h"
#include "fuzz_check.h"
#include "output_reader.h"

namespace {

using namespace tessarine;

// Hands the bytes over in pieces of a size the input chooses, with interrupted reads between them.
class ChunkedSource final : public ByteSource {
public:
    ChunkedSource(std::string_view bytes, std::size_t chunk, bool interrupt)
        : bytes_(bytes), chunk_(chunk), interrupt_(interrupt) {}
    ReadResult read(std::span<char> buffer) override {
        if (interrupt_ && (calls_++ % 3) == 1) {
            return {Status::interrupted, 0};
        }
        if (bytes_.empty()) {
            return {Status::end, 0};
        }
        std::size_t n = std::min({chunk_, buffer.size(), bytes_.size()});
        bytes_.copy(buffer.data(), n);
        bytes_.remove_prefix(n);
        return {Status::data, n};
    }

private:
    std::string_view bytes_;
    std::size_t chunk_;
    bool interrupt_;
    std::size_t calls_ = 0;
};

// The lines as the reader is meant to deliver them: "\n" ends a line and goes, then one "\r"
// before it; a last piece without "\n" counts unless empty; an invalid UTF-8 line ends the stream.
std::vector<std::string> expected_lines(std::string_view bytes) {
    std::vector<std::string> lines;
    while (!bytes.empty()) {
        std::size_t newline = bytes.find('\n');
        std::string line(bytes.substr(0, newline));
        if (!is_valid_utf8(line)) {
            break;
        }
        if (newline != std::string_view::npos && !line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(std::move(line));
        bytes = newline == std::string_view::npos ? std::string_view() : bytes.substr(newline + 1);
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::size_t chunk = (data[0] & 0x3F) + 1u;
    const bool interrupt = (data[0] & 0x40) != 0;
    const bool shutting_down = (data[0] & 0x80) != 0;
    std::string_view bytes = fuzz::as_text(data + 1, size - 1);

    auto [sender, receiver] = make_line_queue();
    ChunkedSource source(bytes, chunk, interrupt);
    run_output_reader(source, std::move(sender));  // returns with the queue closed

    std::vector<std::string> lines;
    bool stop_seen = false;
    auto [monitor_sender, monitor_receiver] = make_line_queue();
    for (LineReceiver::Received next = receiver.receive(); next.status == LineReceiver::Status::line;
         next = receiver.receive()) {
        stop_seen = stop_seen || is_stop_event(next.line);
        lines.push_back(next.line);
        FUZZ_CHECK(monitor_sender.send(std::move(next.line)));
    }
    FUZZ_CHECK(lines == expected_lines(bytes));
    { LineSender closed = std::move(monitor_sender); }

    int dialogs = 0;
    int status = -1;
    MonitorHost host{[&](const std::string&) { ++dialogs; }, [&](int requested) { status = requested; },
                     [&](int held) { status = held; }};
    ShutdownFlag shutdown = make_shutdown_flag();
    shutdown->store(shutting_down);
    run_engine_monitor(std::move(monitor_receiver), shutdown, host);
    if (shutting_down) {
        FUZZ_CHECK(dialogs == 0 && status == -1);
    } else {
        FUZZ_CHECK(status == (stop_seen ? 0 : 1));
        FUZZ_CHECK(dialogs == (stop_seen ? 0 : 1));
    }
    return 0;
}
