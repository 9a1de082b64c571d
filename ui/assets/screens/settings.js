// "Personalización del negocio" and the stores of the business. The program checks and
// saves every section; the screen shows its view and what the typed values would look like.
import { useEffect, useState } from 'preact/hooks';
import { html } from '../html.js';
import { PasswordDialog } from './password-dialog.js';
import { invoke } from '../bridge.js';
import { prepareLogo } from '../logo.js';
import { useLatest } from '../latest.js';
import { DATA_CHANGED_EVENT } from './sync-status.js';
import { PrinterSettingsDialog } from './pos/printer-settings.js';
import { BillingPanel } from './billing-settings.js';

const SECTIONS = [
  { id: 'business', label: 'Datos del negocio' },
  { id: 'ticket', label: 'Ticket' },
  { id: 'igv', label: 'IGV' },
  { id: 'currency', label: 'Moneda' },
  { id: 'modules', label: 'Módulos' },
  { id: 'billing', label: 'Facturación electrónica' },
];

// The receipt's header as it would print, at the chosen width.
function HeaderPreview({ preview, logoUrl }) {
  if (!preview) return null;
  const h = preview.header;
  return html`
    <article class=${'receipt-paper receipt-paper--' + preview.paperWidth} data-testid="settings-preview">
      ${logoUrl ? html`<img class="receipt-paper__logo" src=${logoUrl} alt="" />` : null}
      <h3 class="receipt-paper__title">${h.title}</h3>
      ${h.subtitles.map((s) => html`<p key=${s} class="receipt-paper__center">${s}</p>`)}
      ${h.details.map((d) => html`<p key=${d} class="receipt-paper__center">${d}</p>`)}
      ${h.slogan ? html`<p class="receipt-paper__center"><em>${h.slogan}</em></p>` : null}
    </article>`;
}

function Field({ label, value, onInput, testid, ...rest }) {
  return html`<label class="label">${label}
    <input class="field" value=${value ?? ''} onInput=${(e) => onInput(e.target.value)} data-testid=${testid} ...${rest} /></label>`;
}

function BusinessSection({ values, set, view }) {
  return html`
    <div class="form-grid">
      <${Field} label="Razón social" value=${values.businessName} onInput=${set('businessName')} testid="set-businessName" />
      <${Field} label="Nombre comercial" value=${values.tradeName} onInput=${set('tradeName')} testid="set-tradeName" />
      <${Field} label="RUC" value=${values.taxId} inputmode="numeric" maxlength="11" onInput=${set('taxId')} testid="set-taxId" />
      <${Field} label="Dirección" value=${values.address} onInput=${set('address')} testid="set-address" />
      <${Field} label="Ciudad" value=${values.city} onInput=${set('city')} testid="set-city" />
      <${Field} label="Teléfono" value=${values.phone} inputmode="tel" onInput=${set('phone')} testid="set-phone" />
      <label class="label">Tipo de negocio
        <select class="field" value=${values.businessType} onChange=${(e) => set('businessType')(e.target.value)} data-testid="set-businessType">
          ${view.types.map((t) => html`<option value=${t.value}>${t.label}</option>`)}
        </select></label>
      <${Field} label="Nombre en la aplicación (opcional)" value=${values.appName} onInput=${set('appName')} testid="set-appName" />
      <label class="label">Color de la aplicación
        <select class="field" value=${values.brandColor} onChange=${(e) => set('brandColor')(e.target.value)} data-testid="set-brandColor">
          ${view.colors.map((c) => html`<option value=${c.value}>${c.label}</option>`)}
        </select></label>
    </div>
    <p class="muted">${view.isSandbox ? 'Negocio de prueba: el RUC no se verifica.' : ''}
      Facturación electrónica: ${view.sunatBillingMode}</p>`;
}

