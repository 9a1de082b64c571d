import { useEffect, useState } from 'preact/hooks';
import { html } from '../../html.js';
import { invoke } from '../../bridge.js';
import { Dialog } from './dialogs.js';
import { exportAndSave } from '../../save.js';
import { useLatest } from '../../latest.js';
import { CODE_REFUSAL, ConsentSection, useOnline } from '../consent.js';

// The day's spreadsheets of a closed drawer.
const DAY_EXPORTS = [
  { key: 'sales', command: 'exports.sales', label: 'Ventas del día (Excel)', testid: 'export-day-sales' },
  { key: 'shifts', command: 'exports.shifts', label: 'Cierres del día (Excel)', testid: 'export-day-shifts' },
  { key: 'cashMovements', command: 'exports.cashMovements', label: 'Movimientos del día (Excel)', testid: 'export-day-movements' },
];

function emptyCount(table) {
  const count = { coins: {}, bills: {} };
  for (const d of table) count[d.kind === 'COIN' ? 'coins' : 'bills'][d.key] = 0;
  return count;
}

// The drawer counted piece by piece; the program adds it up.
function CountGrid({ table, count, onChange }) {
  const group = (kind, title) => html`
    <fieldset class="count__group">
      <legend>${title}</legend>
      ${table.filter((d) => d.kind === kind).map((d) => {
        const where = kind === 'COIN' ? 'coins' : 'bills';
        return html`
          <label key=${d.key} class="count__row">
            <span class="num">${d.label}</span>
            <input class="field field--small num" type="number" min="0" step="1" inputmode="numeric"
                   data-testid=${'count-' + d.key} value=${count[where][d.key] || ''}
                   onInput=${(e) => onChange({ ...count, [where]: { ...count[where], [d.key]: Number(e.currentTarget.value) || 0 } })} />
          </label>`;
      })}
    </fieldset>`;
  return html`<div class="count">${group('COIN', 'Monedas (Sencillo)')}${group('BILL', 'Billetes')}</div>`;
}

