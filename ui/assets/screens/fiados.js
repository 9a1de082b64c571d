// "Fiados": who owes the store, the payment taken at the till, the reminder by WhatsApp and a
// customer's history. Every figure and text comes from the program.
import { useEffect, useState } from 'preact/hooks';
import { html } from '../html.js';
import { invoke } from '../bridge.js';
import { ReceiptWindow } from './pos/receipt.js';
import { useLatest } from '../latest.js';

function PaymentDialog({ customerId, onDone, onCancel }) {
  const [form, setForm] = useState(null);
  const [amount, setAmount] = useState('');
  const [method, setMethod] = useState('YAPE');
  const [notes, setNotes] = useState('');
  const [remaining, setRemaining] = useState(null);
  const [error, setError] = useState(null);
  const [busy, setBusy] = useState(false);
  const latestPreview = useLatest();
  useEffect(() => {
    invoke('fiados.paymentForm', { customerId }).then((f) => {
      setForm(f);
      setAmount(f.all);
      setMethod(f.methods.find((m) => m.enabled && m.value === 'CASH') ? 'CASH' : 'YAPE');
    }).catch((t) => setError(String(t)));
  }, [customerId]);
  useEffect(() => {
    latestPreview(invoke('fiados.paymentPreview', { customerId, amount }), (p) => setRemaining(p.remaining)).catch(() => {});
  }, [customerId, amount]);
  if (!form) return error ? html`<div class="alert alert--error" role="alert">${error}</div>` : null;
  const [message, hint] = (error ?? '').split('\n');
  const submit = (event) => {
    event.preventDefault();
    setBusy(true);
    setError(null);
    invoke('fiados.pay', { customerId, amount, method, notes })
      .then(onDone)
      .catch((t) => { setError(String(t) || 'No se pudo registrar el abono.'); setBusy(false); });
  };
  return html`
    <div class="modal" role="dialog" aria-modal="true" aria-label=${form.title}>
      <form class="modal__box" onSubmit=${submit} data-testid="payment-dialog">
        <h2 class="modal__title">${form.title}</h2>
        <p>Debe <strong class="num" data-testid="payment-owes">${form.owes}</strong></p>
        <label class="label">Monto del abono (S/)
          <input class="field" inputmode="decimal" value=${amount} onInput=${(e) => setAmount(e.target.value)}
                 data-testid="payment-amount" />
        </label>
        <div class="actions">
          <button type="button" class="btn btn--secondary" onClick=${() => setAmount(form.all)}>Pagar todo</button>
          <button type="button" class="btn btn--secondary" onClick=${() => setAmount(form.twenty)}>Abonar 20</button>
        </div>
        <div class="chips" role="radiogroup" aria-label="Medio de pago">
          ${form.methods.map((m) => html`
            <button type="button" key=${m.value} role="radio" aria-checked=${method === m.value}
                    class=${'chip' + (method === m.value ? ' chip--on' : '')} data-testid=${'payment-' + m.value}
                    onClick=${() => setMethod(m.value)}>${m.label}</button>`)}
        </div>
        ${form.noShift ? html`<p class="muted small">${form.noShift}</p>` : null}
        <label class="label">Nota (opcional)
          <input class="field" value=${notes} maxlength="200" onInput=${(e) => setNotes(e.target.value)} />
        </label>
        <p>Queda debiendo <strong class="num" data-testid="payment-remaining">${remaining ?? ''}</strong></p>
        ${error ? html`<div class="alert alert--error" role="alert" data-testid="payment-error">${message}
          ${hint ? html`<div class="small">${hint}</div>` : null}</div>` : null}
        <div class="actions">
          <button class="btn btn--primary" type="submit" disabled=${busy} data-testid="payment-confirm">Registrar abono</button>
          <button class="btn btn--secondary" type="button" disabled=${busy} onClick=${onCancel}>Cancelar</button>
        </div>
      </form>
    </div>`;
}

