'use strict';
// What is worked out from a workspace (the crafts rows, the shopping list)
// is kept with the parts of the workspace it was worked out from. A change
// builds new parts only where it changes something (document.cjs), so a
// trade, which leaves items, recipes and profit settings as they were,
// finds the crafts rows of the workspace before it; nothing is worked out
// twice, and a view is dropped with the last workspace that holds its parts.

const kept = new WeakMap();

// The views kept for these parts (a Map by name), made when `create` is set.
function viewsOf(parts, create) {
  let level = kept;
  for (const part of parts.slice(0, -1)) {
    let next = level.get(part);
    if (!next) {
      if (!create) return undefined;
      next = new WeakMap();
      level.set(part, next);
    }
    level = next;
  }
  let views = level.get(parts.at(-1));
  if (!views && create) {
    views = new Map();
    level.set(parts.at(-1), views);
  }
  return views;
}

/**
 * The view called `name` of these parts (objects of one workspace: its
 * items list, recipes list, ...), worked out by compute() when first asked for.
 */
function viewOf(parts, name, compute) {
  const views = viewsOf(parts, true);
  if (!views.has(name)) views.set(name, compute());
  return views.get(name);
}

/** The view if it was worked out already, else undefined. */
function keptView(parts, name) {
  const views = viewsOf(parts, false);
  return views && views.get(name);
}

module.exports = { viewOf, keptView };
