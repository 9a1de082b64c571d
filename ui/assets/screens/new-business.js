import { useEffect, useRef, useState } from 'preact/hooks';
import { html } from '../html.js';
import { invoke } from '../bridge.js';

const TYPES = [
  ['PANADERIA', 'Panadería'], ['BODEGA', 'Bodega'], ['FERRETERIA', 'Ferretería'], ['CAFETERIA', 'Cafetería'],
  ['RESTAURANTE', 'Restaurante'], ['FARMACIA', 'Farmacia'], ['LIBRERIA', 'Librería'],
  ['TECNOLOGIA', 'Tecnología y reparaciones'], ['MECANICA', 'Mecánica'], ['GENERAL', 'Otro'],
];

// The owner's first step: their account and the business; this device becomes its first till.
export function NewBusinessForm({ onEntered, onCancel }) {
  const [form, setForm] = useState({
    ownerName: '', email: '', password: '', businessName: '', tradeName: '', taxId: '', address: '',
    paperWidth: '80mm', businessType: 'PANADERIA',
  });
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState(null);
  const first = useRef(null);
  useEffect(() => first.current?.focus(), []);
  const set = (name) => (e) => setForm((f) => ({ ...f, [name]: e.target.value }));

  const follow = (view) => {
    if (view.busy) {
      setTimeout(() => invoke('login.view').then(follow).catch((t) => { setBusy(false); setError(String(t)); }), 400);
      return;
    }
    setBusy(false);
    if (view.entered) onEntered();
    else setError(view.error);
  };
  const submit = (event) => {
    event.preventDefault();
    setError(null);
    setBusy(true);
    invoke('login.createBusiness', { form }).then(follow).catch((t) => { setBusy(false); setError(String(t)); });
  };
  const field = (label, name, attrs = {}) => html`
    <label class="label">${label}
      <input class="field" value=${form[name]} onInput=${set(name)} data-testid=${'new-' + name} ...${attrs} />
    </label>`;
  return html`
    <form onSubmit=${submit} data-testid="new-business-form">
      <h2 class="section__title">Usted</h2>
      <label class="label">Su nombre
        <input class="field" ref=${first} value=${form.ownerName} onInput=${set('ownerName')} data-testid="new-ownerName" />
      </label>
      ${field('Correo electrónico', 'email', { type: 'email', autocomplete: 'username' })}
      ${field('Contraseña', 'password', { type: 'password', autocomplete: 'new-password' })}
      <h2 class="section__title">Su negocio</h2>
      ${field('Razón social', 'businessName')}
      ${field('Nombre comercial', 'tradeName', { placeholder: 'Como lo conocen sus clientes' })}
      ${field('RUC', 'taxId', { inputmode: 'numeric', maxlength: 11, placeholder: 'Opcional' })}
      ${field('Dirección', 'address')}
      <label class="label">Tipo de negocio
        <select class="field" value=${form.businessType} onChange=${set('businessType')} data-testid="new-businessType">
          ${TYPES.map(([id, name]) => html`<option value=${id}>${name}</option>`)}
        </select>
      </label>
      <label class="label">Papel del ticket
        <select class="field" value=${form.paperWidth} onChange=${set('paperWidth')} data-testid="new-paperWidth">
          <option value="80mm">80 mm</option>
          <option value="58mm">58 mm</option>
        </select>
      </label>
      ${error ? html`<div class="alert alert--error" role="alert" data-testid="new-business-error">${error}</div>` : null}
      <div class="actions">
        <button class="btn btn--primary" type="submit" disabled=${busy} data-testid="new-business-create">
          ${busy ? 'Creando...' : 'Crear mi negocio'}</button>
        <button class="btn btn--secondary" type="button" disabled=${busy} onClick=${onCancel}>Cancelar</button>
      </div>
    </form>`;
}
