import { useEffect, useRef, useState } from 'preact/hooks';
import { html } from '../html.js';
import { invoke } from '../bridge.js';
import { CodePanel, PermissionsPanel } from './approval-panels.js';

// "Autorización de Administrador": the actor's own password before editing.
function AdminPassword({ lead, onUnlocked, onCancel }) {
  const [password, setPassword] = useState('');
  const [error, setError] = useState(null);
  const [busy, setBusy] = useState(false);
  const input = useRef(null);
  useEffect(() => input.current?.focus(), []);
  const submit = (event) => {
    event.preventDefault();
    setBusy(true);
    invoke('staff.unlock', { password }).then(onUnlocked).catch((t) => { setError(String(t)); setBusy(false); });
  };
  return html`
    <div class="modal" role="dialog" aria-modal="true" aria-label="Autorización de Administrador">
      <form class="modal__box" onSubmit=${submit}>
        <h2 class="modal__title">Autorización de Administrador</h2>
        <p class="card__lead">${lead}</p>
        <input class="field" type="password" ref=${input} value=${password} autocomplete="current-password"
               onInput=${(e) => setPassword(e.target.value)} aria-label="Su contraseña" data-testid="admin-password" />
        ${error ? html`<div class="alert alert--error" role="alert">${error}</div>` : null}
        <div class="actions">
          <button class="btn btn--primary" type="submit" disabled=${busy} data-testid="admin-password-ok">Confirmar</button>
          <button class="btn btn--secondary" type="button" onClick=${onCancel}>Cancelar</button>
        </div>
      </form>
    </div>`;
}

