#pragma once

namespace tessarine {

// GTK's accessibility bridge makes a socket in the user's runtime folder when the first accessibility
// client talks to the program, and removes it only from an atexit handler. The shell ends with
// _Exit once its event loop has ended (detached threads may still be blocked), which skips that
// handler; this removes the socket, and the folder made for it, beforehand. Sockets of other
// programs are never touched: only those this process is listening on are removed.
void remove_accessibility_bridge_socket();

}  // namespace tessarine