function History({ chosen, onChoose }) {
  const [history, setHistory] = useState(null);
  useEffect(() => {
    invoke('fiados.history', { customerId: chosen ?? '' }).then(setHistory).catch(() => {});
  }, [chosen]);
  if (!history) return null;
  const c = history.customer;
  return html`
    <section data-testid="fiados-history">
      <label class="label">Cliente
        <select class="field" value=${chosen ?? ''} onChange=${(e) => onChoose(e.target.value)} data-testid="history-customer">
          <option value="">Elija un cliente</option>
          ${history.customers.map((h) => html`<option value=${h.id}>${h.name}</option>`)}
        </select>
      </label>
      ${c ? html`
        <div class="indicators">
          <div class="indicator"><span class="muted">Fiado en total</span><strong class="num">${c.creditTotal}</strong></div>
          <div class="indicator"><span class="muted">Abonado</span><strong class="num">${c.paidTotal}</strong></div>
          <div class="indicator"><span class="muted">Debe hoy</span><strong class="num" data-testid="history-balance">${c.balance}</strong></div>
        </div>
        ${c.favour ? html`<p class="alert alert--info">${c.favour}</p>` : null}
        ${c.onlyOpening ? html`<p class="muted">${c.onlyOpening}</p>` : html`
          <ul class="plain-list" data-testid="history-movements">
            ${c.movements.map((m) => html`
              <li class="history__move">
                <span class=${m.cancelled ? 'struck' : ''}>${m.label}</span>
                <span class="num">${m.amount}</span>
              </li>`)}
          </ul>`}` : null}
    </section>`;
}

