// "Facturación electrónica": the store's registration with the billing service and its
// certificate. The program speaks to the service with the business's cloud account and asks
// the administrator's password before each change; the SOL fields are typed anew each time.
import { useEffect, useState } from 'preact/hooks';
import { html } from '../html.js';
import { PasswordDialog } from './password-dialog.js';
import { invoke } from '../bridge.js';

const FIELDS = [
  ['ruc', 'RUC', { inputmode: 'numeric', maxlength: 11 }],
  ['legal_name', 'Razón social'],
  ['trade_name', 'Nombre comercial'],
  ['address_line', 'Dirección fiscal'],
  ['ubigeo', 'Ubigeo', { inputmode: 'numeric', maxlength: 6 }],
  ['department', 'Departamento'],
  ['province', 'Provincia'],
  ['district', 'Distrito'],
  ['establishment_code', 'Código de establecimiento', { inputmode: 'numeric', maxlength: 4 }],
];

const EMPTY = {
  ruc: '', legal_name: '', trade_name: '', address_line: '', ubigeo: '', department: '', province: '', district: '',
  establishment_code: '0000', environment: 'BETA', sol_user: '', sol_password: '',
};

function day(iso) {
  const [y, m, d] = (iso ?? '').slice(0, 10).split('-');
  return d ? `${d}/${m}/${y}` : '';
}

function certificateText(c) {
  if (!c) return 'Sin certificado digital';
  if (c.expired) return `Certificado vencido el ${day(c.expires_at)}`;
  const text = `Certificado vigente hasta el ${day(c.expires_at)} (${c.days_left} días)`;
  return c.expiring_soon ? `${text}: renuévelo antes de que venza` : text;
}

// The file's bytes as Base64, the way the service takes them.
function fileBase64(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result).replace(/^data:[^,]*,/, ''));
    reader.onerror = () => reject(new Error('No se pudo leer el archivo del certificado.'));
    reader.readAsDataURL(file);
  });
}