function StaffForm({ initial, onSaved, onCancel }) {
  const [form, setForm] = useState(initial);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState(null);
  const [done, setDone] = useState(null);
  const first = useRef(null);
  useEffect(() => first.current?.focus(), []);
  const editing = Boolean(form.id);
  const set = (name) => (e) => {
    const value = e.target.type === 'checkbox' ? e.target.checked : e.target.value;
    setForm((f) => ({ ...f, [name]: value }));
  };
  const setRole = (e) => {
    const role = e.target.value;
    setForm((f) => {
      let modules = f.allowedModules;
      if (role === 'WAITER') modules = ['SALON'];
      else if ((role === 'SUPERVISOR' || role === 'AREA_MANAGER') && !modules.includes('SALES_GOALS')
               && f.modules.some((m) => m.id === 'SALES_GOALS')) modules = [...modules, 'SALES_GOALS'];
      return { ...f, role, allowedModules: modules };
    });
  };
  const toggleStore = (id) => setForm((f) => ({
    ...f,
    storeIds: f.storeIds.includes(id) ? f.storeIds.filter((s) => s !== id) : [...f.storeIds, id],
  }));
  const toggle = (id) => setForm((f) => ({
    ...f,
    modulesFromRole: false,
    allowedModules: f.allowedModules.includes(id) ? f.allowedModules.filter((m) => m !== id) : [...f.allowedModules, id],
  }));
  const submit = (event) => {
    event.preventDefault();
    setBusy(true);
    setError(null);
    const { modules, roles, storeChoices, ...sent } = form;
    invoke('staff.save', { form: sent })
      .then((answer) => { setDone(answer.message); setTimeout(() => onSaved(answer), 1000); })
      .catch((t) => { setError(String(t)); setBusy(false); });
  };
  const admin = form.role === 'ADMIN' || form.role === 'SUPERADMIN';
  const manager = form.role === 'SUPERVISOR' || form.role === 'AREA_MANAGER';
  return html`
    <div class="modal" role="dialog" aria-modal="true" aria-label="Colaborador">
      <form class="modal__box modal__box--wide" onSubmit=${submit} data-testid="staff-form">
        <h2 class="modal__title">${editing ? 'Editar colaborador' : 'Nuevo colaborador'}</h2>
        <div class="form-grid">
          <label class="label">Nombre del Colaborador
            <input class="field" ref=${first} value=${form.name} onInput=${set('name')} data-testid="staff-name" />
          </label>
          <label class="label">Rol y Función
            <select class="field" value=${form.role} onChange=${setRole} disabled=${form.self} data-testid="staff-role">
              ${form.roles.map((r) => html`<option value=${r.id}>${r.label}</option>`)}
            </select>
          </label>
          <label class="label">Correo Electrónico (Para Iniciar Sesión)
            <input class="field" type="email" value=${form.email} onInput=${set('email')} data-testid="staff-email" />
          </label>
          <label class="label">Contraseña de Acceso
            <input class="field" type="password" value=${form.password} onInput=${set('password')} autocomplete="new-password"
                   placeholder=${editing ? 'Dejar vacío para conservar la actual' : ''} data-testid="staff-password" />
            <span class="muted">${manager
              ? 'Se genera sola y se envía por correo con sus datos de acceso al guardar. Sirve en cualquier equipo y puede cambiarla con Olvidé mi contraseña.'
              : 'Contraseña segura. Modificable vía email (SaaS).'}</span>
          </label>
          ${form.role === 'WAITER' && !form.self ? html`
            <label class="label">PIN del mozo
              <input class="field" inputmode="numeric" maxlength="4" value=${form.pin} onInput=${set('pin')} data-testid="staff-pin" />
            </label>` : null}
        </div>
        ${!editing && form.role === 'CASHIER' ? html`
          <label class="check"><input type="checkbox" checked=${form.withFloat} onChange=${set('withFloat')} data-testid="staff-withFloat" />
            Asignar Fondo de Caja Inicial</label>
          ${form.withFloat ? html`<label class="label">Monto (S/)
            <input class="field field--small" inputmode="decimal" value=${form.float} onInput=${set('float')} data-testid="staff-float" /></label>` : null}
          <p class="muted">Solo si lo marca: el cajero entra con la caja ya abierta y ese efectivo. Si no, abre su turno al llegar.</p>` : null}
        ${form.role === 'AREA_MANAGER' && !form.self ? html`
          <h3 class="section__title">Tiendas a su cargo</h3>
          <div class="chips chips--wrap" data-testid="staff-stores">
            ${form.storeChoices.map((s) => html`
              <button type="button" key=${s.id} class=${'chip' + (form.storeIds.includes(s.id) ? ' chip--on' : '')}
                      aria-pressed=${form.storeIds.includes(s.id)} onClick=${() => toggleStore(s.id)}>${s.name}</button>`)}
          </div>` : null}
        <h3 class="section__title">Módulos</h3>
        ${admin ? html`<p class="muted">Los administradores tienen acceso total y automatico a todos los modulos del sistema.</p>`
          : form.self ? html`<p class="muted">No puedes cambiar tus propios permisos. Pidelo a otro administrador.</p>`
          : html`${form.modulesFromRole ? html`<p class="muted" data-testid="staff-modules-from-role">
                Tiene los módulos de su rol. Marque o desmarque para darle otros; los demás se conservan.</p>` : null}
            <div class="chips chips--wrap">
              ${form.modules.map((m) => html`
                <button type="button" key=${m.id} class=${'chip' + (form.allowedModules.includes(m.id) ? ' chip--on' : '')}
                        title=${m.description} aria-pressed=${form.allowedModules.includes(m.id)} onClick=${() => toggle(m.id)}>
                  ${m.name}</button>`)}
            </div>`}
        ${error ? html`<div class="alert alert--error" role="alert" data-testid="staff-error">${error}</div>` : null}
        ${done ? html`<div class="alert alert--info" role="status" data-testid="staff-done">${done}</div>` : null}
        <div class="actions">
          <button class="btn btn--primary" type="submit" disabled=${busy} data-testid="staff-save">
            ${busy ? 'Guardando...' : editing ? 'Guardar Cambios' : 'Registrar Colaborador'}</button>
          <button class="btn btn--secondary" type="button" disabled=${busy} onClick=${onCancel}>Cancelar</button>
        </div>
      </form>
    </div>`;
}