// "Nuevo fiado": products by the unit, the customer (found or new), the summary and the
// confirmation. The program checks every step again.
function NewCredit({ onDone, onOpenShift }) {
  const [step, setStep] = useState('products');
  const [text, setText] = useState('');
  const [products, setProducts] = useState([]);
  const [lines, setLines] = useState([]);  // {productId, name, price, quantity}
  const [who, setWho] = useState('');
  const [customers, setCustomers] = useState([]);
  const [customerId, setCustomerId] = useState(null);
  const [creating, setCreating] = useState(false);
  const [fresh, setFresh] = useState({ name: '', document: '', phone: '', limit: '200', notes: '' });
  const [summary, setSummary] = useState(null);
  const [code, setCode] = useState('');
  const [error, setError] = useState(null);
  const [busy, setBusy] = useState(false);
  const [done, setDone] = useState(null);
  const [notice, setNotice] = useState(null);
  useEffect(() => {
    invoke('fiados.products', { text }).then((a) => { setProducts(a.products); setNotice(a.notice); }).catch(() => {});
  }, [text]);
  useEffect(() => { invoke('fiados.customers', { text: who }).then(setCustomers).catch(() => {}); }, [who]);
  const add = (p, delta) => setLines((ls) => {
    const at = ls.findIndex((l) => l.productId === p.id);
    if (at < 0) return delta > 0 ? [...ls, { productId: p.id, name: p.name, price: p.price, quantity: 1 }] : ls;
    const next = ls.map((l, i) => (i === at ? { ...l, quantity: l.quantity + delta } : l));
    return next.filter((l) => l.quantity > 0);
  });
  const draft = () => ({
    lines: lines.map((l) => ({ productId: l.productId, quantity: l.quantity, discount: l.discount ?? '' })),
    ...(creating ? { newCustomer: fresh } : customerId ? { customerId } : {}),
    code,
  });
  const review = () => {
    setError(null);
    invoke('fiados.summary', { draft: draft() }).then((s) => { setSummary(s); setStep('summary'); })
      .catch((t) => setError(String(t)));
  };
  const confirm = () => {
    setBusy(true);
    setError(null);
    invoke('fiados.confirm', { draft: draft() })
      .then((r) => { setDone(r); onDone(); })
      .catch((t) => setError(String(t) || 'No se pudo registrar el fiado.'))
      .finally(() => setBusy(false));
  };
  const setField = (name) => (e) => setFresh((f) => ({ ...f, [name]: e.target.value }));
  if (done) {
    return html`
      <section data-testid="new-credit-done">
        <div class="alert alert--info" role="status" data-testid="new-credit-message">${done.message}</div>
        <div class="actions">
          <button class="btn btn--primary" onClick=${() => setDone({ ...done, printing: true })}>Imprimir nota</button>
        </div>
        ${done.printing ? html`<${ReceiptWindow} sale=${{ id: done.saleId }} closeLabel="Cerrar" onClose=${() => setDone({ ...done, printing: false })} />` : null}
      </section>`;
  }
  return html`
    <section data-testid="new-credit">
      <div class="chips" aria-label="Pasos">
        ${[['products', 'Productos'], ['customer', 'Cliente'], ['summary', 'Resumen']].map(([k, label]) => html`
          <span class=${'chip' + (step === k ? ' chip--on' : '')}>${label}</span>`)}
      </div>
      ${error ? html`<div class="alert alert--error" role="alert" data-testid="new-credit-error">${error}</div>` : null}
      ${step === 'products' ? html`
        <input class="field" placeholder="Nombre o código de barras" value=${text} onInput=${(e) => setText(e.target.value)}
               data-testid="credit-product-search" />
        ${notice ? html`<p class="alert alert--warn" role="status" data-testid="credit-product-notice">${notice}</p>` : null}
        <ul class="plain-list">
          ${products.map((p) => html`
            <li class="history__move" key=${p.id}>
              <span>${p.name} <span class="muted">${p.price}</span></span>
              <span class="actions">
                <button class="btn btn--secondary" aria-label=${'Quitar ' + p.name} onClick=${() => add(p, -1)}>−</button>
                <span class="num">${lines.find((l) => l.productId === p.id)?.quantity ?? 0}</span>
                <button class="btn btn--secondary" aria-label=${'Agregar ' + p.name} data-testid="credit-add"
                        onClick=${() => add(p, 1)}>+</button>
              </span>
            </li>`)}
        </ul>
        ${lines.length ? html`
          <h3 class="section__title">En el fiado</h3>
          <ul class="plain-list" data-testid="credit-lines">
            ${lines.map((l) => html`
              <li class="history__move" key=${l.productId}>
                <span>${l.quantity} × ${l.name}</span>
                <label class="label label--inline">Descuento S/
                  <input class="field field--small" inputmode="decimal" value=${l.discount ?? ''}
                         onInput=${(e) => setLines((ls) => ls.map((x) => (x.productId === l.productId ? { ...x, discount: e.target.value } : x)))} />
                </label>
              </li>`)}
          </ul>` : null}
        <div class="actions">
          <button class="btn btn--primary" disabled=${!lines.length} data-testid="credit-to-customer"
                  onClick=${() => setStep('customer')}>Elegir cliente</button>
        </div>` : null}
      ${step === 'customer' ? html`
        ${creating ? html`
          <div class="form-grid" data-testid="credit-new-customer">
            <label class="label">Nombre completo<input class="field" value=${fresh.name} onInput=${setField('name')} data-testid="credit-new-name" /></label>
            <label class="label">DNI o RUC (opcional)<input class="field" inputmode="numeric" value=${fresh.document} onInput=${setField('document')} data-testid="credit-new-document" /></label>
            <label class="label">Celular (opcional)<input class="field" inputmode="tel" value=${fresh.phone} onInput=${setField('phone')} data-testid="credit-new-phone" /></label>
            <label class="label">Límite de crédito (S/)<input class="field" inputmode="decimal" value=${fresh.limit} onInput=${setField('limit')} data-testid="credit-new-limit" /></label>
            <label class="label">Notas (opcional)<input class="field" value=${fresh.notes} onInput=${setField('notes')} /></label>
          </div>
          <button class="btn btn--secondary" onClick=${() => setCreating(false)}>Elegir un cliente registrado</button>` : html`
          <input class="field" placeholder="Nombre, documento o celular" value=${who} onInput=${(e) => setWho(e.target.value)}
                 data-testid="credit-customer-search" />
          <ul class="plain-list">
            ${customers.map((c) => html`
              <li key=${c.id}>
                <button class=${'btn btn--secondary btn--wide' + (customerId === c.id ? ' chip--on' : '')}
                        onClick=${() => setCustomerId(c.id)}>
                  ${c.name} · ${c.document} · ${c.limit} · ${c.owes}</button>
              </li>`)}
          </ul>
          <button class="btn btn--secondary" data-testid="credit-create-customer"
                  onClick=${() => { setCreating(true); setCustomerId(null); }}>Registrar cliente nuevo</button>`}
        <div class="actions">
          <button class="btn btn--secondary" onClick=${() => setStep('products')}>Volver</button>
          <button class="btn btn--primary" data-testid="credit-to-summary" onClick=${review}>Ver resumen</button>
        </div>` : null}
      ${step === 'summary' && summary ? html`
        <dl class="summary" data-testid="credit-summary">
          <div><dt>Cliente</dt><dd>${summary.customer}</dd></div>
          <div><dt>Comprobante</dt><dd>${summary.document}</dd></div>
          <div><dt>Total del fiado</dt><dd class="num" data-testid="credit-total">${summary.total}</dd></div>
          <div><dt>Debe hoy</dt><dd class="num">${summary.owes}</dd></div>
          <div><dt>Límite de crédito</dt><dd class="num">${summary.limit}</dd></div>
          <div><dt>Quedará debiendo</dt><dd class="num" data-testid="credit-after">${summary.after}</dd></div>
        </dl>
        ${summary.over ? html`<div class="alert alert--warn" data-testid="credit-over">${summary.over} ${summary.approval}</div>` : null}
        ${summary.needsCode ? html`
          <label class="label">Código del administrador
            <input class="field field--small" type="password" inputmode="numeric" maxlength="4" value=${code}
                   onInput=${(e) => setCode(e.target.value)} data-testid="credit-code" autocomplete="off" />
          </label>` : null}
        ${summary.noShift ? html`<div class="alert alert--muted" data-testid="credit-no-shift">${summary.noShift}
          ${onOpenShift ? html` <button class="btn btn--secondary" data-testid="credit-open-shift"
              onClick=${() => { setSummary({ ...summary, noShift: null }); onOpenShift(); }}>Abrir turno</button>` : null}</div>` : null}
        <div class="actions">
          <button class="btn btn--secondary" onClick=${() => setStep('customer')}>Volver</button>
          <button class="btn btn--primary" disabled=${busy} data-testid="credit-confirm" onClick=${confirm}>Confirmar fiado</button>
        </div>` : null}
    </section>`;
}