function TicketSection({ values, set, setError, onPrinter }) {
  const [logoInfo, setLogoInfo] = useState(null);
  const pick = (e) => {
    const file = e.target.files?.[0];
    if (!file) return;
    prepareLogo(file).then((l) => { set('logoUrl')(l.dataUrl); setLogoInfo(`${l.width} × ${l.height} px · ${l.kb} KB`); })
      .catch((err) => setError(err.message));
  };
  return html`
    <div class="form-grid">
      <fieldset class="label"><legend>Ancho del papel</legend>
        ${['58mm', '80mm'].map((w) => html`
          <label class="check"><input type="radio" name="paper" checked=${values.paperWidth === w}
            onChange=${() => set('paperWidth')(w)} data-testid=${'set-paper-' + w} /> ${w.replace('mm', ' mm')}</label>`)}
      </fieldset>
      <${Field} label="Lema del ticket" value=${values.ticketSlogan} onInput=${set('ticketSlogan')} testid="set-ticketSlogan" />
      <${Field} label="Pie del ticket" value=${values.ticketFooter} onInput=${set('ticketFooter')} testid="set-ticketFooter" />
      <label class="label">Logo
        <input class="field" type="file" accept="image/*" onChange=${pick} data-testid="set-logo" />
        <span class="muted" data-testid="set-logo-info">${logoInfo ?? (values.logoUrl ? 'Logo guardado' : 'Sin logo')}</span>
      </label>
      ${values.logoUrl ? html`<button class="btn btn--secondary" type="button" onClick=${() => { set('logoUrl')(''); setLogoInfo(null); }}
        data-testid="set-logo-remove">Quitar logo</button>` : null}
      <button class="btn btn--secondary" type="button" onClick=${onPrinter} data-testid="set-printer">
        Impresora de este equipo</button>
    </div>`;
}

function IgvSection({ values, set, preview }) {
  const periods = values.periods ?? [];
  const change = (i, name) => (v) => set('periods')(periods.map((p, k) => (k === i ? { ...p, [name]: v } : p)));
  return html`
    <table class="table" data-testid="igv-periods">
      <thead><tr><th>Desde</th><th>Hasta (vacío: sin fin)</th><th>Tasa %</th><th>Nota</th><th></th></tr></thead>
      <tbody>${periods.map((p, i) => html`
        <tr key=${i}>
          <td><input class="field" type="date" value=${p.validFrom} onInput=${(e) => change(i, 'validFrom')(e.target.value)} aria-label="Desde" data-testid=${'igv-from-' + i} /></td>
          <td><input class="field" type="date" value=${p.validUntil ?? ''} onInput=${(e) => change(i, 'validUntil')(e.target.value)} aria-label="Hasta" data-testid=${'igv-until-' + i} /></td>
          <td><input class="field field--small" inputmode="decimal" value=${p.rate} onInput=${(e) => change(i, 'rate')(e.target.value)} aria-label="Tasa" data-testid=${'igv-rate-' + i} /></td>
          <td><input class="field" value=${p.note ?? ''} onInput=${(e) => change(i, 'note')(e.target.value)} aria-label="Nota" /></td>
          <td><button class="btn btn--secondary" type="button" onClick=${() => set('periods')(periods.filter((_, k) => k !== i))}>Quitar</button></td>
        </tr>`)}</tbody>
    </table>
    <button class="btn btn--secondary" type="button" data-testid="igv-add"
            onClick=${() => set('periods')([...periods, { validFrom: '', validUntil: '', rate: '18', note: '' }])}>Agregar periodo</button>
    ${preview?.problem ? html`<p class="alert alert--warning" data-testid="igv-problem">${preview.problem}</p>`
      : preview ? html`<p class="muted" data-testid="igv-today">IGV de hoy: ${preview.todayRate}</p>
        ${preview.banner ? html`<p class="alert alert--info">${preview.banner}</p>` : null}` : null}`;
}

