// The two corrections of a stored sale, from the sales list: "Anular Venta & Devolver Stock"
// and "Corregir Método de Pago". The program checks everything again; these dialogs ask, and
// send a request instead when an administrator must consent.
import { useEffect, useState } from 'preact/hooks';
import { html } from '../html.js';
import { invoke } from '../bridge.js';
import { CODE_REFUSAL, ConsentSection, useOnline } from './consent.js';

// The consent part both dialogs share: none, the administrator's code, or a request.
function useConsent(needed) {
  const online = useOnline();
  const [mode, setMode] = useState(null);
  const [code, setCode] = useState('');
  useEffect(() => { if (needed) setMode(online ? 'request' : 'code'); }, [needed]);
  const request = needed && mode === 'request';
  const authorization = needed && mode === 'code' ? { kind: 'CODE', code } : null;
  const refusal = needed && mode === 'code' && code.length !== 4 ? CODE_REFUSAL : null;
  const section = needed && mode
    ? html`<${ConsentSection} mode=${mode} online=${online} code=${code} onCode=${setCode} onMode=${setMode} />` : null;
  return { request, authorization, refusal, section };
}

function Dialog({ title, testid, onClose, children }) {
  return html`
    <div class="modal" role="dialog" aria-modal="true" aria-label=${title} data-testid=${testid}
         onKeyDown=${(e) => { if (e.key === 'Escape') onClose(); }}>
      <div class="modal__box modal__box--wide">
        <h2 class="modal__title">${title}</h2>
        ${children}
      </div>
    </div>`;
}

export function CancelSaleDialog({ saleId, onClose, onDone }) {
  const [view, setView] = useState(null);
  const [reason, setReason] = useState('');
  const [details, setDetails] = useState('');
  const [error, setError] = useState(null);
  const [sent, setSent] = useState(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    invoke('sales.cancelDialog', { saleId }).then((v) => { setView(v); setReason(v.reasons[0]); })
      .catch((t) => setError(String(t)));
  }, [saleId]);
  const consent = useConsent(view?.needsApproval);
  if (!view) return html`<${Dialog} title="Anular Venta & Devolver Stock" testid="cancel-dialog" onClose=${onClose}>
    ${error ? html`<div class="alert alert--error" role="alert">${error}</div>` : html`<p>Cargando...</p>`}<//>`;
  const confirm = () => {
    if (consent.refusal) return setError(consent.refusal);
    setBusy(true);
    setError(null);
    invoke('sales.cancel', { saleId, reason, details, authorization: consent.authorization, request: consent.request })
      .then((r) => { if (r.requested) setSent(r.message); else onDone(r.message); })
      .catch((t) => setError(String(t) || 'No se pudo anular la venta.'))
      .finally(() => setBusy(false));
  };
  return html`
    <${Dialog} title=${view.title} testid="cancel-dialog" onClose=${onClose}>
      <p class="muted">${view.ticket}</p>
      <p>Monto total a revertir: <strong class="money">${view.total}</strong></p>
      <p>Método de cobro original: <strong>${view.method}</strong></p>
      <p>Productos que regresarán al inventario:</p>
      <ul data-testid="cancel-lines">${view.lines.map((l, i) => html`
        <li key=${i}>${l.quantity} x ${l.name} (${l.subtotal})</li>`)}</ul>
      <div class="alert alert--warning">${view.warning}</div>
      <label class="label">Motivo
        <select class="field" value=${reason} data-testid="cancel-reason" onChange=${(e) => setReason(e.target.value)}>
          ${view.reasons.map((r) => html`<option key=${r} value=${r}>${r}</option>`)}
        </select></label>
      <label class="label">Detalle
        <textarea class="field" value=${details} data-testid="cancel-details" maxlength="200"
                  onInput=${(e) => setDetails(e.target.value)} /></label>
      ${sent ? html`<div class="alert alert--info" data-testid="cancel-sent">${sent}</div>` : consent.section}
      ${error ? html`<div class="alert alert--error" role="alert" data-testid="cancel-error">${error}</div>` : null}
      <div class="actions">
        <button class="btn btn--secondary" onClick=${onClose}>${sent ? 'Cerrar' : 'Volver'}</button>
        ${sent ? null : html`<button class="btn btn--danger" disabled=${busy} data-testid="cancel-confirm" onClick=${confirm}>
          ${consent.request ? 'Enviar solicitud' : 'Confirmar Anulación'}</button>`}
      </div>
    <//>`;
}

export function ChangePaymentDialog({ saleId, onClose, onDone }) {
  const [view, setView] = useState(null);
  const [method, setMethod] = useState('YAPE');
  const [reason, setReason] = useState('');
  const [error, setError] = useState(null);
  const [sent, setSent] = useState(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    invoke('sales.changeDialog', { saleId }).then((v) => { setView(v); setMethod(v.selected); setReason(v.reason); })
      .catch((t) => setError(String(t)));
  }, [saleId]);
  const consent = useConsent(view?.needsApproval);
  if (!view) return html`<${Dialog} title="Corregir Método de Pago" testid="change-dialog" onClose=${onClose}>
    ${error ? html`<div class="alert alert--error" role="alert">${error}</div>` : html`<p>Cargando...</p>`}<//>`;
  const chosen = view.methods.find((m) => m.method === method);
  const confirm = () => {
    if (consent.refusal) return setError(consent.refusal);
    setBusy(true);
    setError(null);
    invoke('sales.changePayment', { saleId, newMethod: method, reason, authorization: consent.authorization,
      request: consent.request })
      .then((r) => { if (r.requested) setSent(r.message); else onDone(r.message); })
      .catch((t) => setError(String(t) || 'No se pudo corregir el pago.'))
      .finally(() => setBusy(false));
  };
  return html`
    <${Dialog} title=${view.title} testid="change-dialog" onClose=${onClose}>
      <p class="muted">${view.ticket}</p>
      <p>Método registrado actualmente: <strong>${view.current}</strong></p>
      <div class="choices" role="radiogroup">${view.methods.map((m) => html`
        <label key=${m.method} class=${'choice' + (m.method === method ? ' choice--on' : '')}>
          <input type="radio" name="method" checked=${m.method === method} data-testid=${'change-' + m.method}
                 onChange=${() => setMethod(m.method)} />
          <strong>${m.label}</strong> <span class="muted small">${m.description}</span></label>`)}</div>
      ${chosen ? html`<div class="alert alert--info" data-testid="change-effect"><strong>Ajuste automático de caja:</strong> ${chosen.effect}</div>` : null}
      <label class="label">Motivo
        <textarea class="field" value=${reason} data-testid="change-reason" onInput=${(e) => setReason(e.target.value)} /></label>
      ${sent ? html`<div class="alert alert--info" data-testid="change-sent">${sent}</div>` : consent.section}
      ${error ? html`<div class="alert alert--error" role="alert" data-testid="change-error">${error}</div>` : null}
      <div class="actions">
        <button class="btn btn--secondary" onClick=${onClose}>${sent ? 'Cerrar' : 'Volver'}</button>
        ${sent ? null : html`<button class="btn btn--primary" disabled=${busy} data-testid="change-confirm" onClick=${confirm}>
          ${consent.request ? 'Enviar solicitud' : 'Confirmar Corrección'}</button>`}
      </div>
    <//>`;
}
