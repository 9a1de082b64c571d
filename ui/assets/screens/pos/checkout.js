import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { html } from '../../html.js';
import { invoke } from '../../bridge.js';
import { Dialog } from './dialogs.js';

const PAD = ['7', '8', '9', '4', '5', '6', '1', '2', '3', '.', '0', 'BACK'];
const DOC_TYPES = [['1', 'DNI'], ['4', 'Carné de extranjería'], ['7', 'Pasaporte'], ['6', 'RUC']];

function isTextField(el) {
  return el && (el.tagName === 'TEXTAREA' || (el.tagName === 'INPUT' && !['button', 'checkbox', 'radio'].includes(el.type))
    || el.tagName === 'SELECT');
}

// "Cobro": the program keeps the payment parts and computes every figure; the dialog sends
// the cashier's actions one after another, in the order they were made.
export function CheckoutDialog({ initial, onClose, onDone, onOpenShift }) {
  const [view, setView] = useState(initial);
  const [busy, setBusy] = useState(false);
  const [alert, setAlert] = useState('');
  const [customers, setCustomers] = useState(null);
  const [doc, setDoc] = useState(initial.customer.doc);
  const [name, setName] = useState(initial.customer.name);
  const queue = useRef(Promise.resolve());
  const busyRef = useRef(false);
  const viewRef = useRef(view);
  viewRef.current = view;

  const send = (name, args) => {
    const step = queue.current.then(() => invoke(name, args));
    queue.current = step.catch(() => {});
    return step;
  };
  const update = (action, value) => send('pos.checkout.update', { action, value })
    .then((answer) => { if (answer.checkout) setView(answer.checkout); return answer; })
    .catch((e) => setAlert(String(e)));

  const confirm = () => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    setAlert('');
    send('pos.checkout.confirm')
      .then((answer) => {
        if (answer.sale) {
          onDone(answer);
          return;
        }
        if (answer.action === 'openShift' && onOpenShift) {
          onOpenShift();
          return;
        }
        if (answer.checkout) setView(answer.checkout);
        if (answer.alert) setAlert(answer.alert);
      })
      .catch((e) => setAlert(String(e)))
      .finally(() => { busyRef.current = false; setBusy(false); });
  };

  const close = () => { send('pos.checkout.close').catch(() => {}); onClose(); };

  // The physical keyboard types into the active part; Enter validates. Listening starts before
  // the dialog shows, so that a cashier who types at once loses no key.
  useLayoutEffect(() => {
    const onKey = (e) => {
      if (e.key === 'Enter' && !e.target.closest?.('.customer-list')) {
        e.preventDefault();
        confirm();
        return;
      }
      if (isTextField(document.activeElement)) return;
      let key = null;
      if (/^[0-9]$/.test(e.key)) key = e.key;
      else if (e.key === '.' || e.key === ',') key = '.';
      else if (e.key === 'Backspace') key = 'BACK';
      if (key) {
        e.preventDefault();
        update('key', key);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  useEffect(() => {
    if (!view.customerPanelOpen || customers) return;
    invoke('pos.checkout.customers').then((a) => setCustomers(a.customers)).catch(() => setCustomers([]));
  }, [view.customerPanelOpen]);
  // A customer chosen from the list or cleaned by the program shows in the fields.
  useEffect(() => { setDoc(view.customer.doc); }, [view.customer.doc, view.customer.id]);
  useEffect(() => { setName(view.customer.name); }, [view.customer.id]);

  const c = view.customer;
  return html`
    <${Dialog} title="Cobro" onClose=${close} testid="checkout-dialog" wide=${true}>
      <div class="checkout">
        <div class="checkout__left">
          <div class="checkout__total">
            <span class="muted">Total a cobrar</span>
            <strong class="money checkout__total-amount" data-testid="checkout-total">${view.totalText}</strong>
            ${view.roundingText ? html`<span class="num" data-testid="checkout-rounding">${view.roundingText}</span>` : null}
            <span class="muted num">${view.baseLabel} ${view.baseText} · ${view.igvLabel} ${view.igvText}</span>
            ${view.equivalentText ? html`<span class="muted num">${view.equivalentText} · ${view.rateText}</span>` : null}
          </div>
          ${view.dualCurrency ? html`
            <div class="segmented" role="group" aria-label="Moneda">
              ${[['PEN', 'Soles'], ['USD', 'Dólares']].map(([cur, label]) => html`
                <button key=${cur} class=${'segmented__item' + (view.currency === cur ? ' segmented__item--on' : '')}
                        aria-pressed=${view.currency === cur} onClick=${() => update('currency', cur)}>${label}</button>`)}
            </div>` : null}
          <div class="checkout__methods">
            ${view.methods.map((m) => html`
              <button key=${m.method} class="btn btn--secondary" data-testid=${'method-' + m.method}
                      onClick=${() => update('method', m.method)}>${m.label}</button>`)}
          </div>
          <ul class="parts" data-testid="payment-parts">
            ${view.parts.map((p) => html`
              <li key=${p.id} class=${'part' + (p.active ? ' part--active' : '')}>
                <button class="part__pick" onClick=${() => update('part', p.id)} aria-pressed=${p.active}>
                  <span>${p.label}${p.autoFilled ? html` <span class="badge">Auto</span>` : null}</span>
                  <span class="money">${p.amountText}</span>
                </button>
                <button class="line__remove" aria-label=${'Quitar ' + p.label} onClick=${() => update('removePart', p.id)}>×</button>
              </li>`)}
          </ul>
          <div class="checkout__document">
            <button class="btn btn--secondary" data-testid="document-type" disabled=${view.documentLocked}
                    title=${view.documentHint ?? ''} onClick=${() => update('document')}>${view.documentLabel}</button>
            <button class="btn btn--secondary" onClick=${() => update('customerPanel', !view.customerPanelOpen)}>Cliente</button>
          </div>
          ${view.documentHint ? html`<p class="muted small">${view.documentHint}</p>` : null}
          ${view.documentType !== 'NOTA_VENTA' ? html`
            <div class="checkout__customer">
              ${view.documentType === 'BOLETA' ? html`
                <label class="label">Tipo de documento
                  <select class="field" value=${c.docType} onChange=${(e) => update('docType', e.currentTarget.value)}>
                    ${DOC_TYPES.map(([code, label]) => html`<option key=${code} value=${code}>${label}</option>`)}
                  </select>
                </label>` : null}
              <label class="label">${c.docLabel}
                <input class="field num" value=${doc} autocomplete="off" data-testid="customer-doc"
                       onInput=${(e) => { setDoc(e.currentTarget.value); update('doc', e.currentTarget.value); }} />
              </label>
              <label class="label">${c.nameLabel}
                <input class="field" value=${name} autocomplete="off" data-testid="customer-name"
                       onInput=${(e) => { setName(e.currentTarget.value); update('name', e.currentTarget.value); }} />
              </label>
            </div>` : null}
          ${view.customerPanelOpen ? html`
            <div class="customer-list" role="listbox" aria-label="Clientes">
              <button class="choice btn btn--secondary" onClick=${() => update('customer', '').then(() => update('customerPanel', false))}>
                -- Público General / Manual --</button>
              ${(customers ?? []).map((cu) => html`
                <button key=${cu.id} class="choice btn btn--secondary"
                        onClick=${() => update('customer', cu.id).then(() => update('customerPanel', false))}>
                  <span>${cu.name}</span><span class="muted num">${cu.documentNumber}</span></button>`)}
            </div>` : null}
        </div>
        <div class="checkout__right">
          <div class="keypad__display num checkout__buffer" data-testid="checkout-buffer">${view.buffer}</div>
          <div class="checkout__pad">
            ${PAD.map((k) => html`
              <button key=${k} class="keypad__key" aria-label=${k === 'BACK' ? 'Borrar' : k}
                      onClick=${() => update('key', k)}>${k === 'BACK' ? '⌫' : k}</button>`)}
          </div>
          <div class="checkout__quick">
            <button class="btn btn--secondary" onClick=${() => update('key', 'EXACT')} data-testid="exact">Exacto</button>
            ${[10, 20, 50].map((n) => html`<button key=${n} class="btn btn--secondary" onClick=${() => update('quick', n)}>+${n}</button>`)}
          </div>
          <dl class="totals">
            <dt>Entregado</dt><dd class="money" data-testid="checkout-given">${view.givenText}</dd>
            <dt>Falta</dt><dd class="money" data-testid="checkout-pending">${view.pendingText}</dd>
          </dl>
          <div class=${'checkout__change' + (view.hasChange ? ' checkout__change--on' : '')}>
            <span>Vuelto</span><strong class="money" data-testid="checkout-change">${view.changeText}</strong>
          </div>
          ${view.error || alert ? html`<p class="alert alert--error" role="alert" data-testid="checkout-error">${alert || view.error}</p>` : null}
          <div class="actions">
            <button class="btn btn--secondary" onClick=${close}>Atrás</button>
            <button class="btn btn--primary btn--charge" disabled=${busy} onClick=${confirm} data-testid="validate">
              ${busy ? 'Registrando...' : 'Validar'}</button>
          </div>
        </div>
      </div>
    <//>`;
}
