/*
 * Writes bytes to a sink in full, and ends a process in two stages: a request with a bounded wait,
 * then force. Process and time are reached through interfaces, with the real clock implemented
 * here.
 */
#include "stop_procedure.h"

#include <thread>

namespace tessarine {

bool write_all(ByteSink& sink, std::string_view bytes) {
    while (!bytes.empty()) {
        ByteSink::WriteResult result = sink.write(std::span<const char>(bytes.data(), bytes.size()));
        if (result.status == ByteSink::Status::interrupted) {
            continue;
        }
        if (result.status == ByteSink::Status::failed || result.size == 0) {
            return false;
        }
        // After a partial write, the next round offers the sink just the bytes it has not yet
        // accepted.
        bytes.remove_prefix(result.size);
    }
    return true;
}

std::chrono::steady_clock::time_point SystemMonotonicClock::now() { return std::chrono::steady_clock::now(); }

void SystemMonotonicClock::sleep_for(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

void run_stop_procedure(StoppableProcess& process, MonotonicClock& clock) {
    process.send_shutdown_and_close_input();
    // Taken after the request has been sent, so time spent sending it does not shorten the grace
    // period.
    const auto deadline = clock.now() + kStopGracePeriod;
    const bool waits = process.can_wait_for_end();
    for (auto now = clock.now(); now < deadline; now = clock.now()) {
        if (waits) {
            // Rounded up, so that a wait never ends just short of the deadline and spins.
            if (process.wait_for_end(std::chrono::ceil<std::chrono::milliseconds>(deadline - now))) {
                return;
            }
            // The wait may have ended early; the loop reads the clock again and waits for the time
            // that remains.
            continue;
        }
        if (process.has_ended()) {
            return;
        }
        clock.sleep_for(kStopPollInterval);
    }
    process.terminate_and_wait();
}

}  // namespace tessarine