export function OpenShiftDialog({ onOpened, onClose }) {
  const [view, setView] = useState(null);
  const [count, setCount] = useState(null);
  const [check, setCheck] = useState(null);
  const [reason, setReason] = useState('');
  const [notes, setNotes] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const latestCheck = useLatest();

  useEffect(() => {
    invoke('shifts.openDialog').then((v) => {
      setView(v);
      setCount(v.reference?.denominations ?? emptyCount(v.denominations));
    }).catch((e) => setError(String(e)));
  }, []);
  useEffect(() => {
    if (!count) return;
    latestCheck(invoke('shifts.openingCheck', { denominations: count }), setCheck)
      .catch((e) => setError(String(e)));
  }, [count]);

  // Consent for a float other than the last closing count, when this cashier needs it.
  const online = useOnline();
  const [mode, setMode] = useState(null);
  const [code, setCode] = useState('');
  const [request, setRequest] = useState(null);
  const [sentNotice, setSentNotice] = useState(false);
  const needsConsent = Boolean(check?.mismatch && check?.consent?.needed);
  useEffect(() => {
    if (!needsConsent) return;
    setRequest(check.consent.request);
    setMode((m) => m ?? (online ? 'request' : 'code'));
  }, [needsConsent, check]);
  useEffect(() => {
    if (!online && mode === 'request' && !request) setMode('code');
  }, [online]);

  const openWith = (authorization) => {
    setBusy(true);
    setError('');
    invoke('shifts.open', { denominations: count, reason, notes, authorization })
      .then((a) => onOpened(a.shift))
      .catch((e) => setError(String(e) || 'No se pudo abrir el turno.'))
      .finally(() => setBusy(false));
  };
  // While a request is out, it is read every 3 seconds; an approval opens the shift with it.
  useEffect(() => {
    if (!request || request.status === 'APPROVED') return undefined;
    const timer = setInterval(() => {
      invoke('shifts.openingRequestStatus', { id: request.id }).then((r) => {
        if (r.status === 'PENDING') return;
        setRequest(null);
        setSentNotice(false);
        if (r.status === 'APPROVED') openWith({ kind: 'APPROVED', requestId: r.id });
        else setError(r.text ?? 'La solicitud ya no esta pendiente.');
      }).catch((e) => setError(String(e)));
    }, 3000);
    return () => clearInterval(timer);
  }, [request]);

  const setRounding = (on) => invoke('shifts.cashRounding', { on })
    .then((a) => setView((v) => ({ ...v, cashRounding: a.cashRounding })))
    .catch((e) => setError(String(e)));

  const confirm = () => {
    if (!needsConsent) return openWith(null);
    if (request?.status === 'APPROVED') return openWith({ kind: 'APPROVED', requestId: request.id });
    if (mode === 'code') {
      if (code.length !== 4) return setError(CODE_REFUSAL);
      return openWith({ kind: 'CODE', code });
    }
    setBusy(true);
    setError('');
    invoke('shifts.openingRequest', { denominations: count, reason, notes })
      .then((a) => {
        setRequest(a.request);
        setSentNotice(true);
      })
      .catch((e) => setError(String(e)))
      .finally(() => setBusy(false));
  };
  const waiting = Boolean(needsConsent && request && request.status === 'PENDING');
  const approved = request?.status === 'APPROVED';
  const buttonText = !needsConsent || mode === 'code' || approved ? check?.button ?? 'Confirmar Apertura de Caja'
    : waiting ? 'Esperando la aprobacion' : 'Enviar solicitud';

  return html`
    <${Dialog} title=${view?.title ?? 'Apertura de Turno'} onClose=${onClose} testid="open-shift-dialog" wide=${true}>
      ${view?.reference?.preloaded ? html`<p class="muted">Precargado del cierre anterior</p>` : null}
      ${view && count ? html`<${CountGrid} table=${view.denominations} count=${count} onChange=${setCount} />` : null}
      <dl class="totals">
        <dt>Total contado</dt><dd class="money total" data-testid="opening-counted">${check?.countedText ?? 'S/ 0.00'}</dd>
        <dt>Total esperado</dt><dd class="money" data-testid="opening-expected">${check?.expectedText ?? 'S/ 0.00'}</dd>
      </dl>
      ${check?.mismatch ? html`
        <div class="alert alert--info" data-testid="opening-mismatch">
          <p>${check.mismatch.text}</p><p><strong>${check.mismatch.ask}</strong></p>
          <label class="label">Motivo
            <select class="field" value=${reason} onChange=${(e) => setReason(e.currentTarget.value)} data-testid="opening-reason">
              <option value="">Elige el motivo</option>
              ${view.reasons.map((r) => html`<option key=${r.code} value=${r.code}>${r.label}</option>`)}
            </select>
          </label>
          <label class="label">Nota
            <input class="field" maxlength="200" value=${notes} onInput=${(e) => setNotes(e.currentTarget.value)} data-testid="opening-notes" />
          </label>
        </div>` : null}
      ${approved ? html`<p class="alert alert--info" data-testid="consent-approved">Un administrador aprobo esta apertura.</p>`
        : needsConsent && mode ? html`<${ConsentSection} mode=${mode} online=${online} code=${code} onCode=${setCode}
          onMode=${(m) => { setMode(m); setError(''); }} sent=${waiting && sentNotice}
          onDismiss=${() => setSentNotice(false)} />` : null}
      ${waiting && !sentNotice ? html`<p class="muted" data-testid="consent-waiting">Esperando la aprobacion del administrador.</p>` : null}
      ${view?.cashRounding?.editable ? html`
        <label class="check">
          <input type="checkbox" checked=${view.cashRounding.on} data-testid="cash-rounding"
                 onChange=${(e) => setRounding(e.currentTarget.checked)} />
          <span>Redondeo de efectivo a favor del cliente
            <span class="muted small"> (el efectivo se cobra redondeado hacia abajo a S/ 0.10)</span></span>
        </label>` : view?.cashRounding?.on ? html`<p class="muted small">El efectivo se cobra redondeado hacia abajo a S/ 0.10, a favor del cliente.</p>` : null}
      ${error ? html`<p class="alert alert--error" role="alert" data-testid="opening-error">${error}</p>` : null}
      <div class="actions">
        <button class="btn btn--primary" disabled=${busy || !check || waiting} onClick=${confirm} data-testid="confirm-opening">
          ${buttonText}</button>
        <button class="btn btn--secondary" onClick=${onClose}>Cancelar</button>
      </div>
    <//>`;
}

