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
