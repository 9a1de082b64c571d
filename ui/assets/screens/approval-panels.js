// The administrator's panels of the staff screen: the 4-digit code read out to a cashier
// without connection, and which till operations need consent.
import { useEffect, useState } from 'preact/hooks';
import { html } from '../html.js';
import { invoke } from '../bridge.js';

export function CodePanel() {
  const [panel, setPanel] = useState(null);
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    let alive = true;
    const read = () => invoke('approvals.codePanel').then((p) => alive && setPanel(p)).catch((e) => alive && setError(String(e)));
    read();
    const timer = setInterval(read, 1000);
    return () => {
      alive = false;
      clearInterval(timer);
    };
  }, []);
  if (!panel) return error ? html`<p class="field-error" role="alert">${error}</p>` : null;
  const generate = () => {
    if (panel.confirm && !confirm(panel.confirm)) return;
    setBusy(true);
    setError('');
    invoke('approvals.generateCode')
      .then(setPanel)
      .catch((e) => setError(String(e) || 'No se pudo generar el codigo.'))
      .finally(() => setBusy(false));
  };
  return html`
    <section class="card" data-testid="code-panel">
      <h2 class="card__title">Codigo de anulacion</h2>
      <p class="muted">${panel.intro}</p>
      ${panel.code ? html`<p class="void-code num" data-testid="void-code">${panel.code}</p>` : null}
      <p data-testid="void-code-text">${panel.text}</p>
      ${error ? html`<p class="field-error" role="alert">${error}</p>` : null}
      <button class="btn btn--secondary" disabled=${busy} onClick=${generate} data-testid="generate-code">${panel.button}</button>
    </section>`;
}

export function PermissionsPanel() {
  const [view, setView] = useState(null);
  const [error, setError] = useState('');
  useEffect(() => {
    invoke('approvals.permissions').then(setView).catch((e) => setError(String(e)));
  }, []);
  if (!view) return error ? html`<p class="field-error" role="alert">${error}</p>` : null;
  // Saved at once; a refusal brings the previous choice back.
  const choose = (action, policy) => {
    const before = view;
    setError('');
    setView({ ...view, rows: view.rows.map((r) => (r.action === action ? { ...r, policy } : r)) });
    invoke('approvals.savePermission', { action, policy })
      .then(setView)
      .catch((e) => {
        setView(before);
        setError(String(e) || 'No se pudieron guardar los permisos.');
      });
  };
  return html`
    <section class="card" data-testid="permissions-panel">
      <h2 class="card__title">Permisos de caja</h2>
      <p class="muted">${view.intro}</p>
      <table class="table">
        <tbody>
          ${view.rows.map((r) => html`
            <tr key=${r.action}>
              <td>${r.label}</td>
              <td>
                <div class="segmented" role="group" aria-label=${r.label}>
                  ${view.choices.map((c) => html`
                    <button key=${c.value} class=${'segmented__item' + (r.policy === c.value ? ' segmented__item--on' : '')}
                            aria-pressed=${r.policy === c.value} data-testid=${'policy-' + r.action + '-' + c.value}
                            onClick=${() => r.policy !== c.value && choose(r.action, c.value)}>${c.label}</button>`)}
                </div>
              </td>
            </tr>`)}
        </tbody>
      </table>
      ${error ? html`<p class="field-error" role="alert">${error}</p>` : null}
    </section>`;
}