export function BillingPanel() {
  const [view, setView] = useState(null);
  const [form, setForm] = useState(EMPTY);
  const [confirmed, setConfirmed] = useState(false);
  const [file, setFile] = useState(null);
  const [filePassword, setFilePassword] = useState('');
  const [error, setError] = useState(null);
  const [message, setMessage] = useState(null);
  const [asking, setAsking] = useState(null);  // {what: 'config' | 'certificate' | 'device', error}
  const [label, setLabel] = useState('');
  const [busy, setBusy] = useState(false);
  const show = (v) => {
    setView(v);
    setForm({ ...EMPTY, ...(v.company ?? v.suggested ?? {}) });
    setConfirmed(false);
    setLabel(v.deviceSigning?.label ?? 'Caja 1');
  };
  useEffect(() => { invoke('billing.load').then(show).catch((t) => setError(String(t))); }, []);
  if (!view) {
    return error ? html`<div class="alert alert--error" role="alert" data-testid="billing-error">${error}</div>`
      : html`<p class="muted">Consultando el servicio de facturación…</p>`;
  }
  const set = (name) => (e) => { setForm((f) => ({ ...f, [name]: e.target.value })); setMessage(null); };
  const stored = view.company?.environment;
  const toProduction = stored === 'SIMULACION' && form.environment === 'PRODUCCION';
  const ask = (what) => (e) => {
    e.preventDefault();
    setError(null);
    setMessage(null);
    if (what === 'config' && toProduction && !confirmed) { setError('Marque la confirmación del paso a Producción.'); return; }
    if (what === 'certificate' && !file) { setError('Elija el archivo .pfx o .p12 del certificado.'); return; }
    setAsking({ what, error: null });
  };
  const confirm = async (password) => {
    setBusy(true);
    try {
      if (asking.what === 'config') {
        const r = await invoke('billing.save', { form: { ...form, confirm_production: toProduction && confirmed }, password });
        setView((v) => ({ ...v, company: r.company }));
        setForm({ ...EMPTY, ...r.company });
        setConfirmed(false);
        setMessage(r.message);
      } else if (asking.what === 'device') {
        const r = await invoke('billing.enableDeviceSigning', { label, password });
        setView((v) => ({ ...v, deviceSigning: r.deviceSigning }));
        setMessage(r.message);
      } else {
        const certificate_base64 = await fileBase64(file);
        const r = await invoke('billing.saveCertificate', { form: { certificate_base64, certificate_password: filePassword }, password });
        setView((v) => ({ ...v, certificate: r.certificate }));
        setFilePassword('');
        setMessage(r.message);
      }
      setAsking(null);
    } catch (t) {
      const text = String(t?.message ?? t);
      if (text.startsWith('Contraseña') || text.startsWith('No se pudo comprobar')) setAsking((a) => ({ ...a, error: text }));
      else { setAsking(null); setError(text); }
    } finally {
      setBusy(false);
    }
  };
  const c = view.certificate;
  const d = view.deviceSigning;
  const removeKey = () => {
    setError(null);
    invoke('billing.removeDeviceSigning').then((r) => { setView((v) => ({ ...v, deviceSigning: r.deviceSigning })); setMessage(r.message); })
      .catch((t) => setError(String(t?.message ?? t)));
  };
  return html`
    <div data-testid="billing-panel">
      ${view.company ? null : html`<p class="alert alert--info" data-testid="billing-unregistered">
        La tienda aún no está registrada en el servicio de facturación: complete sus datos y guárdelos.</p>`}
      <form onSubmit=${ask('config')}>
        <div class="form-grid">
          ${FIELDS.map(([name, label, extra = {}]) => html`
            <label class="label" key=${name}>${label}
              <input class="field" value=${form[name] ?? ''} onInput=${set(name)} data-testid=${'billing-' + name} ...${extra} /></label>`)}
          <label class="label">Ambiente
            <select class="field" value=${form.environment} onChange=${set('environment')} data-testid="billing-environment">
              ${view.environments.map((e) => html`<option value=${e.value}>${e.label}</option>`)}
            </select></label>
          <label class="label">Usuario SOL
            <input class="field" value=${form.sol_user} onInput=${set('sol_user')} autocomplete="off" data-testid="billing-sol_user" /></label>
          <label class="label">Clave SOL
            <input class="field" type="password" value=${form.sol_password} onInput=${set('sol_password')} autocomplete="new-password"
                   data-testid="billing-sol_password" /></label>
        </div>
        <p class="muted" data-testid="billing-sol-state">${view.company?.sol_configured
          ? 'Usuario y clave SOL guardados en el servicio (escríbalos solo para cambiarlos).'
          : 'Sin usuario y clave SOL en el servicio.'}</p>
        ${toProduction ? html`<label class="check"><input type="checkbox" checked=${confirmed}
          onChange=${(e) => setConfirmed(e.target.checked)} data-testid="billing-confirm-production" /> ${view.confirmText}</label>` : null}
        <div class="actions"><button class="btn btn--primary" type="submit" disabled=${busy} data-testid="billing-save">Guardar datos de facturación</button></div>
      </form>
      <form class="card" onSubmit=${ask('certificate')}>
        <h3 class="card__title">Certificado digital</h3>
        <p class=${c?.expired ? 'alert alert--error' : c?.expiring_soon ? 'alert alert--warning' : 'muted'} data-testid="billing-certificate">
          ${certificateText(c)}</p>
        <div class="form-grid">
          <label class="label">Archivo .pfx o .p12
            <input class="field" type="file" accept=".pfx,.p12,application/x-pkcs12" onChange=${(e) => setFile(e.target.files?.[0] ?? null)}
                   data-testid="billing-certificate-file" /></label>
          <label class="label">Contraseña del certificado
            <input class="field" type="password" value=${filePassword} onInput=${(e) => setFilePassword(e.target.value)} autocomplete="off"
                   data-testid="billing-certificate-password" /></label>
        </div>
        <div class="actions"><button class="btn btn--secondary" type="submit" disabled=${busy} data-testid="billing-certificate-save">Guardar certificado</button></div>
      </form>
      ${c ? html`<form class="card" onSubmit=${ask('device')}>
        <h3 class="card__title">Firma en esta caja</h3>
        <p class="card__lead">Con la llave en esta caja cada boleta o factura sale firmada al instante, también sin internet.</p>
        <p class=${d?.enabled ? 'muted' : 'alert alert--info'} data-testid="device-signing-status">${d?.text}</p>
        ${d?.warning ? html`<p class="alert alert--warning" data-testid="device-signing-warning">${d.warning}</p>` : null}
        <label class="label">Nombre de esta caja
          <input class="field" value=${label} maxlength="60" onInput=${(e) => setLabel(e.target.value)} data-testid="device-signing-label" /></label>
        <div class="actions">
          <button class="btn btn--secondary" type="submit" disabled=${busy} data-testid="device-signing-enable">
            ${d?.enabled ? 'Renovar la llave de esta caja' : 'Habilitar firma en esta caja'}</button>
          ${d?.text && d.text !== 'Sin llave en esta caja' ? html`<button class="btn btn--secondary" type="button" onClick=${removeKey}
            data-testid="device-signing-remove">Quitar la llave de esta caja</button>` : null}
        </div>
      </form>` : null}
      ${error ? html`<div class="alert alert--error" role="alert" data-testid="billing-error">${error}</div>` : null}
      ${message ? html`<div class="alert alert--info" role="status" data-testid="billing-message">${message}</div>` : null}
      ${asking ? html`<${PasswordDialog} lead="Cambiar la facturación electrónica pide su contraseña." testid="billing-password" error=${asking.error} busy=${busy} onConfirm=${confirm} onCancel=${() => setAsking(null)} />` : null}
    </div>`;
}