// `declaredGiven`: the Yape and card totals already declared on the audit screen, not asked again.
export function CloseShiftDialog({ onClosed, onClose, declaredGiven = null }) {
  const [view, setView] = useState(null);
  const [count, setCount] = useState(null);
  const [declared, setDeclared] = useState({});
  const [notes, setNotes] = useState('');
  const [result, setResult] = useState(null);
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const [exported, setExported] = useState(null);

  const [dollars, setDollars] = useState(null);
  useEffect(() => {
    invoke('shifts.closeDialog').then((v) => {
      setView(v);
      setCount(emptyCount(v.denominations));
      if (v.showDollars) setDollars(emptyCount(v.dollarDenominations));
      const d = {};
      for (const x of v.digital) d[x.key] = x.system.toFixed(2);
      setDeclared(declaredGiven ?? d);
    }).catch((e) => setError(String(e)));
  }, []);

  // The program adds up the count and the result of each channel, as it will at the close.
  const [live, setLive] = useState(null);
  const latestCount = useLatest();
  useEffect(() => {
    if (!count) return;
    const args = { denominations: count, ...declared };
    if (dollars) args.dollars = dollars;
    latestCount(invoke('shifts.closingCount', args), setLive).catch(() => {});
  }, [count, dollars, declared]);

  // The day's spreadsheets this user may take, offered once the drawer is closed.
  const [exports, setExports] = useState(null);
  useEffect(() => { invoke('exports.available').then(setExports).catch(() => setExports(null)); }, []);

  const close = () => {
    setBusy(true);
    setError('');
    const args = { denominations: count };
    if (dollars) args.dollars = dollars;
    // Sent as typed ("85,50"): the program reads it, or says it cannot.
    if (declared.yape !== undefined) args.actualYape = String(declared.yape);
    if (declared.card !== undefined) args.actualCard = String(declared.card);
    if (notes.trim()) args.notes = notes.trim();
    invoke('shifts.close', args)
      .then((r) => { setResult(r); onClosed(); })
      .catch((e) => setError(String(e)))
      .finally(() => setBusy(false));
  };

  const [report, setReport] = useState(false);
  if (result && report) return html`<${ShiftReport} report=${result.report} onClose=${() => setReport(false)} />`;
  if (result) {
    return html`
      <${Dialog} title="Turno cerrado" onClose=${onClose} testid="shift-closed">
        <dl class="totals">
          <dt>Ventas</dt><dd class="num">${result.salesCount} · ${result.totalSalesText}</dd>
          <dt>Debe haber</dt><dd class="money" data-testid="closed-expected">${result.expectedText}</dd>
          <dt>Contaste</dt><dd class="money" data-testid="closed-counted">${result.countedText}</dd>
          <dt>Resultado</dt><dd class=${'money diff diff--' + result.difference.tone} data-testid="closed-difference">${result.difference.text}</dd>
          ${result.dollars ? html`<dt>Dólares</dt><dd class=${'money diff diff--' + result.dollars.tone} data-testid="closed-dollars">${result.dollars.text}</dd>` : null}
          ${view?.digital.some((x) => x.key === 'yape') ? html`<dt>Yape / Plin</dt><dd class=${'money diff diff--' + result.yape.tone} data-testid="closed-yape">${result.yape.text}</dd>` : null}
          ${view?.digital.some((x) => x.key === 'card') ? html`<dt>Tarjetas</dt><dd class=${'money diff diff--' + result.card.tone} data-testid="closed-card">${result.card.text}</dd>` : null}
        </dl>
        ${exports ? html`
          <div class="actions">
            ${DAY_EXPORTS.filter((x) => exports[x.key]).map((x) => html`
              <button class="btn btn--secondary" data-testid=${x.testid}
                      onClick=${() => exportAndSave(x.command).then(setExported).catch((t) => setExported(String(t)))}>
                ${x.label}</button>`)}
          </div>` : null}
        ${exported ? html`<p class="muted" role="status" data-testid="export-status">${exported}</p>` : null}
        <div class="actions">
          <button class="btn btn--secondary" data-testid="open-shift-report" onClick=${() => setReport(true)}>Ver Corte Z</button>
          <button class="btn btn--primary" autofocus onClick=${onClose}>Listo</button></div>
      <//>`;
  }
  return html`
    <${Dialog} title="Cierre de caja" onClose=${onClose} testid="close-shift-dialog" wide=${true}>
      ${view ? html`
        <h3 class="subtitle">Efectivo en soles</h3>
        <p class="muted">Escribe cuántas monedas y billetes hay de cada valor.</p>
        <${CountGrid} table=${view.denominations} count=${count} onChange=${setCount} />
        <button class="btn btn--secondary" onClick=${() => setCount(emptyCount(view.denominations))}>Poner en cero</button>
        ${dollars ? html`
          <h3 class="subtitle">Efectivo en dólares</h3>
          <p class="muted">Debe haber ${view.expectedCashUSDText}.</p>
          <${CountGrid} table=${view.dollarDenominations} count=${dollars} onChange=${setDollars} />
          <p class="muted" data-testid="dollars-result">Contaste ${live?.dollarsCountedText ?? '$ 0.00'} · ${live?.dollarsDifference?.text ?? ''}</p>` : null}
        ${view.digital.length && !declaredGiven ? html`
          <h3 class="subtitle">Yape y tarjetas</h3>
          ${view.digital.map((x) => html`
            <label key=${x.key} class="label">${x.label} <span class="muted small">${x.help}</span>
              <input class="field num" inputmode="decimal" value=${declared[x.key]} data-testid=${'declared-' + x.key}
                     onInput=${(e) => setDeclared({ ...declared, [x.key]: e.currentTarget.value })} />
              ${live?.[x.key] ? html`<span class=${'diff diff--' + live[x.key].tone} data-testid=${'declared-diff-' + x.key}>${live[x.key].text}</span>` : null}
            </label>`)}` : null}
        <dl class="totals">
          ${view.summary.map((l) => html`<dt key=${l.label + 't'}>${l.label}</dt><dd key=${l.label} class="money">${l.value}</dd>`)}
          <dt>Contaste</dt><dd class="money" data-testid="close-counted">${live?.countedText ?? 'S/ 0.00'}</dd>
          <dt>Resultado</dt><dd class=${'money diff diff--' + (live?.difference.tone ?? 'ok')} data-testid="close-difference">${live?.difference.text ?? ''}</dd>
          ${view.credit ? html`<dt>${view.credit.label}</dt><dd class="money">${view.credit.value}</dd>` : null}
        </dl>
        <label class="label">Observaciones (opcional)
          <input class="field" maxlength="500" value=${notes} onInput=${(e) => setNotes(e.currentTarget.value)} />
        </label>` : null}
      ${error ? html`<p class="alert alert--error" role="alert" data-testid="close-error">${error}</p>` : null}
      <div class="actions">
        <button class="btn btn--primary" disabled=${busy || !view} onClick=${close} data-testid="confirm-close">
          Cerrar caja y generar Corte Z</button>
        <button class="btn btn--secondary" onClick=${onClose}>Cancelar</button>
      </div>
    <//>`;
}

