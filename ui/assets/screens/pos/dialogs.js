import { useEffect, useRef, useState } from 'preact/hooks';
import { html } from '../../html.js';
import { invoke } from '../../bridge.js';

// A modal dialog: focus moves into it, Escape closes it.
export function Dialog({ title, onClose, children, testid, wide }) {
  const box = useRef(null);
  useEffect(() => {
    const first = box.current?.querySelector('[autofocus], input, button');
    first?.focus();
  }, []);
  const onKey = (e) => {
    if (e.key === 'Escape' && onClose) {
      e.preventDefault();
      onClose();
    }
  };
  return html`
    <div class="modal" role="presentation" onKeyDown=${onKey}>
      <div class=${'modal__box' + (wide ? ' modal__box--wide' : '')} role="dialog" aria-modal="true"
           aria-label=${title} data-testid=${testid} ref=${box}>
        <h2 class="modal__title">${title}</h2>
        ${children}
      </div>
    </div>`;
}

export function SizeDialog({ dialog, onPick, onClose }) {
  return html`
    <${Dialog} title=${dialog.title} onClose=${onClose} testid="size-dialog">
      <div class="choices">
        ${dialog.sizes.map((s) => html`
          <button class="btn btn--secondary choice" key=${s.packagingId} onClick=${() => onPick(s.packagingId)}>
            <span>${s.name}</span><span class="money">${s.priceText}</span>
          </button>`)}
      </div>
      <div class="actions"><button class="btn btn--secondary" onClick=${onClose}>Cancelar</button></div>
    <//>`;
}

// The keypad of a weighed or measured product: the amount follows what is typed.
export function QuantityDialog({ dialog, onAdd, onClose }) {
  const [text, setText] = useState('');
  const [amount, setAmount] = useState({ amountText: 'S/ 0.00', valid: false, error: '' });
  const [error, setError] = useState('');
  useEffect(() => {
    let current = true;
    invoke('pos.quantityAmount', { productId: dialog.productId, text })
      .then((a) => { if (current) setAmount(a); })
      .catch(() => {});
    return () => { current = false; };
  }, [text]);
  const submit = (value) => {
    onAdd(value).then(onClose).catch((e) => setError(String(e)));
  };
  return html`
    <${Dialog} title=${dialog.title} onClose=${onClose} testid="quantity-dialog">
      <p class="muted">${dialog.name} · ${dialog.priceText} por ${dialog.unitWord}</p>
      <form onSubmit=${(e) => { e.preventDefault(); submit(text); }}>
        <input class="field field--big num" inputmode="decimal" autocomplete="off" value=${text} autofocus
               aria-label="Cantidad" data-testid="quantity-input"
               onInput=${(e) => { setText(e.currentTarget.value); setError(''); }} />
        <div class="choices choices--row">
          ${dialog.quick.map((q) => html`
            <button type="button" class="btn btn--secondary" key=${q.label} onClick=${() => submit(q.value)}>${q.label}</button>`)}
        </div>
        <p class="amount">Importe: <strong class="money" data-testid="quantity-amount">${amount.amountText}</strong></p>
        ${error || amount.error ? html`<p class="field-error" role="alert">${error || amount.error}</p>` : null}
        <div class="actions">
          <button type="submit" class="btn btn--primary" disabled=${!amount.valid}>Agregar</button>
          <button type="button" class="btn btn--secondary" onClick=${onClose}>Cancelar</button>
        </div>
      </form>
    <//>`;
}

const MODES = [['AMOUNT', 'Monto (S/)'], ['PERCENT', 'Porcentaje (%)']];

