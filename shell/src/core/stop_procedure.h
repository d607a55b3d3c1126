#pragma once

#include <chrono>
#include <cstddef>
#include <span>
#include <string_view>

namespace tessarine {

inline constexpr std::string_view kShutdownCommand = "shutdown\n";
inline constexpr std::chrono::milliseconds kStopGracePeriod{3000};
inline constexpr std::chrono::milliseconds kStopPollInterval{30};

// A pipe end the shell writes to.
class ByteSink {
public:
    enum class Status { written, interrupted, failed };
    struct WriteResult {
        Status status;
        std::size_t size;  // bytes accepted when status is Status::written
    };

    virtual ~ByteSink() = default;
    [[nodiscard]] virtual WriteResult write(std::span<const char> bytes) = 0;
};

// Writes all of `bytes`: continues after partial writes, repeats interrupted ones, and gives up on any
// other error or on a write that accepts nothing. True when everything was written.
bool write_all(ByteSink& sink, std::string_view bytes);

// The engine process as the stop procedure sees it.
class StoppableProcess {
public:
    virtual ~StoppableProcess() = default;
    // Writes the shutdown command if the input is still open, then closes it; errors are ignored.
    virtual void send_shutdown_and_close_input() = 0;
    // Asks without waiting; errors count as "not ended yet".
    [[nodiscard]] virtual bool has_ended() = 0;
    // Whether wait_for_end can block on the process itself; a process that cannot is polled instead.
    [[nodiscard]] virtual bool can_wait_for_end() const { return false; }
    // Blocks until the process has ended or `limit` has passed, whichever comes first; true once it has
    // ended. It may return early (a signal); errors count as "not ended yet".
    [[nodiscard]] virtual bool wait_for_end(std::chrono::milliseconds /*limit*/) { return has_ended(); }
    // Forced end, then a wait without time limit; errors are ignored.
    virtual void terminate_and_wait() = 0;
};

class MonotonicClock {
public:
    virtual ~MonotonicClock() = default;
    [[nodiscard]] virtual std::chrono::steady_clock::time_point now() = 0;
    virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

// The steady clock and a real sleep.
class SystemMonotonicClock final : public MonotonicClock {
public:
    std::chrono::steady_clock::time_point now() override;
    void sleep_for(std::chrono::milliseconds duration) override;
};

// "shutdown\n" and the end of input, then up to 3 seconds for the process to end, then forced
// termination. The 3 seconds are spent waiting on the process where it allows that, so its end is
// noticed at once; otherwise in polls every 30 ms.
void run_stop_procedure(StoppableProcess& process, MonotonicClock& clock);

}  // namespace tessarine