function CurrencySection({ values, set }) {
  return html`
    <label class="check"><input type="checkbox" checked=${values.enableDualCurrency}
      onChange=${(e) => set('enableDualCurrency')(e.target.checked)} data-testid="set-dual" /> Aceptar dólares en caja</label>
    <div class="form-grid">
      <${Field} label="Tipo de cambio compra (S/ por US$)" value=${values.exchangeRateBuy} inputmode="decimal" onInput=${set('exchangeRateBuy')} testid="set-buy" />
      <${Field} label="Tipo de cambio venta (S/ por US$)" value=${values.exchangeRateSell} inputmode="decimal" onInput=${set('exchangeRateSell')} testid="set-sell" />
      <${Field} label="Símbolo de la moneda" value=${values.currencySymbol} onInput=${set('currencySymbol')} testid="set-symbol" />
    </div>`;
}

function ModulesSection({ values, set, preview }) {
  const chosen = values.activeModules;
  const toggle = (id) => set('activeModules')(chosen.includes(id) ? chosen.filter((m) => m !== id) : [...chosen, id]);
  return html`
    <p class="muted">${preview?.byType ? 'Sin módulos elegidos: el tipo de negocio decide cuáles se muestran.' : 'Se muestran los módulos elegidos.'}</p>
    <div class="form-grid">${(preview?.modules ?? []).map((m) => html`
      <label class="check" key=${m.id}><input type="checkbox" checked=${chosen.includes(m.id)} onChange=${() => toggle(m.id)}
        data-testid=${'module-' + m.id} /> ${m.label} <span class="muted">${m.available ? '· disponible' : '· no se muestra'}</span></label>`)}
    </div>`;
}

// What each section sends, from the program's view of it.
function formOf(view, section) {
  if (section === 'billing') return {};  // the panel keeps its own form
  if (section === 'igv') return { periods: view.igv.periods };
  if (section === 'modules') return { activeModules: view.modules.modules.filter((m) => m.on).map((m) => m.id) };
  const { header, types, colors, isSandbox, sunatBillingMode, incomplete, ...values } = view[section];
  return values;
}

