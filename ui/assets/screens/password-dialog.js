// The administrator's password before a change that asks for it; `lead` says which change.
import { useState } from 'preact/hooks';
import { html } from '../html.js';

export function PasswordDialog({ lead, testid, onConfirm, onCancel, error, busy }) {
  const [password, setPassword] = useState('');
  return html`
    <div class="modal" role="dialog" aria-modal="true" aria-label="Confirmar con su contraseña">
      <form class="modal__box" onSubmit=${(e) => { e.preventDefault(); onConfirm(password); }}>
        <h2 class="modal__title">Confirmar con su contraseña</h2>
        <p class="card__lead">${lead}</p>
        <input class="field" type="password" autofocus value=${password} autocomplete="current-password"
               onInput=${(e) => setPassword(e.target.value)} aria-label="Su contraseña" data-testid=${testid} />
        ${error ? html`<div class="alert alert--error" role="alert">${error}</div>` : null}
        <div class="actions">
          <button class="btn btn--primary" type="submit" disabled=${busy} data-testid=${testid + '-ok'}>Confirmar</button>
          <button class="btn btn--secondary" type="button" onClick=${onCancel}>Cancelar</button>
        </div>
      </form>
    </div>`;
}
