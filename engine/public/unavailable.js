// The page shown while the workspace cannot be opened: Retry asks the engine
// to open it again, and the workspace itself loads once it has.

const button = document.getElementById('retry');
const reason = document.getElementById('unavailable-reason');
const status = document.getElementById('retry-status');

button.addEventListener('click', async () => {
  button.disabled = true;
  status.textContent = 'Trying again…';
  try {
    const res = await fetch('/api/retry', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' });
    const answer = await res.json();
    if (res.ok) {
      status.textContent = answer.message;
      location.reload();
      return;
    }
    reason.textContent = answer.error;
    status.textContent = 'It still cannot be opened.';
  } catch {
    status.textContent = 'The engine did not answer. Close Tessarine and start it again.';
  } finally {
    button.disabled = false;
    button.focus();
  }
});
