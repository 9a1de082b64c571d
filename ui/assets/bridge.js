// How the interface reaches the program. Inside the window the webview's "tiquel" message
// handler carries the call; when the program serves the interface on loopback, each command
// is POST /ipc/<name> with this launch's token. Every failure rejects with one Spanish text.

const handler = globalThis.webkit?.messageHandlers?.tiquel;
const TOKEN_KEY = 'tiquel.token';

function launchToken() {
  const match = /(?:^#|&)token=([0-9a-f]+)/.exec(location.hash);
  if (match) {
    sessionStorage.setItem(TOKEN_KEY, match[1]);
    // The token stays out of the address bar, screenshots and history.
    history.replaceState(null, '', location.pathname + location.search);
    return match[1];
  }
  return sessionStorage.getItem(TOKEN_KEY);
}

const token = handler ? null : launchToken();

export const insideHost = Boolean(handler || token);
// Inside the program's own window, not a browser tab served on loopback.
export const inWindow = Boolean(handler);

function message(error) {
  if (typeof error === 'string') return error;
  return String(error?.message ?? error);
}

export async function invoke(name, args = {}) {
  if (handler) {
    let answer;
    try {
      answer = await handler.postMessage(JSON.stringify({ name, args }));
    } catch (error) {
      throw message(error);
    }
    return JSON.parse(answer);
  }
  if (token) {
    let response;
    try {
      response = await fetch('/ipc/' + encodeURIComponent(name), {
        method: 'POST',
        headers: { 'content-type': 'application/json', 'x-tiquel-token': token },
        body: JSON.stringify(args),
      });
    } catch {
      throw 'No se pudo comunicar con Tiquel';
    }
    const body = await response.json().catch(() => null);
    if (response.ok) return body;
    throw body?.error ?? `Tiquel respondio con el estado ${response.status}`;
  }
  throw 'Comando nativo no disponible: ' + name;
}

// Opens a permitted external link (WhatsApp). Returns true when the host took the link, so
// the page must not follow it; outside the host the ordinary link does the job.
export function openExternal(url) {
  if (!insideHost) return false;
  invoke('open_external', { url }).catch(() => {});
  return true;
}
