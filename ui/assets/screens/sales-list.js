// "Ventas & Facturacion": the day's sales with where each electronic document stands; the
// receipt, its XML and CDR, "reenviar", and the day as a spreadsheet.
import { useEffect, useState } from 'preact/hooks';
import { html } from '../html.js';
import { invoke } from '../bridge.js';
import { exportAndSave, saveFile } from '../save.js';
import { ReceiptWindow } from './pos/receipt.js';
import { CancelSaleDialog, ChangePaymentDialog } from './sale-corrections.js';

export function SalesListScreen() {
  const [day, setDay] = useState('');
  const [view, setView] = useState(null);
  const [error, setError] = useState(null);
  const [message, setMessage] = useState(null);
  const [receipt, setReceipt] = useState(null);
  const [correcting, setCorrecting] = useState(null);  // {kind: 'cancel' | 'change', id}
  const load = (d = day) => invoke('salesList.day', { day: d }).then((v) => { setView(v); setDay(v.day); })
    .catch((t) => setError(String(t)));
  useEffect(() => { load(''); }, []);
  const file = (command, saleId) => invoke(command, { saleId }).then(saveFile).then(setMessage)
    .catch((t) => setError(String(t)));
  const resend = (saleId) => invoke('salesList.resend', { saleId }).then((r) => { setMessage(r.message); load(); })
    .catch((t) => setError(String(t)));
  if (!view) return error ? html`<div class="alert alert--error" role="alert">${error}</div>` : null;
  return html`
    <section class="products-admin" data-testid="sales-list">
      <div class="products-admin__head"><h1 class="home__title">Ventas & Facturacion</h1>
        <div class="actions">
          <input class="field" type="date" value=${day} aria-label="Día" data-testid="sales-day"
                 onChange=${(e) => { setError(null); setMessage(null); load(e.target.value); }} />
          <button class="btn btn--secondary" data-testid="sales-export"
                  onClick=${() => exportAndSave('exports.sales', { from: day, to: day }).then(setMessage).catch((t) => setError(String(t)))}>
            Exportar (Excel)</button>
        </div></div>
      ${view.banner.length ? html`<div class="alert alert--warning" role="status" data-testid="sales-banner">
        ${view.banner.map((b) => html`<p key=${b}>${b}</p>`)}</div>` : null}
      ${error ? html`<div class="alert alert--error" role="alert">${error}</div>` : null}
      ${message ? html`<div class="alert alert--info" role="status" data-testid="sales-message">${message}</div>` : null}
      ${view.empty ? html`<p class="empty" data-testid="sales-empty">${view.empty}</p>` : html`
        <table class="table" data-testid="sales-table">
          <thead><tr><th>Hora</th><th>Comprobante</th><th>Cliente</th><th>Pago</th><th class="r">Total</th><th>SUNAT</th><th></th></tr></thead>
          <tbody>${view.rows.map((r) => html`
            <tr key=${r.id} class=${r.cancelled ? 'muted' : ''} data-testid=${'sale-row-' + r.number}>
              <td class="num">${r.time}</td><td>${r.number}</td><td>${r.customer}</td><td>${r.method}</td>
              <td class="money r">${r.total}</td>
              <td>${r.status ? html`<span class=${'pill pill--' + r.status.tone} title=${r.status.help}>${r.status.label}</span>
                <span class="muted small">${r.status.help}</span>` : null}</td>
              <td class="actions">
                <button class="btn btn--secondary" onClick=${() => setReceipt({ id: r.id })}>Ver</button>
                ${r.electronic ? html`
                  <button class="btn btn--secondary" onClick=${() => file('salesList.xml', r.id)} data-testid=${'sale-xml-' + r.number}>XML</button>
                  ${r.cdr ? html`<button class="btn btn--secondary" onClick=${() => file('salesList.cdr', r.id)}>CDR</button>` : null}
                  <button class="btn btn--secondary" onClick=${() => resend(r.id)} data-testid=${'sale-resend-' + r.number}>Reenviar</button>` : null}
                ${r.cancelled ? html`<span class="pill pill--danger">Anulada</span>`
                  : r.pendingApproval ? html`<span class="pill pill--warn" data-testid=${'sale-pending-' + r.number}>Pendiente de aprobacion</span>`
                  : html`
                    <button class="btn btn--secondary" data-testid=${'sale-change-' + r.number}
                            onClick=${() => setCorrecting({ kind: 'change', id: r.id })}>Cambiar pago</button>
                    <button class="btn btn--secondary" data-testid=${'sale-cancel-' + r.number}
                            onClick=${() => setCorrecting({ kind: 'cancel', id: r.id })}>Anular</button>`}
              </td>
            </tr>`)}</tbody>
        </table>`}
      ${correcting ? html`<${correcting.kind === 'cancel' ? CancelSaleDialog : ChangePaymentDialog}
          saleId=${correcting.id}
          onClose=${() => { setCorrecting(null); load(); }}
          onDone=${(m) => { setCorrecting(null); setMessage(m); load(); }} />` : null}
      ${receipt ? html`<${ReceiptWindow} sale=${receipt} onClose=${() => setReceipt(null)} closeLabel="Cerrar" />` : null}
    </section>`;
}