export function SettingsScreen() {
  const [view, setView] = useState(null);
  const [section, setSection] = useState('business');
  const [values, setValues] = useState(null);
  const [preview, setPreview] = useState(null);
  const [error, setError] = useState(null);
  const [saved, setSaved] = useState(null);
  const [asking, setAsking] = useState(null);
  const [busy, setBusy] = useState(false);
  const [printer, setPrinter] = useState(false);
  const latestPreview = useLatest();
  const show = (v, s = section) => { setView(v); setValues(formOf(v, s)); };
  useEffect(() => { invoke('settings.get').then((v) => show(v)).catch((t) => setError(String(t))); }, []);
  useEffect(() => {
    if (!values || section === 'currency' || section === 'billing') return;
    const asked = section === 'business' ? 'ticket' : section;
    latestPreview(invoke('settings.preview', { section: asked, values }), setPreview).catch(() => {});
  }, [values, section]);
  if (!view) return error ? html`<div class="alert alert--error" role="alert">${error}</div>` : null;
  const set = (name) => (v) => { setValues((f) => ({ ...f, [name]: v })); setSaved(null); };
  const choose = (s) => { setSection(s); setValues(formOf(view, s)); setPreview(null); setError(null); setSaved(null); };
  const done = (v) => {
    show(v);
    setSaved('Cambios guardados.');
    setError(null);
    setAsking(null);
    setBusy(false);
    // The header's name and the home's modules come from the store record too.
    window.dispatchEvent(new CustomEvent(DATA_CHANGED_EVENT, { detail: { storesChanged: true } }));
  };
  const failed = (t) => { setError(String(t)); setBusy(false); };
  const save = (event) => {
    event.preventDefault();
    setBusy(true);
    setError(null);
    // The program says which changes ask the administrator's password.
    invoke('settings.needsPassword', { section, values }).then((needed) => {
      if (!needed) return invoke('settings.save', { section, values }).then(done);
      setAsking({ error: null });
      setBusy(false);
      return null;
    }).catch(failed);
  };
  const confirm = (password) => {
    setBusy(true);
    invoke('settings.saveConfirmed', { section, values, password }).then(done)
      .catch((t) => { setAsking({ error: String(t) }); setBusy(false); });
  };
  const props = { values, set, preview, view: view[section], setError, onPrinter: () => setPrinter(true) };
  return html`
    <section class="products-admin" data-testid="settings-screen">
      <div class="products-admin__head"><h1 class="home__title">Personalización del negocio</h1>
        <span class="muted">${view.storeName}</span></div>
      ${view.business.incomplete ? html`<p class="alert alert--warning" data-testid="settings-incomplete">
        Complete los datos del negocio: sus tickets dicen "Datos del negocio sin completar".</p>` : null}
      <div class="chips" role="tablist">${SECTIONS.map((s) => html`
        <button role="tab" aria-selected=${section === s.id} class=${'chip' + (section === s.id ? ' chip--on' : '')}
                onClick=${() => choose(s.id)} data-testid=${'section-' + s.id}>${s.label}</button>`)}
      </div>
      ${section === 'billing' ? html`<div class="card settings__form"><${BillingPanel} /></div>` : html`
      <div class="settings">
        <form class="card settings__form" onSubmit=${save}>
          ${section === 'business' ? html`<${BusinessSection} ...${props} />` : null}
          ${section === 'ticket' ? html`<${TicketSection} ...${props} />` : null}
          ${section === 'igv' ? html`<${IgvSection} ...${props} />` : null}
          ${section === 'currency' ? html`<${CurrencySection} ...${props} />` : null}
          ${section === 'modules' ? html`<${ModulesSection} ...${props} />` : null}
          ${error ? html`<div class="alert alert--error" role="alert" data-testid="settings-error">${error}</div>` : null}
          ${saved ? html`<div class="alert alert--info" role="status" data-testid="settings-saved">${saved}</div>` : null}
          <div class="actions"><button class="btn btn--primary" type="submit" disabled=${busy} data-testid="settings-save">Guardar</button></div>
        </form>
        ${section === 'business' || section === 'ticket'
          ? html`<div class="settings__preview"><p class="muted">Así se verá el ticket</p>
              <${HeaderPreview} preview=${preview} logoUrl=${section === 'ticket' ? values.logoUrl : view.ticket.logoUrl} /></div>` : null}
      </div>`}
      ${printer ? html`<${PrinterSettingsDialog} paperWidth=${values.paperWidth ?? view.ticket.paperWidth} onClose=${() => setPrinter(false)} />` : null}
      ${asking ? html`<${PasswordDialog} lead="Cambiar el cobro en dólares pide su contraseña de administrador." testid="settings-password" error=${asking.error} busy=${busy} onConfirm=${confirm} onCancel=${() => setAsking(null)} />` : null}
    </section>`;
}

// "Agregar Tienda": a branch of the business, made from the store in use.
export function AddStoreDialog({ onClose, onAdded }) {
  const [form, setForm] = useState({ storeName: '', address: '', city: 'Lima', phone: '' });
  const [error, setError] = useState(null);
  const [busy, setBusy] = useState(false);
  const set = (name) => (v) => setForm((f) => ({ ...f, [name]: v }));
  const submit = (event) => {
    event.preventDefault();
    setBusy(true);
    invoke('stores.add', { form }).then((answer) => {
      window.dispatchEvent(new CustomEvent(DATA_CHANGED_EVENT, { detail: { storesChanged: true } }));
      onAdded(answer);
    }).catch((t) => { setError(String(t)); setBusy(false); });
  };
  return html`
    <div class="modal" role="dialog" aria-modal="true" aria-label="Agregar Tienda">
      <form class="modal__box" onSubmit=${submit} data-testid="add-store">
        <h2 class="modal__title">Agregar Tienda</h2>
        <p class="card__lead">La nueva tienda lleva los datos del negocio, su ticket y sus módulos.</p>
        <${Field} label="Nombre de la tienda" value=${form.storeName} onInput=${set('storeName')} testid="store-name" autofocus />
        <${Field} label="Dirección" value=${form.address} onInput=${set('address')} testid="store-address" />
        <${Field} label="Ciudad" value=${form.city} onInput=${set('city')} testid="store-city" />
        <${Field} label="Teléfono (vacío: el del negocio)" value=${form.phone} onInput=${set('phone')} testid="store-phone" />
        ${error ? html`<div class="alert alert--error" role="alert">${error}</div>` : null}
        <div class="actions">
          <button class="btn btn--primary" type="submit" disabled=${busy} data-testid="store-add">Agregar</button>
          <button class="btn btn--secondary" type="button" onClick=${onClose}>Cancelar</button>
        </div>
      </form>
    </div>`;
}

