// "Clientes": the store's customers found as the user types, a page at a time; a customer's
// form and history. The program searches, checks and computes every figure.
import { useEffect, useState } from 'preact/hooks';
import { html } from '../html.js';
import { invoke } from '../bridge.js';
import { exportAndSave } from '../save.js';
import { useLatest } from '../latest.js';

function CustomerForm({ id, onSaved, onCancel }) {
  const [form, setForm] = useState(null);
  const [error, setError] = useState(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => { invoke('customers.form', { id }).then(setForm).catch((t) => setError(String(t))); }, [id]);
  if (!form) return error ? html`<div class="alert alert--error" role="alert">${error}</div>` : null;
  const set = (name) => (e) => setForm((f) => ({ ...f, [name]: e.target.value }));
  const submit = (event) => {
    event.preventDefault();
    setBusy(true);
    invoke('customers.save', { form }).then(onSaved).catch((t) => { setError(String(t)); setBusy(false); });
  };
  const field = (label, name, testid, extra = {}) => html`
    <label class="label">${label}<input class="field" value=${form[name]} onInput=${set(name)} data-testid=${testid} ...${extra} /></label>`;
  return html`
    <div class="modal" role="dialog" aria-modal="true" aria-label="Cliente">
      <form class="modal__box modal__box--wide" onSubmit=${submit} data-testid="customer-form">
        <h2 class="modal__title">${id ? 'Editar cliente' : 'Nuevo cliente'}</h2>
        <div class="form-grid">
          ${field('Nombre completo', 'name', 'customer-name', { autofocus: true })}
          ${field('DNI o RUC', 'documentNumber', 'customer-document', { inputmode: 'numeric', maxlength: 11 })}
          ${field('Celular', 'phone', 'customer-phone', { inputmode: 'tel' })}
          ${field('Correo', 'email', 'customer-email', { type: 'email' })}
          ${field('Dirección', 'address', 'customer-address')}
          ${field('Límite de crédito (S/)', 'creditLimit', 'customer-limit', { inputmode: 'decimal' })}
          ${field('Notas', 'notes', 'customer-notes')}
        </div>
        ${error ? html`<div class="alert alert--error" role="alert" data-testid="customer-error">${error}</div>` : null}
        <div class="actions">
          <button class="btn btn--primary" type="submit" disabled=${busy} data-testid="customer-save">Guardar</button>
          <button class="btn btn--secondary" type="button" onClick=${onCancel}>Cancelar</button>
        </div>
      </form>
    </div>`;
}

function CustomerDetail({ id, onEdit, onClose }) {
  const [view, setView] = useState(null);
  const [error, setError] = useState(null);
  useEffect(() => { invoke('customers.detail', { id }).then(setView).catch((t) => setError(String(t))); }, [id]);
  if (!view) return error ? html`<div class="alert alert--error" role="alert">${error}</div>` : null;
  return html`
    <section class="card" data-testid="customer-detail">
      <h2 class="card__title">${view.name}</h2>
      <p class="muted">${[view.document, view.phone].filter(Boolean).join(' · ')} · Límite ${view.limit}</p>
      <p>Debe <strong class="money" data-testid="customer-balance">${view.balance}</strong></p>
      <h3>Compras</h3>
      ${view.sales.length ? html`<table class="table" data-testid="customer-sales">
        <thead><tr><th>Fecha</th><th>Comprobante</th><th>Pago</th><th class="r">Total</th></tr></thead>
        <tbody>${view.sales.map((s, i) => html`<tr key=${i} class=${s.cancelled ? 'muted' : ''}>
          <td>${s.date}</td><td>${s.document}${s.cancelled ? ' · anulada' : ''}</td><td>${s.method}</td><td class="money r">${s.total}</td></tr>`)}</tbody>
      </table>` : html`<p class="muted">Sin compras.</p>`}
      <h3>Abonos</h3>
      ${view.payments.length ? html`<table class="table" data-testid="customer-payments">
        <thead><tr><th>Fecha</th><th>Medio</th><th class="r">Monto</th></tr></thead>
        <tbody>${view.payments.map((p, i) => html`<tr key=${i}><td>${p.date}</td><td>${p.method}</td><td class="money r">${p.amount}</td></tr>`)}</tbody>
      </table>` : html`<p class="muted">Sin abonos.</p>`}
      <div class="actions">
        <button class="btn btn--secondary" onClick=${() => onEdit(id)} data-testid="customer-edit">Editar</button>
        <button class="btn btn--secondary" onClick=${onClose}>Cerrar</button>
      </div>
    </section>`;
}

