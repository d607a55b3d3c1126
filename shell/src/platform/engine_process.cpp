/*
 * Ties the stop procedure to ownership: the Engine that still holds the process runs it on
 * destruction.
 */
#include "engine_process.h"

namespace tessarine {

Engine::Engine(std::unique_ptr<StoppableProcess> process) : process_(std::move(process)) {}
Engine::Engine(Engine&&) noexcept = default;

Engine& Engine::operator=(Engine&& other) noexcept {
    if (this != &other) {
        Engine old(std::move(*this));  // the engine held so far is stopped here
        process_ = std::move(other.process_);
    }
    return *this;
}

Engine::~Engine() {
    // Null after a move, so a moved-from Engine stops nothing.
    if (process_) {
        SystemMonotonicClock clock;
        run_stop_procedure(*process_, clock);
    }
}

}  // namespace tessarine