// Discounts per line and for the whole ticket; the program computes every figure.
export function DiscountDialog({ onApplied, onClose }) {
  const [draft, setDraft] = useState({ mode: 'AMOUNT', texts: {}, general: '' });
  const [view, setView] = useState(null);
  const [confirm, setConfirm] = useState(null);
  const [error, setError] = useState('');

  // Answers may arrive out of order (the opening review after the first keystroke's): only the
  // latest edit's answer counts, and the opening review only while nothing was typed (a fast
  // first keystroke may even come before it is asked, and must not be undone by it).
  // "Aplicar" pressed before the last review's answer waits for it, so what was typed (and a
  // general discount spread over the lines) is what is applied.
  const latest = useRef(0);
  const typed = useRef(draft);
  const pending = useRef(Promise.resolve());
  const review = (next, action, to) => {
    if (action === 'open' && latest.current > 0) return;
    const asked = action === 'open' ? 0 : ++latest.current;
    if (action === undefined || action === 'general') {
      typed.current = next;
      setDraft(next);
    }
    pending.current = invoke('pos.discounts.review',
                             { mode: next.mode, texts: next.texts, general: next.general, action, to })
      .then((v) => {
        if (asked !== latest.current) return;
        setView(v);
        typed.current = { mode: v.mode, texts: v.texts, general: v.general };
        setDraft(typed.current);
      })
      .catch((e) => setError(String(e)));
  };
  useEffect(() => review(draft, 'open'), []);

  const apply = (accepted) => {
    pending.current
      .then(() => invoke('pos.discounts.apply',
                         { mode: typed.current.mode, texts: typed.current.texts, belowCostAccepted: accepted }))
      .then((answer) => {
        if (answer.applied) onApplied(answer);
        else setConfirm(answer.confirm);
      })
      .catch((e) => setError(String(e)));
  };

  if (confirm) {
    return html`
      <${Dialog} title=${confirm.title} onClose=${() => setConfirm(null)} testid="below-cost-dialog">
        <ul class="plain-list">${confirm.losses.map((l) => html`<li key=${l}>${l}</li>`)}</ul>
        <div class="actions">
          <button class="btn btn--secondary" onClick=${() => setConfirm(null)}>${confirm.cancel}</button>
          <button class="btn btn--primary" onClick=${() => apply(true)}>${confirm.accept}</button>
        </div>
      <//>`;
  }
  const lines = view?.lines ?? [];
  return html`
    <${Dialog} title="Descuentos" onClose=${onClose} testid="discount-dialog" wide=${true}>
      <div class="segmented" role="group" aria-label="Tipo de descuento">
        ${MODES.map(([mode, label]) => html`
          <button key=${mode} class=${'segmented__item' + (draft.mode === mode ? ' segmented__item--on' : '')}
                  aria-pressed=${draft.mode === mode} onClick=${() => review(draft, 'switch', mode)}>${label}</button>`)}
      </div>
      <label class="label">Descuento general
        <input class="field num" inputmode="decimal" value=${draft.general} data-testid="discount-general"
               onInput=${(e) => review({ ...draft, general: e.currentTarget.value }, 'general')} />
      </label>
      <table class="table">
        <thead><tr><th>Producto</th><th class="r">Importe</th><th class="r">Descuento</th><th class="r">Final</th></tr></thead>
        <tbody>
          ${lines.map((l) => html`
            <tr key=${l.key}>
              <td>${l.name}${l.warning ? html`<div class="warning-text">${l.warning}</div>` : null}</td>
              <td class="r money">${l.amountText}</td>
              <td class="r"><input class="field field--small num" inputmode="decimal" aria-label=${'Descuento de ' + l.name}
                   value=${draft.texts[l.key] ?? ''}
                   onInput=${(e) => review({ ...draft, texts: { ...draft.texts, [l.key]: e.currentTarget.value } })} /></td>
              <td class="r money">${l.finalText}</td>
            </tr>`)}
        </tbody>
      </table>
      ${view ? html`
        <dl class="totals">
          <dt>Costo normal</dt><dd class="money">${view.listTotalText}</dd>
          <dt>Descuento</dt><dd class="money">${view.discountTotalText}</dd>
          <dt>Costo final</dt><dd class="money total" data-testid="discount-final">${view.finalTotalText}</dd>
        </dl>` : null}
      ${view?.refusal || error ? html`<p class="field-error" role="alert">${error || view.refusal}</p>` : null}
      <div class="actions">
        <button class="btn btn--primary" disabled=${!view || Boolean(view.refusal)} onClick=${() => apply(false)}
                data-testid="discount-apply">Aplicar</button>
        <button class="btn btn--secondary" onClick=${() => review(draft, 'clear')}>Quitar todos los descuentos</button>
        <button class="btn btn--secondary" onClick=${onClose}>Cancelar</button>
      </div>
    <//>`;
}

// A warning made of plain and bold parts, with one button or a row of actions.
export function WarningDialog({ warning, onClose, onAction }) {
  return html`
    <${Dialog} title=${warning.title} onClose=${onClose} testid="warning-dialog">
      <p>${warning.parts.map((p, i) => (p.bold ? html`<strong key=${i}>${p.text}</strong>` : p.text))}</p>
      ${warning.details ? html`<ul class="plain-list">${warning.details.map((d) => html`<li key=${d}>${d}</li>`)}</ul>` : null}
      <div class="actions">
        ${warning.buttons
          ? warning.buttons.map((b, i) => html`
              <button key=${b.action} class=${'btn ' + (i === 0 ? 'btn--primary' : 'btn--secondary')}
                      data-testid=${'warning-' + b.action}
                      onClick=${() => (b.action === 'stay' ? onClose() : onAction?.(b.action))}>${b.label}</button>`)
          : html`<button class="btn btn--primary" onClick=${onClose}>${warning.button}</button>`}
      </div>
    <//>`;
}