// The administrator's setting: days without payment before a debt counts as late.
function OverdueDays({ days, onSaved }) {
  const [value, setValue] = useState(String(days));
  const [error, setError] = useState(null);
  const save = (event) => {
    event.preventDefault();
    setError(null);
    invoke('fiados.saveOverdueDays', { days: value }).then(onSaved).catch((t) => setError(String(t)));
  };
  return html`
    <form class="actions" onSubmit=${save} data-testid="overdue-days">
      <label class="label label--inline">Días de mora
        <input class="field field--small" inputmode="numeric" value=${value} onInput=${(e) => setValue(e.target.value)}
               data-testid="overdue-days-value" /></label>
      <button class="btn btn--secondary" type="submit">Guardar</button>
      ${error ? html`<span class="field-error" role="alert">${error}</span>` : null}
    </form>`;
}

export function FiadosScreen({ onOpen }) {
  const [view, setView] = useState(null);
  const [tab, setTab] = useState('debts');
  const [paying, setPaying] = useState(null);
  const [chosen, setChosen] = useState(null);
  const [message, setMessage] = useState(null);
  const [error, setError] = useState(null);
  const load = () => invoke('fiados.view').then(setView).catch((t) => setError(String(t)));
  useEffect(() => { load(); }, []);
  if (!view) return error ? html`<div class="alert alert--error" role="alert">${error}</div>` : null;
  const remind = (url) => invoke('open_external', { url }).catch((t) => setError(String(t)));
  return html`
    <section class="products-admin" data-testid="fiados-screen">
      <div class="products-admin__head"><h1 class="home__title">Fiados</h1></div>
      <div class="indicators">
        <div class="indicator"><span class="muted">Por cobrar</span><strong class="num" data-testid="fiados-receivable">${view.indicators.receivable}</strong></div>
        <div class="indicator"><span class="muted">Clientes con deuda</span><strong class="num" data-testid="fiados-debtors">${view.indicators.debtors}</strong></div>
        <div class="indicator"><span class="muted">Atrasados</span><strong class="num" data-testid="fiados-overdue">${view.indicators.overdue}</strong>
          <span class="muted small">${view.indicators.overdueText}</span></div>
      </div>
      <div class="chips" role="tablist">
        <button role="tab" aria-selected=${tab === 'debts'} class=${'chip' + (tab === 'debts' ? ' chip--on' : '')}
                onClick=${() => { setTab('debts'); setMessage(null); }} data-testid="tab-debts">Por cobrar</button>
        <button role="tab" aria-selected=${tab === 'new'} class=${'chip' + (tab === 'new' ? ' chip--on' : '')}
                onClick=${() => { setTab('new'); setMessage(null); }} data-testid="tab-new">Nuevo fiado</button>
        <button role="tab" aria-selected=${tab === 'history'} class=${'chip' + (tab === 'history' ? ' chip--on' : '')}
                onClick=${() => { setTab('history'); setMessage(null); }} data-testid="tab-history">Historial</button>
      </div>
      ${view.overdueDays !== null ? html`<${OverdueDays} days=${view.overdueDays} onSaved=${setView} />` : null}
      ${message ? html`<div class="alert alert--info" role="status" data-testid="fiados-message">${message}</div>` : null}
      ${error ? html`<div class="alert alert--error" role="alert">${error}</div>` : null}
      ${tab === 'debts' ? (view.empty ? html`<p class="muted" data-testid="fiados-empty">${view.empty}</p>` : html`
        <table class="table" data-testid="fiados-table">
          <thead><tr><th>Cliente</th><th>Celular</th><th>Debe</th><th>Desde</th><th>Estado</th><th /></tr></thead>
          <tbody>
            ${view.rows.map((r) => html`
              <tr key=${r.id} data-testid="fiados-row">
                <td>${r.name}</td><td>${r.phone}</td><td class="num">${r.balance}</td><td>${r.days}</td>
                <td><span class=${'pill ' + (r.status === 'ATRASADO' ? 'pill--warn' : 'pill--ok')}>${r.statusLabel}</span></td>
                <td class="row-actions">
                  <button class="btn btn--primary" onClick=${() => setPaying(r.id)} data-testid="fiados-pay">Abonar</button>
                  ${r.whatsapp ? html`<button class="btn btn--secondary" onClick=${() => remind(r.whatsapp)}
                      data-testid="fiados-whatsapp">WhatsApp</button>` : null}
                  <button class="btn btn--secondary" onClick=${() => { setChosen(r.id); setTab('history'); }}>Historial</button>
                </td>
              </tr>`)}
          </tbody>
        </table>`) : tab === 'new' ? html`<${NewCredit} onDone=${load} onOpenShift=${onOpen ? () => onOpen({ action: 'openShift' }) : null} />`
        : html`<${History} chosen=${chosen} onChoose=${setChosen} />`}
      ${paying ? html`<${PaymentDialog} customerId=${paying} onCancel=${() => setPaying(null)}
        onDone=${(v) => { setPaying(null); setView(v); setMessage(v.message); }} />` : null}
    </section>`;
}
