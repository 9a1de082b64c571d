// The consent a cashier's guarded operation needs: a request an administrator approves from
// the bell, or the administrator's 4-digit code. The program checks it; this only asks.
import { useEffect, useState } from 'preact/hooks';
import { html } from '../html.js';

// Whether the platform says the device is online, following its events.
export function useOnline() {
  const [online, setOnline] = useState(navigator.onLine !== false);
  useEffect(() => {
    const on = () => setOnline(true);
    const off = () => setOnline(false);
    addEventListener('online', on);
    addEventListener('offline', off);
    return () => {
      removeEventListener('online', on);
      removeEventListener('offline', off);
    };
  }, []);
  return online;
}

export const CODE_REFUSAL = 'Ingrese el codigo de 4 digitos que le dio el administrador.';

// Only digits, at most four.
export function codeDigits(text) {
  return String(text).replace(/\D/g, '').slice(0, 4);
}

// `mode`: "request" or "code"; `sent`: a request is out and waits for the administrator.
export function ConsentSection({ mode, online, code, onCode, onMode, sent, onDismiss }) {
  if (sent) {
    return html`
      <div class="alert alert--info" data-testid="consent-sent">
        <p><strong>Solicitud enviada</strong></p>
        <p>Se aplicara en esta caja cuando un administrador la apruebe. Si la rechaza, no cambia nada.</p>
        ${onDismiss ? html`<button class="btn btn--secondary" onClick=${onDismiss}>Entendido</button>` : null}
      </div>`;
  }
  if (mode === 'request') {
    return html`
      <div class="alert alert--info" data-testid="consent-request">
        <p>Se enviara una solicitud a un administrador. La accion se aplica en esta caja cuando la apruebe.</p>
        <button class="link" type="button" data-testid="consent-use-code" onClick=${() => onMode('code')}>
          Tengo el codigo del administrador</button>
      </div>`;
  }
  return html`
    <div class="alert alert--info" data-testid="consent-code">
      <label class="label">Codigo del administrador
        <input class="field num" type="password" inputmode="numeric" autocomplete="off" maxlength="4"
               value=${code} data-testid="consent-code-field"
               onInput=${(e) => onCode(codeDigits(e.currentTarget.value))} />
      </label>
      ${online
        ? html`<button class="link" type="button" data-testid="consent-use-request" onClick=${() => onMode('request')}>
            Enviar una solicitud en su lugar</button>`
        : html`<p class="muted small">Sin internet: pida el codigo de 4 digitos al administrador.</p>`}
    </div>`;
}
