#pragma once

#include <mutex>
#include <optional>

#include "engine_monitor.h"
#include "engine_process.h"

namespace tessarine {

// The running engine, once start-up has handed it to the application. Only the main thread locks it.
struct EngineSlot {
    std::mutex mutex;
    std::optional<Engine> engine;
};

// Marks the end of the engine as the shell's own doing, empties the slot and stops the engine it held
// (while the lock is held). Used when the event loop ends and when the window cannot be created.
inline void stop_engine_in_slot(EngineSlot& slot, const ShutdownFlag& shutdown) {
    shutdown->exchange(true);
    std::lock_guard lock(slot.mutex);
    std::optional<Engine> engine = std::exchange(slot.engine, std::nullopt);
    engine.reset();  // the stop procedure runs here
}

}  // namespace tessarine
