// "Arqueo y cuadre de caja": this till's open shift looked over before its close: the digital
// totals to declare, the cash the drawer should hold, the credit and customer payments, and the
// shift's sales, filtered and searched, each one reprinted or its payment corrected. Once the
// shift is closed there is nothing left to look over: the screen goes back.
import { useEffect, useRef, useState } from 'preact/hooks';
import { html } from '../html.js';
import { invoke } from '../bridge.js';
import { useLatest } from '../latest.js';
import { CashMovementDialog, CloseShiftDialog } from './pos/shift.js';
import { ReceiptWindow } from './pos/receipt.js';
import { ChangePaymentDialog } from './sale-corrections.js';

const PAGE = 100;

export function ShiftAuditScreen({ onBack }) {
  const [view, setView] = useState(null);
  const [filter, setFilter] = useState('ALL');
  const [search, setSearch] = useState('');
  const [declared, setDeclared] = useState(null);
  const [diff, setDiff] = useState({});
  const [dialog, setDialog] = useState(null);
  const [error, setError] = useState(null);
  const [message, setMessage] = useState(null);
  const [list, setList] = useState(null);
  const [limit, setLimit] = useState(PAGE);
  const latest = useLatest();
  const latestRows = useLatest();
  // The whole view after opening and after each correction; a keystroke asks only for rows.
  const load = () => latest(invoke('shiftAudit.view', { filter, search, limit }), (v) => {
    setView(v);
    setList(v.sales);
    setDeclared((d) => d ?? v.declared);
  }).catch((t) => setError(String(t)));
  useEffect(() => { load(); }, []);
  const first = useRef(true);
  useEffect(() => {
    if (first.current) { first.current = false; return; }
    latestRows(invoke('shiftAudit.sales', { filter, search, limit }), setList).catch((t) => setError(String(t)));
  }, [filter, search, limit]);
  useEffect(() => {
    if (!declared) return;
    invoke('shiftAudit.declared', declared).then(setDiff).catch(() => {});
  }, [declared, view]);
  if (!view) return error ? html`<div class="alert alert--error" role="alert">${error}</div>` : null;
  const declaredRow = (key, label, system) => html`
    <label class="label">${label}
      <input class="field num" inputmode="decimal" value=${declared[key]} data-testid=${'audit-declared-' + key}
             onInput=${(e) => setDeclared({ ...declared, [key]: e.currentTarget.value })} /></label>
    ${diff[key] ? html`<span class=${'diff diff--' + diff[key].tone} data-testid=${'audit-diff-' + key}>${diff[key].text}</span>` : null}
    <button class="btn btn--secondary btn--small" data-testid=${'audit-match-' + key}
            onClick=${() => setDeclared({ ...declared, [key]: system })}>Coincide con el sistema</button>`;
  return html`
    <section class="products-admin" data-testid="shift-audit">
      <div class="products-admin__head">
        <h1 class="home__title">${view.title} <span class="pill pill--ok">${view.badge}</span></h1>
        <div class="actions">
          <button class="btn btn--secondary" data-testid="audit-movement" onClick=${() => setDialog({ kind: 'movement' })}>Retiro / Entrada</button>
          ${view.readOnly ? html`<span class="pill">Solo lectura</span>` : html`
            <button class="btn btn--primary" data-testid="audit-close" onClick=${() => setDialog({ kind: 'close' })}>
              Contar efectivo y cerrar caja</button>`}
        </div></div>
      <p class="muted">${view.store} · Cajero: ${view.cashier} · Apertura: ${view.openedAt}</p>
      ${error ? html`<div class="alert alert--error" role="alert">${error}</div>` : null}
      ${message ? html`<div class="alert alert--info" role="status" data-testid="audit-message">${message}</div>` : null}
      <div class="form-grid">
        <div>${declaredRow('yape', 'Yape / Plin declarado', view.declared.yape)}</div>
        <div>${declaredRow('card', 'Tarjetas declarado (voucher de lote)', view.declared.card)}</div>
      </div>
      <dl class="summary" data-testid="audit-expected">
        ${[...view.expected, ...view.credit].map((l) => html`
          <div key=${l.label}><dt>${l.label}</dt><dd class="money">${l.value}</dd></div>`)}
      </dl>
      <h2>${view.sales.title} (${view.sales.count}) · ${view.sales.total}</h2>
      <div class="actions">
        ${view.filters.map((f) => html`<button key=${f.code} class=${'chip' + (f.code === filter ? ' chip--on' : '')}
            data-testid=${'audit-filter-' + f.code} onClick=${() => { setFilter(f.code); setLimit(PAGE); }}>${f.label}</button>`)}
        <input class="search" type="search" placeholder="Buscar por número, cliente, documento o producto" value=${search}
               aria-label="Buscar ventas" data-testid="audit-search" onInput=${(e) => { setSearch(e.currentTarget.value); setLimit(PAGE); }} />
      </div>
      <table class="table" data-testid="audit-sales">
        <thead><tr><th>Comprobante</th><th>Hora</th><th>Cliente</th><th>Productos</th><th>Pago</th><th class="r">Total</th><th></th></tr></thead>
        <tbody>${list.rows.map((r) => html`
          <tr key=${r.id} class=${r.cancelled ? 'muted' : ''} data-testid=${'audit-row-' + r.number}>
            <td>${r.document} ${r.number}</td><td class="num">${r.time}</td><td>${r.customer}</td><td>${r.items}</td>
            <td>${r.method}</td><td class="money r">${r.total}</td>
            <td class="actions">
              <button class="btn btn--secondary btn--small" onClick=${() => setDialog({ kind: 'receipt', id: r.id })}>Reimprimir</button>
              ${r.cancelled ? null : html`<button class="btn btn--secondary btn--small" data-testid=${'audit-change-' + r.number}
                  onClick=${() => setDialog({ kind: 'change', id: r.id })}>Cambiar</button>`}
            </td>
          </tr>`)}</tbody>
      </table>
      ${list.matched > list.rows.length ? html`<p class="muted" data-testid="audit-more">
          Mostrando ${list.rows.length} de ${list.matched}
          <button class="btn btn--secondary btn--small" onClick=${() => setLimit(limit + PAGE)}>Mostrar más</button></p>`
        : list.matched === 0 ? html`<p class="muted">Ninguna venta coincide con la búsqueda.</p>` : null}
      ${dialog?.kind === 'movement' ? html`<${CashMovementDialog} onClose=${() => setDialog(null)}
          onDone=${(m) => { setMessage(m); setDialog(null); load(); }} />` : null}
      ${dialog?.kind === 'change' ? html`<${ChangePaymentDialog} saleId=${dialog.id}
          onClose=${() => { setDialog(null); load(); }} onDone=${(m) => { setMessage(m); setDialog(null); load(); }} />` : null}
      ${dialog?.kind === 'receipt' ? html`<${ReceiptWindow} sale=${{ id: dialog.id }} onClose=${() => setDialog(null)} closeLabel="Cerrar" />` : null}
      ${dialog?.kind === 'close' ? html`<${CloseShiftDialog} declaredGiven=${declared}
          onClose=${() => (dialog.closed ? onBack?.() : setDialog(null))}
          onClosed=${() => setDialog({ kind: 'close', closed: true })} />` : null}
    </section>`;
}
