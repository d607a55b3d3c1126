#pragma once

#include <memory>
#include <string>

#include "line_queue.h"
#include "result.h"
#include "stop_procedure.h"

namespace tessarine {

// The sole owner of the running engine process. Releasing it stops the engine: "shutdown\n" and the
// end of input, up to 3 seconds of grace, then forced termination. So every way out of the program
// that still holds the engine stops it without further code.
class Engine {
public:
    // Takes over a started engine process (the platform's launch makes them).
    explicit Engine(std::unique_ptr<StoppableProcess> process);
    Engine(Engine&&) noexcept;
    Engine& operator=(Engine&&) noexcept;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    ~Engine();

private:
    std::unique_ptr<StoppableProcess> process_;
};

struct LaunchedEngine {
    Engine engine;
    LineReceiver lines;  // the engine's standard output, line by line
};

// Starts the engine of the app folder hidden, with its output read into a line queue by a background
// thread.
[[nodiscard]] Result<LaunchedEngine> launch_engine(const std::string& app_folder);

}  // namespace tessarine
