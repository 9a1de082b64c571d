import { useEffect, useRef, useState } from 'preact/hooks';
import { html } from '../html.js';
import { invoke } from '../bridge.js';
import { TopBar } from './topbar.js';

const TEXTS = {
  recovery: {
    title: 'Nueva Contraseña',
    lead: 'Ingresa tu nueva contraseña para Tiquel',
    button: 'Actualizar Contraseña',
  },
  invite: {
    title: 'Cree su contraseña',
    lead: 'Con ella iniciará sesión como administrador de su negocio',
    button: 'Guardar contraseña',
  },
};

// A link from the mail (a password reset or an invitation) opened this form; once saved the
// person signs in again with the new password.
export function PasswordForm({ kind, onDone }) {
  const texts = TEXTS[kind] ?? TEXTS.recovery;
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState(null);
  const field = useRef(null);
  useEffect(() => field.current?.focus(), []);

  const follow = (view) => {
    if (view.busy) {
      setTimeout(() => invoke('login.view').then(follow).catch((text) => { setBusy(false); setError(text); }), 300);
      return;
    }
    setBusy(false);
    if (!view.passwordForm) onDone();
    else setError(view.error);
  };
  const save = (event) => {
    event.preventDefault();
    setError(null);
    setBusy(true);
    invoke('login.setPassword', { password }).then(follow).catch((text) => { setBusy(false); setError(text); });
  };
  return html`
    <${TopBar} />
    <main class="page">
      <section class="card login" data-testid="password-form">
        <h1 class="card__title">${texts.title}</h1>
        <p class="card__lead">${texts.lead}</p>
        ${error ? html`<div class="alert alert--error" role="alert" data-testid="password-error">${error}</div>` : null}
        <form onSubmit=${save}>
          <label class="label">Contraseña
            <input class="field" type="password" autocomplete="new-password" ref=${field} value=${password}
              onInput=${(e) => setPassword(e.target.value)} data-testid="password-new" />
          </label>
          <div class="actions">
            <button class="btn btn--primary btn--wide" type="submit" disabled=${busy} data-testid="password-save">
              ${busy ? 'Guardando...' : texts.button}
            </button>
            <button class="btn btn--secondary" type="button" disabled=${busy}
              onClick=${() => invoke('login.cancelPassword').then(onDone).catch(() => onDone())}>Cancelar</button>
          </div>
        </form>
      </section>
    </main>`;
}

// A link from the mail that brought the application back here: its session goes to the
// program and leaves the address bar.
export async function takeMailedLink() {
  const hash = new URLSearchParams(location.hash.slice(1));
  if (!hash.has('access_token') && !hash.has('error_description')) return null;
  history.replaceState(null, '', location.pathname + location.search);
  if (hash.has('error_description')) return { error: hash.get('error_description') };
  try {
    const view = await invoke('login.linkSession', {
      accessToken: hash.get('access_token') ?? '',
      refreshToken: hash.get('refresh_token') ?? '',
      expiresAt: Number(hash.get('expires_at') ?? 0),
      type: hash.get('type') ?? '',
    });
    return { view };
  } catch (text) {
    return { error: String(text) };
  }
}