// "Personal & Cajeros": who works in the store, and the form to add or change them.
export function StaffScreen() {
  const [view, setView] = useState(null);
  const [error, setError] = useState(null);
  const [editing, setEditing] = useState(null);
  const [asking, setAsking] = useState(null);  // { lead, then }
  const [sending, setSending] = useState(null);  // the row whose access is being sent
  const [notice, setNotice] = useState(null);
  const load = () => invoke('staff.view').then(setView).catch(setError);
  useEffect(() => { load(); }, []);
  if (!view) return error ? html`<div class="alert alert--error" role="alert">${error}</div>` : null;

  const openNew = () => {
    const listed = view.newUser.modules.map((m) => m.id);
    setEditing({
      name: '', email: '', password: '', role: 'CASHIER', pin: '', withFloat: false, float: '',
      allowedModules: view.newUser.defaultModules.filter((m) => listed.includes(m)),
      roles: view.newUser.roles, modules: view.newUser.modules, self: false,
      storeIds: [], storeChoices: view.newUser.storeChoices,
    });
  };
  const openEdit = (id) => {
    const go = () => invoke('staff.form', { id })
      .then((f) => setEditing({ ...f, password: '', pin: '' }))
      .catch(setError);
    if (view.unlocked) go();
    else setAsking({ lead: 'Ingrese su contraseña para editar al colaborador', then: go });
  };
  const remove = (row) => {
    if (!confirm(`¿Esta seguro de eliminar al colaborador "${row.name}" (${row.roleLabel})? Ya no podra ingresar al sistema.`)) return;
    invoke('staff.delete', { id: row.id }).then(setView).catch((t) => setError(String(t) || 'Error al eliminar usuario.'));
  };
  const sendAccess = (row) => {
    setSending(row.id);
    setNotice(null);
    setError(null);
    invoke('staff.sendAccess', { id: row.id })
      .then((a) => setNotice(a.message))
      .catch((t) => setError(String(t)))
      .finally(() => setSending(null));
  };
  const unlocked = (v) => {
    setView(v);
    const then = asking?.then;
    setAsking(null);
    then?.();
  };
  return html`
    <section class="products-admin" data-testid="staff-screen">
      <div class="products-admin__head">
        <h1 class="home__title">Personal & Cajeros</h1>
        ${view.stores.length > 1 ? html`
          <label class="label label--inline">Tienda
            <select class="field" value=${view.store} data-testid="staff-store"
                    onChange=${(e) => invoke('staff.chooseStore', { store: e.target.value }).then(setView).catch(setError)}>
              ${view.stores.map((s) => html`<option value=${s.id}>${s.name}</option>`)}
            </select>
          </label>` : null}
        <button class="btn btn--primary" onClick=${openNew} data-testid="staff-new">Nuevo colaborador</button>
        ${view.unlocked
          ? html`<button class="btn btn--secondary" onClick=${() => invoke('staff.lock').then(setView).catch(setError)}>Bloquear edición</button>`
          : html`<button class="btn btn--secondary" data-testid="staff-unlock"
                   onClick=${() => setAsking({ lead: 'Ingrese su contraseña para desbloquear la edición' })}>Desbloquear edición</button>`}
      </div>
      <div class=${'alert ' + (view.unlocked ? 'alert--info' : 'alert--muted')} data-testid="staff-banner">
        ${view.unlocked ? html`<strong>${view.banner[0]}</strong>${view.banner[1]}`
          : html`${view.banner[0]}<strong>${view.banner[1]}</strong>${view.banner[2]}`}
      </div>
      ${error ? html`<div class="alert alert--error" role="alert">${error}</div>` : null}
      ${notice ? html`<div class="alert alert--info" role="status" data-testid="staff-notice">${notice}</div>` : null}
      <table class="table" data-testid="staff-table">
        <thead><tr><th>Nombre</th><th>Rol</th><th>Módulos</th><th>Correo</th><th>Contraseña</th><th /></tr></thead>
        <tbody>
          ${view.rows.map((row) => html`
            <tr key=${row.id}>
              <td>${row.name}${row.cloudError ? html`<div class="field-error" data-testid="staff-cloud-error">${row.cloudError}</div>` : null}</td><td>${row.roleLabel}</td><td class="muted">${row.modules}</td><td>${row.email}</td>
              <td>${row.password}</td>
              <td class="row-actions">${row.manageable ? html`
                <button class="btn btn--secondary" onClick=${() => openEdit(row.id)}>Editar</button>
                ${row.sendAccess ? html`<button class="btn btn--secondary" disabled=${sending !== null}
                    data-testid="staff-send-access" onClick=${() => sendAccess(row)}>
                    ${sending === row.id ? 'Enviando...' : 'Enviar acceso'}</button>` : null}
                ${row.self ? null : html`<button class="btn btn--secondary" aria-label=${'Eliminar a ' + row.name} onClick=${() => remove(row)}>Eliminar</button>`}`
                : html`<span class="muted">${row.note}</span>`}</td>
            </tr>`)}
        </tbody>
      </table>
      ${view.adminPanels ? html`<div class="admin-panels"><${CodePanel} /><${PermissionsPanel} /></div>` : null}
      ${asking ? html`<${AdminPassword} lead=${asking.lead} onUnlocked=${unlocked} onCancel=${() => setAsking(null)} />` : null}
      ${editing ? html`<${StaffForm} initial=${editing} onCancel=${() => setEditing(null)}
        onSaved=${(answer) => { setEditing(null); setNotice(answer.message); load(); }} />` : null}
    </section>`;
}
