'use strict';
// The routes: method and path to what answers. Each domain registers its own
// (engine.cjs); nothing else reaches route code. A handler is given the
// request as { url, body, origin, key, template } and returns (or promises)
// what is sent: JSON for get and post, HTML for page, a file for download.

const MAX_BODY_BYTES = 64 * 1024;

class Router {
  constructor() {
    this.routes = new Map();
  }

  add(method, path, route) {
    const key = `${method} ${path}`;
    if (this.routes.has(key)) throw new Error(`${key} has two routes`);
    this.routes.set(key, route);
  }

  // options.always: the route answers even while guard() refuses the others.
  // options.read: a POST that changes nothing (guardChanges lets it through).
  get(path, handler, { always = false } = {}) {
    this.add('GET', path, { kind: 'json', handler, always });
  }

  page(path, handler, { always = false } = {}) {
    this.add('GET', path, { kind: 'html', handler, always });
  }

  download(path, handler) {
    this.add('GET', path, { kind: 'download', handler });
  }

  /** A file of the page: { body, type }. */
  asset(path, asset) {
    this.add('GET', path, { kind: 'asset', asset });
  }

  /**
   * A POST of JSON of at most `limit` bytes; a larger one is refused with `tooLarge`.
   * options.text(url): the route also takes UTF-8 text (text/csv or text/plain) of at most
   * `limit` bytes, read as it arrives: it returns { write(text), end() } for one request's
   * body, given it piece by piece; what end() returns is the handler's body. Either may
   * throw to refuse the request; the rest of the body is then not read.
   */
  post(path, handler, { limit = MAX_BODY_BYTES, tooLarge = 'The request is too large.', always = false, read = false, text = null } = {}) {
    this.add('POST', path, { kind: 'json', handler, limit, tooLarge, always, read, change: !read, text });
  }

  /** Runs check() before every route's handler but those marked always; it throws to refuse. */
  guard(check, which = () => true) {
    for (const route of this.routes.values()) {
      if (route.always || !route.handler || !which(route)) continue;
      const { handler } = route;
      route.handler = (request) => {
        check();
        return handler(request);
      };
    }
  }

  /** Runs check() before every POST that changes something (not read, not always). */
  guardChanges(check) {
    this.guard(check, (route) => route.change);
  }

  /** The route of a method (HEAD is GET) and path, or null. */
  find(method, path) {
    return this.routes.get(`${method === 'HEAD' ? 'GET' : method} ${path}`) || null;
  }

  /** Whether any method is routed at this path (else it is not found at all). */
  knows(path) {
    for (const key of this.routes.keys()) if (key.slice(key.indexOf(' ') + 1) === path) return true;
    return false;
  }
}

module.exports = { Router, MAX_BODY_BYTES };
