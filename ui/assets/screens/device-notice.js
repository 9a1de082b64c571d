import { useEffect, useState } from 'preact/hooks';
import { html } from '../html.js';
import { invoke } from '../bridge.js';
import { Dialog } from './pos/dialogs.js';

// Opened when someone tries to sell on a device that is not a till: why not, and what the
// user may do about it (an administrator activates the device, anyone else tells one).
export function DeviceNotice({ onClose }) {
  const [notice, setNotice] = useState(null);
  const [view, setView] = useState(null);
  const [password, setPassword] = useState('');
  const phone = Math.min(window.innerWidth, window.innerHeight) < 600 && matchMedia('(pointer: coarse)').matches;
  useEffect(() => {
    invoke('device.notice', { formFactor: phone ? 'PHONE' : 'DESKTOP' }).then(setNotice).catch(() => {});
  }, []);
  // The operation's answer arrives later: follow it until it ends.
  useEffect(() => {
    if (!view?.busy) return undefined;
    const t = setTimeout(() => invoke('device.view').then(setView).catch(() => {}), 500);
    return () => clearTimeout(t);
  }, [view]);
  if (!notice) return null;
  const notify = notice.action === 'notifyAdmin';
  // The notice goes out in the user's name: the cloud checks the password before filing it.
  const act = () => invoke(notify ? 'device.notifyAdmin' : 'device.selfApprove', notify ? { password } : {})
    .then((v) => { setPassword(''); setView(v); }).catch((error) => setView({ error }));
  return html`
    <${Dialog} title=${notice.title} onClose=${onClose} testid="device-notice">
      <p class="device-notice__text">${notice.text}</p>
      ${notice.action ? html`<p class="muted">${notice.actionHint}</p>` : null}
      ${notify && !view?.notice ? html`
        <label class="label">Su contraseña
          <input class="field" type="password" autocomplete="current-password" value=${password}
            onInput=${(e) => { setPassword(e.target.value); if (view?.error) setView(null); }} onKeyDown=${(e) => { if (e.key === 'Enter') act(); }}
            data-testid="device-notice-password" />
        </label>` : null}
      ${view?.error ? html`<div class="alert alert--error" role="alert">${view.error}</div>` : null}
      ${view?.notice ? html`<div class="alert alert--info" role="status" data-testid="device-notice-done">${view.notice}</div>` : null}
      <div class="actions">
        ${notice.action && !view?.notice ? html`
          <button class="btn btn--primary" disabled=${Boolean(view?.busy)} onClick=${act} data-testid="device-notice-action">
            ${notice.actionLabel}</button>` : null}
        <button class="btn btn--secondary" onClick=${onClose}>Cerrar</button>
      </div>
    <//>`;
}
