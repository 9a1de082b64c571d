import { render } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { html } from './html.js';
import { invoke } from './bridge.js';
import { windowId } from './navigation.js';
import { StartScreen } from './screens/start.js';
import { LoginGate } from './screens/login-gate.js';
import { DeviceAccess } from './screens/device-access.js';
import { ShellHome } from './screens/shell-home.js';
import { FirstDownload, useFirstDownload } from './screens/first-download.js';
import { DATA_CHANGED_EVENT } from './screens/sync-status.js';
import { PasswordForm, takeMailedLink } from './screens/password-form.js';

// The start never holds the screen longer than this; without an answer the login gate shows.
const START_LIMIT_MS = 3000;

// What the screen shows while a slow start has not answered.
const LOGIN_WITHOUT_START = { gate: 'LOGIN', businesses: [], user: null, activeTenantId: null };

function withLimit(promise, ms) {
  return Promise.race([promise, new Promise((resolve) => setTimeout(() => resolve(null), ms))]);
}

// What the device tells the cloud about itself, and when its access should be checked again.
function reportDevice() {
  let renderer = '';
  try {
    const gl = document.createElement('canvas').getContext('webgl');
    const ext = gl?.getExtension('WEBGL_debug_renderer_info');
    renderer = String((ext && gl.getParameter(ext.UNMASKED_RENDERER_WEBGL)) || '');
  } catch {
    renderer = '';
  }
  invoke('device.reportInfo', {
    userAgent: navigator.userAgent, renderer, processors: navigator.hardwareConcurrency || 0,
  }).catch(() => {});
  window.addEventListener('online', () => invoke('device.reportNetwork', { online: true }).catch(() => {}));
  window.addEventListener('offline', () => invoke('device.reportNetwork', { online: false }).catch(() => {}));
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') invoke('device.reportVisible').catch(() => {});
  });
}

// The start screen waits for the device's first check at most this long.
const DEVICE_CHECK_WAIT_MS = 8000;

function App() {
  const [start, setStart] = useState(null);
  const [error, setError] = useState(null);
  const [attempt, setAttempt] = useState(0);
  const [download, setDownload] = useFirstDownload();
  // The password form a mailed link opened, and what a spent link said.
  const [passwordForm, setPasswordForm] = useState(null);
  const [linkError, setLinkError] = useState(null);

  // New data from the cloud may change the stores and the signed-in user: the shell reads
  // its state again (the open screen stays).
  useEffect(() => {
    // No time limit here: the screen already shows a state, a late answer only updates it.
    const again = () => invoke('shell.start', { window: windowId() }).then((state) => { if (state) setStart(state); }).catch(() => {});
    window.addEventListener(DATA_CHANGED_EVENT, again);
    return () => window.removeEventListener(DATA_CHANGED_EVENT, again);
  }, []);

  useEffect(reportDevice, []);

  // While the device's first check runs, the start screen stays; then the shell asks again.
  useEffect(() => {
    if (start?.gate !== 'START') return undefined;
    const began = Date.now();
    const again = setInterval(() => {
      invoke('shell.start', { window: windowId() }).then((state) => {
        if (state.gate !== 'START' || Date.now() - began > DEVICE_CHECK_WAIT_MS) setStart({ ...state, gate: state.gate === 'START' ? 'DEVICE' : state.gate });
      }).catch(() => {});
    }, 300);
    return () => clearInterval(again);
  }, [start?.gate]);

  useEffect(() => {
    let cancelled = false;
    setError(null);
    const link = attempt === 0 ? takeMailedLink() : Promise.resolve(null);
    link.then((taken) => {
      if (taken?.error) setLinkError(taken.error);
      return invoke('login.view').then((view) => { if (!cancelled) setPasswordForm(view.passwordForm ?? null); });
    }).catch(() => {});
    const started = link.then(() => invoke('shell.start', { window: windowId() }));
    withLimit(started, START_LIMIT_MS)
      .then((answer) => {
        if (cancelled) return;
        invoke('shell.log', { level: 'info', message: `interfaz lista ${answer?.version ?? '(inicio lento)'}` }).catch(() => {});
        if (answer) {
          setStart(answer);
          return;
        }
        setStart(LOGIN_WITHOUT_START);
        // A slow start still counts when it comes: the saved session replaces the login form,
        // unless the user has moved on from it meanwhile.
        started.then((late) => {
          if (!cancelled && late) setStart((shown) => (shown === LOGIN_WITHOUT_START ? late : shown));
        }).catch(() => {});
      })
      .catch((text) => { if (!cancelled) setError(text); });
    return () => { cancelled = true; };
  }, [attempt]);

  if (passwordForm) {
    return html`<${PasswordForm} kind=${passwordForm} onDone=${() => { setPasswordForm(null); setAttempt((n) => n + 1); }} />`;
  }
  // The first download of the business holds the screen until it is done (or skipped).
  if (download?.visible) {
    return html`<${FirstDownload} view=${download}
      onChanged=${() => invoke('sync.firstDownload').then((v) => {
        setDownload(v);
        if (!v.visible) setAttempt((n) => n + 1);
      }).catch(() => {})} />`;
  }
  if (start?.gate === 'SHELL') return html`<${ShellHome} start=${start} />`;
  if (start?.gate === 'DEVICE') return html`<${DeviceAccess} start=${start} onOperate=${() => setAttempt((n) => n + 1)} />`;
  if (start?.gate === 'START') return html`<${StartScreen} />`;
  if (start) {
    return html`<${LoginGate} start=${start} linkError=${linkError} onPasswordForm=${setPasswordForm}
      onEntered=${() => setAttempt((n) => n + 1)} />`;
  }
  return html`<${StartScreen} error=${error} onRetry=${() => setAttempt((n) => n + 1)} />`;
}

render(html`<${App} />`, document.getElementById('app'));