// "Administracion de Tiendas": the stores of the business and their own data.
export function StoresScreen() {
  const [view, setView] = useState(null);
  const [editing, setEditing] = useState(null);
  const [adding, setAdding] = useState(false);
  const [error, setError] = useState(null);
  useEffect(() => { invoke('stores.list').then(setView).catch((t) => setError(String(t))); }, []);
  if (!view) return error ? html`<div class="alert alert--error" role="alert">${error}</div>` : null;
  const save = (event) => {
    event.preventDefault();
    invoke('stores.save', { storeId: editing.id, form: editing })
      .then((v) => { setView(v); setEditing(null); setError(null); }).catch((t) => setError(String(t)));
  };
  const set = (name) => (v) => setEditing((f) => ({ ...f, [name]: v }));
  // The whole program starts again in the chosen store.
  const useStore = (id) => invoke('shell.useStore', { storeId: id }).then(() => location.reload()).catch((t) => setError(String(t)));
  return html`
    <section class="products-admin" data-testid="stores-screen">
      <div class="products-admin__head"><h1 class="home__title">Administracion de Tiendas</h1>
        <button class="btn btn--primary" onClick=${() => setAdding(true)} data-testid="stores-add">Agregar Tienda</button></div>
      ${error ? html`<div class="alert alert--error" role="alert">${error}</div>` : null}
      <table class="table" data-testid="stores-table">
        <thead><tr><th>Tienda</th><th>RUC</th><th>Series</th><th>Dirección</th><th>Nube</th><th></th></tr></thead>
        <tbody>${view.stores.map((s) => html`
          <tr key=${s.id}>
            <td>${s.name} ${s.main ? html`<span class="pill">Principal</span>` : null} ${s.inUse ? html`<span class="pill pill--ok">En uso</span>` : null}</td>
            <td class="num">${s.taxId}</td>
            <td class="num">Tienda ${s.seriesIndex} del RUC</td>
            <td>${[s.address, s.city].filter(Boolean).join(', ')}</td>
            <td class="muted" data-testid=${'store-cloud-' + s.name}>${s.cloud}</td>
            <td class="actions">
              <button class="btn btn--secondary" onClick=${() => setEditing({ ...s, storeName: s.storeName || s.name })} data-testid=${'store-edit-' + s.name}>Editar</button>
              ${s.inUse ? null : html`<button class="btn btn--secondary" onClick=${() => useStore(s.id)} data-testid=${'store-use-' + s.name}>Trabajar en esta tienda</button>`}
            </td>
          </tr>`)}</tbody>
      </table>
      ${editing ? html`
        <div class="modal" role="dialog" aria-modal="true" aria-label="Editar tienda">
          <form class="modal__box" onSubmit=${save}>
            <h2 class="modal__title">Editar tienda</h2>
            <${Field} label="Nombre de la tienda" value=${editing.storeName} onInput=${set('storeName')} testid="edit-store-name" />
            <${Field} label="Dirección" value=${editing.address} onInput=${set('address')} testid="edit-store-address" />
            <${Field} label="Ciudad" value=${editing.city} onInput=${set('city')} testid="edit-store-city" />
            <${Field} label="Teléfono" value=${editing.phone} onInput=${set('phone')} testid="edit-store-phone" />
            <div class="actions">
              <button class="btn btn--primary" type="submit" data-testid="edit-store-save">Guardar</button>
              <button class="btn btn--secondary" type="button" onClick=${() => setEditing(null)}>Cancelar</button>
            </div>
          </form>
        </div>` : null}
      ${adding ? html`<${AddStoreDialog} onClose=${() => setAdding(false)} onAdded=${(v) => { setView(v); setAdding(false); }} />` : null}
    </section>`;
}
