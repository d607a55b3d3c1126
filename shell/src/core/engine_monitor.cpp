#include "engine_monitor.h"

#include "engine_handshake.h"
#include "messages.h"

namespace tessarine {

void run_engine_monitor(LineReceiver lines, const ShutdownFlag& shutdown, const MonitorHost& host) {
    bool stop_seen = false;
    for (LineReceiver::Received next = lines.receive(); next.status == LineReceiver::Status::line;
         next = lines.receive()) {
        stop_seen = stop_seen || is_stop_event(next.line);
    }
    if (shutdown->load()) {
        return;
    }
    if (stop_seen) {
        host.request_exit(0);
        return;
    }
    // The window stays usable under the dialog: closing it, or a SIGTERM, must not turn the engine's
    // crash into a clean exit.
    host.hold_exit_status(1);
    host.show_error_dialog(messages::kEngineStoppedUnexpectedly);
    host.request_exit(1);
}

}  // namespace tessarine
