'use strict';
// What keeps the window's requests getting through whatever else connects to
// the port: a connection that sends no request is closed after a few seconds,
// a refused one at once, and past a cap the oldest idle connection makes room
// for a new one. Lines about refused requests are kept to a few a minute, with
// a count of the rest, so a flood cannot fill desktop.log.

// A connection that has sent no request by then is closed.
const FIRST_REQUEST_MS = 5000;
// Connections kept open at once; the window uses a handful.
const MAX_CONNECTIONS = 32;
// A refused connection is closed by then even if the client keeps it open; sooner, a reset
// could reach the client before the answer it has not read yet.
const REFUSED_GRACE_MS = 2000;
const LINES_PER_MINUTE = 5;

/**
 * Watches the server's connections as above. Returns { busy(req, res): marks a request in flight
 * on its connection until its answer ends, keyed(req): marks its connection as the window's, drop(res): closes a refused request's connection,
 * linger(req): lets in the rest of the body of a request answered before it ended (see there) }.
 */
function guardConnections(server, { maxConnections = MAX_CONNECTIONS, firstRequestMs = FIRST_REQUEST_MS } = {}) {
  const open = new Map(); // socket -> requests in flight, oldest connection first
  server.on('connection', (socket) => {
    open.set(socket, 0);
    socket.once('close', () => open.delete(socket));
    const silent = setTimeout(() => {
      if (!socket.requested) socket.destroy();
    }, firstRequestMs);
    silent.unref();
    socket.once('close', () => clearTimeout(silent));
    if (open.size > maxConnections) {
      // The oldest idle connection that never sent a keyed request makes room first: anything on
      // the machine can open those, and only the window's own are worth keeping.
      let idle = null;
      for (const [other, inFlight] of open) {
        if (other === socket || inFlight !== 0) continue;
        if (!other.keyed) {
          idle = other;
          break;
        }
        idle = idle || other;
      }
      (idle || socket).destroy();
    }
  });
  return {
    busy(req, res) {
      const { socket } = req;
      socket.requested = true;
      open.set(socket, (open.get(socket) || 0) + 1);
      res.once('close', () => {
        if (open.has(socket)) open.set(socket, open.get(socket) - 1);
      });
    },
    /** Marks a request's connection as the window's: it carried the key or the session's cookie. */
    keyed(req) {
      req.socket.keyed = true;
    },
    drop(res) {
      res.once('finish', () => setTimeout(() => res.socket && res.socket.destroy(), REFUSED_GRACE_MS).unref());
    },
    /**
     * A request answered before its body has all come (refused as it arrived): the rest is let
     * in and dropped as it comes, since a client that reads no answer before it has sent its
     * whole body would otherwise be cut off by a reset before reading it. A body that has not
     * ended REFUSED_GRACE_MS later is cut off all the same; one that has, leaves the connection
     * open for the next request.
     */
    linger(req) {
      const { socket } = req;
      const overdue = setTimeout(() => socket.destroy(), REFUSED_GRACE_MS);
      overdue.unref();
      req.once('end', () => clearTimeout(overdue));
      socket.once('close', () => clearTimeout(overdue));
      req.resume();
    },
  };
}

/**
 * A log for lines that anyone who can reach the port can cause: at most `perMinute` lines a
 * minute; the rest are counted and the count logged with the next line let through, or by flush().
 */
function limitedLog(log, { perMinute = LINES_PER_MINUTE, now = Date.now } = {}) {
  let windowStart = -Infinity;
  let lines = 0;
  let held = 0;
  const flush = () => {
    if (held) log(`${held} more refused request${held === 1 ? ' was' : 's were'} not logged one by one`);
    held = 0;
  };
  const note = (line) => {
    if (now() - windowStart >= 60_000) {
      flush();
      windowStart = now();
      lines = 0;
    }
    if (lines < perMinute) {
      lines += 1;
      log(line);
    } else {
      held += 1;
    }
  };
  return Object.assign(note, { flush });
}

module.exports = { guardConnections, limitedLog, MAX_CONNECTIONS };