// A cashier creating a product at the counter: a manager of the store types their password.
export function ManagerPasswordDialog({ ask, onAuthorized, onClose }) {
  const [managerId, setManagerId] = useState(ask.managers[0]?.id ?? '');
  const [password, setPassword] = useState('');
  const [error, setError] = useState(null);
  const [busy, setBusy] = useState(false);
  const submit = (e) => {
    e.preventDefault();
    setBusy(true);
    setError(null);
    invoke('products.counterAuthorize', { managerId, password })
      .then(onAuthorized)
      .catch((text) => { setError(String(text)); setPassword(''); })
      .finally(() => setBusy(false));
  };
  return html`
    <${Dialog} title=${ask.title} onClose=${onClose} testid="manager-password">
      <form onSubmit=${submit}>
        <p class="muted"><strong>${ask.subtitle}</strong></p>
        <p class="muted">${ask.text}</p>
        <label class="label">Encargado
          <select class="field" value=${managerId} onChange=${(e) => setManagerId(e.target.value)} data-testid="manager-id">
            ${ask.managers.map((m) => html`<option value=${m.id}>${m.name}</option>`)}
          </select>
        </label>
        <label class="label">Contraseña del encargado
          <input class="field" type="password" autocomplete="off" value=${password} autofocus
                 onInput=${(e) => setPassword(e.target.value)} data-testid="manager-password-field" />
        </label>
        ${error ? html`<div class="alert alert--error" role="alert" data-testid="manager-password-error">${error}</div>` : null}
        <div class="actions">
          <button class="btn btn--secondary" type="button" onClick=${onClose}>Cancelar</button>
          <button class="btn btn--primary" type="submit" disabled=${busy || !password} data-testid="manager-authorize">Autorizar</button>
        </div>
      </form>
    <//>`;
}

// "Seleccionar Cliente": the program searches the store's customers by name, document or phone
// as the cashier types; "Público General / Anónimo" leaves the ticket without one, and a new
// customer is registered with a name and an optional DNI or RUC.
export function CustomerChooser({ onPick, onCreated, onClose }) {
  const [customers, setCustomers] = useState(null);
  const [term, setTerm] = useState('');
  const [creating, setCreating] = useState(false);
  const [name, setName] = useState('');
  const [document, setDocument] = useState('');
  const [error, setError] = useState(null);
  useEffect(() => {
    invoke('pos.checkout.customers', { text: term }).then((a) => setCustomers(a.customers)).catch((t) => setError(String(t)));
  }, [term]);
  const create = (event) => {
    event.preventDefault();
    setError(null);
    invoke('pos.newCustomer', { name, document }).then(onCreated).catch((t) => setError(String(t)));
  };
  return html`
    <${Dialog} title="Seleccionar Cliente" onClose=${onClose} testid="customer-chooser">
      ${creating ? html`
        <form onSubmit=${create} data-testid="customer-new">
          <label class="label">Nombre del cliente
            <input class="field" value=${name} onInput=${(e) => setName(e.target.value)} data-testid="customer-new-name" /></label>
          <label class="label">DNI o RUC (opcional)
            <input class="field" inputmode="numeric" value=${document} onInput=${(e) => setDocument(e.target.value.replace(/\D/g, ''))}
                   maxlength="11" data-testid="customer-new-document" /></label>
          ${error ? html`<p class="field-error" role="alert">${error}</p>` : null}
          <div class="actions">
            <button class="btn btn--primary" type="submit" data-testid="customer-new-save">Registrar cliente</button>
            <button class="btn btn--secondary" type="button" onClick=${() => setCreating(false)}>Volver</button>
          </div>
        </form>` : html`
        <input class="field" type="search" placeholder="Nombre, documento o celular" value=${term} autofocus
               onInput=${(e) => setTerm(e.target.value)} aria-label="Buscar cliente" data-testid="customer-search" />
        <button class="btn btn--secondary btn--wide" onClick=${() => onPick(null)} data-testid="customer-anonymous">
          Público General / Anónimo</button>
        ${error ? html`<p class="field-error" role="alert">${error}</p>` : null}
        ${customers === null ? html`<p class="muted">Cargando clientes...</p>`
          : customers.length === 0 ? html`<p class="muted">No hay clientes que coincidan.</p>`
          : html`<ul class="customer-list">
              ${customers.map((c) => html`<li key=${c.id}><button class="btn btn--secondary customer-list__item" onClick=${() => onPick(c.id)}>
                ${c.name}${c.documentNumber ? html` <span class="muted num">${c.documentNumber}</span>` : null}</button></li>`)}
            </ul>`}
        <div class="actions">
          <button class="btn btn--secondary" onClick=${() => setCreating(true)} data-testid="customer-create">Nuevo cliente</button>
          <button class="btn btn--secondary" onClick=${onClose}>Cancelar</button>
        </div>`}
    <//>`;
}
