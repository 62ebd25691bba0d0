// Work of the page that is not stored yet, by key. Whatever starts work that
// must not be lost marks it pending and clears it once it is stored, so the
// leave check can answer from one place.
const pending = new Set();

export function markPending(key) {
  pending.add(key);
}

export function clearPending(key) {
  pending.delete(key);
}

export function hasUnsavedWork() {
  return pending.size > 0;
}