// "Retiro / Entrada": cash taken out of or brought into the drawer, with its reason; a
// withdrawal asks for the administrator's code, or sends a request, when the store wants one.
export function CashMovementDialog({ onClose, onDone }) {
  const [type, setType] = useState('OUT');
  const [view, setView] = useState(null);
  const [amount, setAmount] = useState('');
  const [reason, setReason] = useState('');
  const [notes, setNotes] = useState('');
  const [error, setError] = useState(null);
  const [sent, setSent] = useState(false);
  const [busy, setBusy] = useState(false);
  const online = useOnline();
  const [mode, setMode] = useState(null);
  const [code, setCode] = useState('');
  useEffect(() => {
    invoke('shifts.movementDialog', { type }).then((v) => {
      setView(v);
      setReason(v.reasons[0].code);
      setMode(v.needsApproval ? (online ? 'request' : 'code') : null);
    }).catch((t) => setError(String(t)));
  }, [type]);
  const request = view?.needsApproval && mode === 'request';
  const confirm = () => {
    if (view.needsApproval && mode === 'code' && code.length !== 4) return setError(CODE_REFUSAL);
    setBusy(true);
    setError(null);
    invoke('shifts.movement', { type, amount, reason, notes, request,
      authorization: view.needsApproval && mode === 'code' ? { kind: 'CODE', code } : null })
      .then((r) => { if (r.requested) setSent(true); else onDone(r.message); })
      .catch((t) => setError(String(t) || 'Error al registrar el movimiento en la base de datos.'))
      .finally(() => setBusy(false));
  };
  return html`
    <${Dialog} title=${view?.title ?? "Retiro de Efectivo (Salida de Caja)"} onClose=${onClose} testid="movement-dialog" wide=${true}>
      <div class="choices choices--row">
        <button class=${'btn ' + (type === 'OUT' ? 'btn--primary' : 'btn--secondary')} data-testid="movement-out"
                onClick=${() => setType('OUT')}>Retiro (Salida de Efectivo)</button>
        <button class=${'btn ' + (type === 'IN' ? 'btn--primary' : 'btn--secondary')} data-testid="movement-in"
                onClick=${() => setType('IN')}>Entrada (Ingreso a Caja)</button>
      </div>
      ${view ? html`
        <p class="muted">${view.subtitle}</p>
        ${view.available ? html`<p data-testid="movement-available"><strong>${view.available}</strong></p>` : null}
        <label class="label">Monto en Soles (S/)
          <input class="field num" inputmode="decimal" type="number" step="0.10" min="0" value=${amount}
                 data-testid="movement-amount" onInput=${(e) => setAmount(e.currentTarget.value)} /></label>
        <label class="label">Motivo
          <select class="field" value=${reason} data-testid="movement-reason" onChange=${(e) => setReason(e.target.value)}>
            ${view.reasons.map((r) => html`<option key=${r.code} value=${r.code}>${r.label} - ${r.description}</option>`)}
          </select></label>
        <label class="label">Detalle / Observacion / N Recibo
          <input class="field" value=${notes} data-testid="movement-notes" onInput=${(e) => setNotes(e.currentTarget.value)} /></label>
        ${view.needsApproval ? html`<${ConsentSection} mode=${mode} online=${online} code=${code} onCode=${setCode}
            onMode=${setMode} sent=${sent} onDismiss=${onClose} />` : null}` : null}
      ${error ? html`<div class="alert alert--error" role="alert" data-testid="movement-error">${error}</div>` : null}
      ${sent ? null : html`<div class="actions">
        <button class="btn btn--primary" disabled=${busy || !view} data-testid="movement-confirm" onClick=${confirm}>
          ${request ? 'Enviar solicitud' : type === 'OUT' ? 'Confirmar Retiro' : 'Confirmar Ingreso'}</button>
        <button class="btn btn--secondary" onClick=${onClose}>Cancelar</button></div>`}
    <//>`;
}

// "Arqueo de caja (Corte Z)" on 80 mm paper, printed with the system's print dialog.
export function ShiftReport({ report, onClose }) {
  return html`
    <${Dialog} title=${report.title} onClose=${onClose} testid="shift-report">
      <p class="muted">${report.paper}</p>
      <div class="receipt-paper receipt-paper--80mm shift-report" data-testid="shift-report-paper">
        ${report.lines.map((l, i) => html`
          <div key=${i} class=${'shift-report__' + l.kind}>
            <span>${l.text}</span>${l.value !== undefined ? html`<span>${l.value}</span>` : null}</div>`)}
      </div>
      <div class="actions no-print">
        <button class="btn btn--primary" data-testid="print-shift-report" onClick=${() => window.print()}>Imprimir ticket</button>
        <button class="btn btn--secondary" onClick=${onClose}>Cerrar</button></div>
    <//>`;
}
