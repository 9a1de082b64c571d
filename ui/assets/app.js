import { render } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { html } from './html.js';
import { invoke } from './bridge.js';
import { StartScreen } from './screens/start.js';
import { LoginGate } from './screens/login-gate.js';
import { ShellHome } from './screens/shell-home.js';
import { FirstDownload, useFirstDownload } from './screens/first-download.js';
import { DATA_CHANGED_EVENT } from './screens/sync-status.js';

// The start never holds the screen longer than this; without an answer the login gate shows.
const START_LIMIT_MS = 3000;

function withLimit(promise, ms) {
  return Promise.race([promise, new Promise((resolve) => setTimeout(() => resolve(null), ms))]);
}

function App() {
  const [start, setStart] = useState(null);
  const [error, setError] = useState(null);
  const [attempt, setAttempt] = useState(0);
  const [download, setDownload] = useFirstDownload();

  // New data from the cloud may change the stores and the signed-in user: the shell reads
  // its state again (the open screen stays).
  useEffect(() => {
    // No time limit here: the screen already shows a state, a late answer only updates it.
    const again = () => invoke('shell.start').then((state) => { if (state) setStart(state); }).catch(() => {});
    window.addEventListener(DATA_CHANGED_EVENT, again);
    return () => window.removeEventListener(DATA_CHANGED_EVENT, again);
  }, []);

  useEffect(() => {
    let cancelled = false;
    setError(null);
    withLimit(invoke('shell.start'), START_LIMIT_MS)
      .then((answer) => {
        if (cancelled) return;
        const state = answer ?? { gate: 'LOGIN', businesses: [], user: null, activeTenantId: null };
        invoke('shell.log', { level: 'info', message: `interfaz lista ${state.version ?? ''}`.trim() }).catch(() => {});
        setStart(state);
      })
      .catch((text) => { if (!cancelled) setError(text); });
    return () => { cancelled = true; };
  }, [attempt]);

  // The first download of the business holds the screen until it is done (or skipped).
  if (download?.visible) {
    return html`<${FirstDownload} view=${download}
      onChanged=${() => invoke('sync.firstDownload').then((v) => {
        setDownload(v);
        if (!v.visible) setAttempt((n) => n + 1);
      }).catch(() => {})} />`;
  }
  if (start?.gate === 'SHELL') return html`<${ShellHome} start=${start} />`;
  if (start) return html`<${LoginGate} start=${start} />`;
  return html`<${StartScreen} error=${error} onRetry=${() => setAttempt((n) => n + 1)} />`;
}

render(html`<${App} />`, document.getElementById('app'));
