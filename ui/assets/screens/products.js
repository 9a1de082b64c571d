import { useEffect, useRef, useState } from 'preact/hooks';
import { html } from '../html.js';
import { invoke } from '../bridge.js';
import { enterMovesOn } from '../form-keys.js';

const MODES = [['DIRECT', 'Precio único'], ['SIZES', 'Por tamaños'], ['QUANTITY', 'Por cantidad (acepta decimales)']];

export const EMPTY = {
  name: '', category: '', price: '', costPrice: '', unit: 'UND', saleMode: 'DIRECT', barcode: '', openingStock: '',
  sunatProductCode: '', isProducedInHouse: false, isMenuItem: false, packagings: [],
};
const EMPTY_COMBO = { type: 'VIRTUAL', sku: '', validFrom: '', validTo: '', isActive: true, components: [] };

// The products of a combo: picked by name from the store's products.
function ComboParts({ combo, onChange }) {
  const [term, setTerm] = useState('');
  const [found, setFound] = useState([]);
  useEffect(() => {
    let current = true;
    if (!term.trim()) { setFound([]); return undefined; }
    invoke('products.components', { text: term }).then((rows) => { if (current) setFound(rows); }).catch(() => {});
    return () => { current = false; };
  }, [term]);
  const set = (i, quantity) => onChange({ ...combo, components: combo.components.map((c, j) => (i === j ? { ...c, quantity } : c)) });
  const add = (row) => {
    setTerm('');
    if (combo.components.some((c) => c.productId === row.id)) return;
    onChange({ ...combo, components: [...combo.components, { productId: row.id, name: row.name, quantity: '1' }] });
  };
  return html`
    <h3 class="section__title">Productos del combo</h3>
    <table class="table" data-testid="combo-parts">
      <tbody>
        ${combo.components.map((c, i) => html`
          <tr key=${c.productId}>
            <td>${c.name}</td>
            <td><input class="field field--small" inputmode="numeric" value=${c.quantity} aria-label=${'Cantidad de ' + c.name}
                       onInput=${(e) => set(i, e.target.value)} /></td>
            <td><button type="button" class="btn btn--secondary" aria-label=${'Quitar ' + c.name}
                        onClick=${() => onChange({ ...combo, components: combo.components.filter((_, j) => j !== i) })}>Quitar</button></td>
          </tr>`)}
      </tbody>
    </table>
    <input class="field" type="search" placeholder="Buscar un producto para agregar" value=${term}
           onInput=${(e) => setTerm(e.target.value)} data-testid="combo-search" />
    <ul class="plain-list">
      ${found.map((row) => html`<li key=${row.id}><button type="button" class="btn btn--secondary" onClick=${() => add(row)}>
        ${row.name} · ${row.price}</button></li>`)}
    </ul>`;
}

