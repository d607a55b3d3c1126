// What the page says: the one polite live region (results, outcomes, the reasons a change was
// refused) and the toast that shows an outcome to the eye. The desktop shell calls toast("CSV
// saved to ...") as a global once it has saved an export; the entry module makes it global.

// Says a message through the live region. Each message is a new element in the region, which
// stays: WebKitGTK's accessibility bridge reports an element added to a live region (the
// children-changed event a screen reader speaks from, with the region's container-live), but
// not a text node replacing another. The old message goes first, so the same words said twice
// are said twice.
export function announce(message) {
  const el = document.getElementById('announcer');
  if (!el || !message) return;
  clearTimeout(announce.timer);
  el.replaceChildren();
  announce.timer = setTimeout(() => {
    const said = document.createElement('p');
    said.textContent = String(message);
    el.replaceChildren(said);
  }, 60);
}

// The toast is for the eye; what it says is announced as well, unless the caller moves the
// focus to a message saying the same (quiet).
export function toast(message, { quiet = false } = {}) {
  if (!quiet) announce(message);
  const el = document.getElementById('toast');
  if (!el) return;
  el.textContent = String(message);
  el.hidden = false;
  // Let the element lay out before the transition starts.
  requestAnimationFrame(() => el.classList.add('show'));
  clearTimeout(toast.hideTimer);
  toast.hideTimer = setTimeout(() => {
    el.classList.remove('show');
    toast.hideTimer = setTimeout(() => {
      el.hidden = true;
    }, 250);
  }, 4500);
}