export function CustomersScreen() {
  const [text, setText] = useState('');
  const [page, setPage] = useState(0);
  const [list, setList] = useState(null);
  const [error, setError] = useState(null);
  const [message, setMessage] = useState(null);
  const [editing, setEditing] = useState(null);  // '' for a new customer
  const [shown, setShown] = useState(null);
  const latestList = useLatest();
  const load = () => latestList(invoke('customers.list', { text, page }), setList).catch((t) => setError(String(t)));
  useEffect(() => { load(); }, [text, page]);
  const saved = (answer) => {
    setEditing(null);
    setMessage(answer.message);
    setShown(answer.id);
    load();
  };
  return html`
    <section class="products-admin" data-testid="customers-screen">
      <div class="products-admin__head"><h1 class="home__title">Clientes</h1>
        <div class="actions">
          <button class="btn btn--primary" onClick=${() => setEditing('')} data-testid="customer-new">Nuevo cliente</button>
          <button class="btn btn--secondary" data-testid="customers-export"
                  onClick=${() => exportAndSave('exports.customers').then(setMessage).catch((t) => setError(String(t)))}>Exportar (Excel)</button>
        </div></div>
      <input class="field" type="search" placeholder="Buscar por nombre, DNI/RUC o celular" value=${text}
             onInput=${(e) => { setText(e.target.value); setPage(0); }} aria-label="Buscar cliente" data-testid="customers-search" />
      ${error ? html`<div class="alert alert--error" role="alert">${error}</div>` : null}
      ${message ? html`<div class="alert alert--info" role="status" data-testid="customers-message">${message}</div>` : null}
      ${list ? html`
        <p class="muted" data-testid="customers-total">${list.total} ${list.total === 1 ? 'cliente' : 'clientes'}</p>
        ${list.empty ? html`<p class="empty" data-testid="customers-empty">${list.empty}</p>` : html`
          <table class="table" data-testid="customers-table">
            <thead><tr><th>Cliente</th><th>Documento</th><th>Celular</th><th class="r">Debe</th><th>Estado</th><th>Última compra</th></tr></thead>
            <tbody>${list.rows.map((r) => html`
              <tr key=${r.id} class="table__row--link" onClick=${() => setShown(r.id)} data-testid=${'customer-row-' + r.name}>
                <td>${r.name}</td><td class="num">${r.document}</td><td class="num">${r.phone}</td>
                <td class="money r">${r.balance}</td><td>${r.status}</td><td>${r.lastPurchase}</td></tr>`)}</tbody>
          </table>
          <div class="actions">
            <button class="btn btn--secondary" disabled=${list.page === 0} onClick=${() => setPage(list.page - 1)}>Anterior</button>
            <span class="muted">Página ${list.page + 1} de ${list.pages}</span>
            <button class="btn btn--secondary" disabled=${list.page + 1 >= list.pages} onClick=${() => setPage(list.page + 1)}
                    data-testid="customers-next">Siguiente</button>
          </div>`}` : null}
      ${shown ? html`<${CustomerDetail} key=${shown} id=${shown} onEdit=${setEditing} onClose=${() => setShown(null)} />` : null}
      ${editing !== null ? html`<${CustomerForm} id=${editing} onSaved=${saved} onCancel=${() => setEditing(null)} />` : null}
    </section>`;
}