export function ProductForm({ initial, options, onSaved, onCancel, saveCommand = 'products.save' }) {
  const [form, setForm] = useState(initial);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState(null);
  const first = useRef(null);
  useEffect(() => first.current?.focus(), []);
  const editing = Boolean(form.id);
  const combo = form.combo;
  const set = (name) => (e) => {
    const value = e.target.type === 'checkbox' ? e.target.checked : e.target.value;
    setForm((f) => ({ ...f, [name]: value }));
  };
  const setPack = (i, name) => (e) => setForm((f) => ({
    ...f, packagings: f.packagings.map((p, j) => (i === j ? { ...p, [name]: e.target.value } : p)),
  }));
  const fractional = ['KG', 'LT', 'MTR'].includes(form.unit) || form.saleMode === 'QUANTITY';
  const submit = (event) => {
    event.preventDefault();
    setBusy(true);
    setError(null);
    invoke(saveCommand, { form })
      .then((answer) => onSaved(answer))
      .catch((text) => setError(String(text)))
      .finally(() => setBusy(false));
  };
  const field = (label, name, attrs = {}) => html`
    <label class="label">${label}
      <input class="field" value=${form[name]} onInput=${set(name)} data-testid=${'product-' + name} ...${attrs} />
    </label>`;
  return html`
    <div class="modal" role="dialog" aria-modal="true" aria-label=${combo ? 'Combo' : 'Producto'}>
      <form class="modal__box modal__box--wide product-form" onSubmit=${submit} onKeyDown=${enterMovesOn(submit)}
            data-testid="product-form">
        <h2 class="modal__title">${editing ? 'Editar ' + (combo ? 'combo' : 'producto') : combo ? 'Nuevo combo' : 'Nuevo producto'}</h2>
        <div class="form-grid">
          <label class="label">Nombre
            <input class="field" ref=${first} value=${form.name} onInput=${set('name')} data-testid="product-name" />
          </label>
          <label class="label">Categoría
            <input class="field" list="product-categories" value=${form.category} onInput=${set('category')}
                   placeholder=${combo ? 'Combos' : 'General'} data-testid="product-category" />
            <datalist id="product-categories">${options.categories.map((c) => html`<option value=${c} />`)}</datalist>
          </label>
          ${field('Precio de venta (S/, con IGV)', 'price', { inputmode: 'decimal' })}
          ${combo ? null : field('Costo (S/)', 'costPrice', { inputmode: 'decimal', placeholder: 'Opcional' })}
          ${combo ? null : html`
            <label class="label">Unidad
              <select class="field" value=${form.unit} onChange=${set('unit')} data-testid="product-unit">
                ${options.units.map((u) => html`<option value=${u}>${options.unitNames?.[u] ?? u}</option>`)}
              </select>
            </label>
            <label class="label">Cómo se vende
              <select class="field" value=${form.saleMode} onChange=${set('saleMode')} data-testid="product-saleMode">
                ${MODES.map(([id, name]) => html`<option value=${id}>${name}</option>`)}
              </select>
            </label>
            ${field('Código de barras', 'barcode', { placeholder: 'Escanee o escriba' })}`}
          ${editing ? html`<p class="label">Stock actual <span class="num">${form.stock}</span></p>`
            : combo?.type === 'VIRTUAL' ? null
            : field('Stock inicial', 'openingStock', { inputmode: 'decimal', placeholder: '0' })}
          ${combo ? null : field('Código SUNAT', 'sunatProductCode', { inputmode: 'numeric', maxlength: 8, placeholder: 'Opcional' })}
        </div>
        ${combo ? null : html`
          <label class="check"><input type="checkbox" checked=${form.isProducedInHouse} onChange=${set('isProducedInHouse')} />
            Lo hacemos en el negocio</label>
          <label class="check"><input type="checkbox" checked=${form.isMenuItem} onChange=${set('isMenuItem')} />
            Plato de carta (se vende sin stock)</label>`}
        ${combo || fractional ? null : html`
          <h3 class="section__title">${form.saleMode === 'SIZES' ? 'Tamaños' : 'Presentaciones'}</h3>
          <table class="table" data-testid="product-packagings">
            ${form.packagings.length ? html`<thead><tr><th>Nombre</th><th>Unidades</th><th>Precio (S/)</th><th>Código de barras</th><th /></tr></thead>` : null}
            <tbody>
              ${form.packagings.map((p, i) => html`
                <tr key=${i}>
                  <td><input class="field" value=${p.name} onInput=${setPack(i, 'name')} aria-label="Nombre de la presentación" /></td>
                  <td><input class="field field--small" inputmode="decimal" value=${p.unitsPerPackage} onInput=${setPack(i, 'unitsPerPackage')} aria-label="Unidades" /></td>
                  <td><input class="field field--small" inputmode="decimal" value=${p.price} onInput=${setPack(i, 'price')} aria-label="Precio" /></td>
                  <td><input class="field" value=${p.barcode} onInput=${setPack(i, 'barcode')} aria-label="Código de barras de la presentación" /></td>
                  <td><button type="button" class="btn btn--secondary"
                              onClick=${() => setForm((f) => ({ ...f, packagings: f.packagings.filter((_, j) => j !== i) }))}>Quitar</button></td>
                </tr>`)}
            </tbody>
          </table>
          <button type="button" class="btn btn--secondary" data-testid="add-packaging"
                  onClick=${() => setForm((f) => ({ ...f, packagings: [...f.packagings, { name: '', unitsPerPackage: '', price: '', barcode: '' }] }))}>
            Agregar ${form.saleMode === 'SIZES' ? 'tamaño' : 'presentación'}</button>`}
        ${combo ? html`
          <div class="form-grid">
            <label class="label">Tipo de combo
              <select class="field" value=${combo.type} data-testid="combo-type"
                      onChange=${(e) => setForm((f) => ({ ...f, combo: { ...f.combo, type: e.target.value } }))}>
                <option value="VIRTUAL">Virtual: al venderlo salen sus productos</option>
                <option value="ARMADO">Armado: pack físico con stock propio</option>
              </select>
            </label>
            <label class="label">Código del combo
              <input class="field" value=${combo.sku} placeholder="Se genera solo" data-testid="combo-sku"
                     onInput=${(e) => setForm((f) => ({ ...f, combo: { ...f.combo, sku: e.target.value } }))} />
            </label>
            <label class="label">Vigente desde
              <input class="field" type="date" value=${combo.validFrom}
                     onInput=${(e) => setForm((f) => ({ ...f, combo: { ...f.combo, validFrom: e.target.value } }))} />
            </label>
            <label class="label">Vigente hasta
              <input class="field" type="date" value=${combo.validTo}
                     onInput=${(e) => setForm((f) => ({ ...f, combo: { ...f.combo, validTo: e.target.value } }))} />
            </label>
          </div>
          <${ComboParts} combo=${combo} onChange=${(c) => setForm((f) => ({ ...f, combo: c }))} />` : null}
        ${error ? html`<div class="alert alert--error" role="alert" data-testid="product-error">${error}</div>` : null}
        <div class="actions">
          <button class="btn btn--primary" type="submit" disabled=${busy} data-testid="product-save">
            ${busy ? 'Guardando...' : 'Guardar'}</button>
          <button class="btn btn--secondary" type="button" disabled=${busy} onClick=${onCancel}>Cancelar</button>
        </div>
      </form>
    </div>`;
}

