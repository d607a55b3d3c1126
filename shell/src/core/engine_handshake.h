#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "line_queue.h"
#include "result.h"

namespace tessarine {

inline constexpr std::chrono::seconds kEngineStartupTimeout{20};

// Reads the engine's start-up response (its first output line) and returns the engine address it
// reports, or the message to show.
[[nodiscard]] Result<std::string> interpret_startup_response(std::string_view line);

// How the first line is waited for: by default in LineReceiver::receive_until; a window whose event
// loop must keep turning meanwhile passes its own wait.
using FirstLineWait =
    std::function<LineReceiver::Received(LineReceiver&, std::chrono::steady_clock::time_point)>;

// Waits until `deadline` for the first line from the engine and interprets it. Later lines stay
// queued for the engine output monitor.
[[nodiscard]] Result<std::string> await_engine_ready(LineReceiver& lines,
                                                     std::chrono::steady_clock::time_point deadline,
                                                     const FirstLineWait& wait = {});

// True when the line holds exactly one JSON object whose "event" member is the string "stopped".
[[nodiscard]] bool is_stop_event(std::string_view line);

}  // namespace tessarine
