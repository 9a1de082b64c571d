// Navigation requests pass the guards that screens register: the sales screen uses one to
// keep an unfinished sale from being left behind. A guard that returns true takes the
// request, and the navigation does not happen.
const guards = new Set();

export function registerNavigationGuard(guard) {
  guards.add(guard);
  return () => guards.delete(guard);
}

export function navigationAllowed(target) {
  for (const guard of guards) {
    try {
      if (guard(target) === true) return false;
    } catch {
      // A failing guard does not trap the user on its screen.
    }
  }
  return true;
}

// This window's own name, kept across its reloads (the browser's session storage is per
// window): the program comes back to the view this window had open, not another window's.
const WINDOW_KEY = 'tiquel_window_id';
export function windowId() {
  try {
    let id = sessionStorage.getItem(WINDOW_KEY);
    if (!id) {
      id = globalThis.crypto?.randomUUID?.() ?? `${Date.now()}-${Math.random().toString(36).slice(2)}`;
      sessionStorage.setItem(WINDOW_KEY, id);
    }
    return id;
  } catch {
    return '';
  }
}