// "Productos & Precios": the store's products page by page, and the form to add or change one.
export function ProductsScreen() {
  const [term, setTerm] = useState('');
  const [page, setPage] = useState(null);
  const [editing, setEditing] = useState(null);
  const [notice, setNotice] = useState(null);
  const [error, setError] = useState(null);
  const [reload, setReload] = useState(0);
  useEffect(() => {
    let current = true;
    invoke('products.list', { text: term }).then((answer) => { if (current) setPage(answer); }).catch(setError);
    return () => { current = false; };
  }, [term, reload]);
  const more = () => invoke('products.list', { text: term, offset: page.offset + page.rows.length })
    .then((answer) => setPage({ ...answer, rows: [...page.rows, ...answer.rows] })).catch(setError);
  const edit = (id) => invoke('products.form', { id }).then(setEditing).catch(setError);
  const saved = (answer) => {
    setEditing(null);
    setNotice(answer.message);
    setReload((n) => n + 1);
  };
  if (!page) return error ? html`<div class="alert alert--error" role="alert">${error}</div>` : null;
  return html`
    <section class="products-admin" data-testid="products-screen">
      <div class="products-admin__head">
        <h1 class="home__title">Productos & Precios</h1>
        <input class="search" type="search" placeholder="Buscar por nombre, categoría o código" value=${term}
               onInput=${(e) => setTerm(e.currentTarget.value)} aria-label="Buscar productos" data-testid="products-search" />
        <button class="btn btn--primary" data-testid="new-product" onClick=${() => setEditing({ ...EMPTY })}>Nuevo producto</button>
        ${page.canCombo ? html`<button class="btn btn--secondary" data-testid="new-combo"
          onClick=${() => setEditing({ ...EMPTY, combo: { ...EMPTY_COMBO } })}>Nuevo combo</button>` : null}
      </div>
      ${notice ? html`<div class="alert alert--info" role="status" data-testid="products-notice">${notice}</div>` : null}
      ${error ? html`<div class="alert alert--error" role="alert">${error}</div>` : null}
      ${page.rows.length === 0 ? html`<p class="empty">${term ? 'Ningún producto coincide con la búsqueda.' : 'Todavía no hay productos. Agregue el primero.'}</p>` : html`
        <table class="table table--rows" data-testid="products-table">
          <thead><tr><th>Producto</th><th>Categoría</th><th>Tipo</th><th>Código</th><th class="r">Precio</th><th class="r">Stock</th></tr></thead>
          <tbody>
            ${page.rows.map((row) => html`
              <tr key=${row.id} onClick=${() => edit(row.id)} tabindex="0" onKeyDown=${(e) => { if (e.key === 'Enter') edit(row.id); }}>
                <td>${row.name}</td><td>${row.category}</td><td>${row.kind}</td><td class="num">${row.barcode}</td>
                <td class="r money">${row.price}</td><td class="r num">${row.stock}</td>
              </tr>`)}
          </tbody>
        </table>`}
      ${page.more ? html`<button class="btn btn--secondary" onClick=${more}>Ver más</button>` : null}
      ${editing ? html`<${ProductForm} initial=${editing} options=${page} onSaved=${saved} onCancel=${() => setEditing(null)} />` : null}
    </section>`;
}
