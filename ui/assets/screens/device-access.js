import { useEffect, useRef, useState } from 'preact/hooks';
import { html } from '../html.js';
import { invoke } from '../bridge.js';
import { TopBar, activeBusiness } from './topbar.js';
import { DeviceBusinesses } from './login-gate.js';
import { NewBusinessForm } from './new-business.js';

// Refreshes the countdown and the answer of a running operation.
const REFRESH_MS = 1000;
// While a pending device waits, its status is checked again at this pace.
const PENDING_CHECK_MS = 15000;

function Fingerprint({ code }) {
  const [copied, setCopied] = useState(false);
  const copy = () => {
    navigator.clipboard?.writeText(code).catch(() => {});
    setCopied(true);
    setTimeout(() => setCopied(false), 2500);
  };
  return html`
    <div class="device__code">
      <span class="muted small">Código del equipo</span>
      <strong class="num" data-testid="device-fingerprint">${code}</strong>
      <button class="btn btn--secondary" onClick=${copy} data-testid="device-copy">${copied ? 'Copiado' : 'Copiar'}</button>
    </div>`;
}

function RequestForm({ view, onSent }) {
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  // The suggested name follows what the window reports about itself until someone types one.
  const [typedName, setName] = useState(null);
  const name = typedName ?? view.defaultDeviceName;
  const [error, setError] = useState(null);
  const submit = (event) => {
    event.preventDefault();
    setError(null);
    invoke('device.requestAccess', { email, password, deviceName: name }).then(onSent).catch(setError);
  };
  const busy = view.busy === 'request';
  return html`
    <form onSubmit=${submit} data-testid="device-request-form">
      <label class="label">Correo
        <input class="field" type="email" autocomplete="username" value=${email}
          onInput=${(e) => setEmail(e.target.value)} data-testid="device-email" required />
      </label>
      <label class="label">Contraseña
        <input class="field" type="password" autocomplete="current-password" value=${password}
          onInput=${(e) => setPassword(e.target.value)} data-testid="device-password" required />
      </label>
      <label class="label">Nombre de este equipo
        <input class="field" value=${name} maxlength="80" onInput=${(e) => setName(e.target.value)}
          data-testid="device-name" />
      </label>
      ${error ? html`<div class="alert alert--error" role="alert">${error}</div>` : null}
      <div class="actions">
        <button class="btn btn--primary" type="submit" disabled=${busy} data-testid="device-request">
          ${busy ? 'Enviando...' : 'Pedir acceso a este equipo'}
        </button>
      </div>
    </form>`;
}

function PendingRequest({ view, onChanged }) {
  const p = view.pending;
  const act = (command) => invoke(command).then(onChanged).catch(() => {});
  return html`
    <div class="device__pending" data-testid="device-pending">
      <p>Solicitud enviada como <strong>${p.email}</strong> para «${p.deviceName}».</p>
      <p>Vence en <strong class="num" data-testid="device-time-left">${p.timeLeft}</strong></p>
      ${view.redeeming ? html`<p role="status">Equipo aprobado. Activando este equipo...</p>` : null}
      <div class="actions">
        <button class="btn btn--secondary" disabled=${Boolean(view.busy)} onClick=${() => act('device.resendAccess')}
          data-testid="device-resend">Reenviar</button>
        <button class="btn btn--secondary" disabled=${Boolean(view.busy)} onClick=${() => act('device.cancelAccess')}
          data-testid="device-cancel">Cancelar solicitud</button>
      </div>
    </div>`;
}

// An administrator enters without making this device a till (it may manage, not sell).
function AdminEntry({ view, onChanged }) {
  const [open, setOpen] = useState(false);
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [code, setCode] = useState('');
  const [error, setError] = useState(null);
  const send = (command, args) => (event) => {
    event.preventDefault();
    setError(null);
    invoke(command, args).then(onChanged).catch(setError);
  };
  const busy = view.busy === 'admin' || view.busy === 'adminCode';
  if (view.adminAwaitingCode) {
    return html`
      <form class="device__admin" onSubmit=${send('device.adminCode', { code })} data-testid="device-admin-code-form">
        <p>Le enviamos un código de 6 dígitos a su correo${email ? html` <strong>${email}</strong>` : ''}.</p>
        <label class="label">Código
          <input class="field num" inputmode="numeric" maxlength="6" value=${code}
            onInput=${(e) => setCode(e.target.value)} data-testid="device-admin-code" />
        </label>
        ${error ? html`<div class="alert alert--error" role="alert">${error}</div>` : null}
        <div class="actions">
          <button class="btn btn--primary" type="submit" disabled=${busy} data-testid="device-admin-confirm">Confirmar código</button>
          <button class="btn btn--secondary" type="button" disabled=${busy}
            onClick=${send('device.adminEnter', { email, password })}>Enviar otro código</button>
        </div>
      </form>`;
  }
  if (!open) {
    return html`
      <div class="device__admin">
        <button class="btn btn--secondary" onClick=${() => setOpen(true)} data-testid="device-admin-open">Entrar como administrador</button>
        <p class="muted small">${view.adminHint}</p>
      </div>`;
  }
  return html`
    <form class="device__admin" onSubmit=${send('device.adminEnter', { email, password })} data-testid="device-admin-form">
      <p class="muted small">${view.adminHint}</p>
      <label class="label">Correo del administrador
        <input class="field" type="email" value=${email} onInput=${(e) => setEmail(e.target.value)}
          data-testid="device-admin-email" required />
      </label>
      <label class="label">Contraseña
        <input class="field" type="password" value=${password} onInput=${(e) => setPassword(e.target.value)}
          data-testid="device-admin-password" required />
      </label>
      ${error ? html`<div class="alert alert--error" role="alert">${error}</div>` : null}
      <div class="actions">
        <button class="btn btn--primary" type="submit" disabled=${busy} data-testid="device-admin-enter">
          ${busy ? 'Entrando...' : 'Entrar como administrador'}</button>
      </div>
    </form>`;
}

// The device access screen: what the cloud says about this device, and how to get it approved.
export function DeviceAccess({ start, onOperate }) {
  const business = activeBusiness(start);
  const [view, setView] = useState(null);
  const [checkingNow, setCheckingNow] = useState(false);
  const [creating, setCreating] = useState(false);
  const gateLeft = useRef(false);

  const load = () => invoke('device.view').then(setView).catch(() => {});
  useEffect(() => {
    load();
    const refresh = setInterval(load, REFRESH_MS);
    const recheck = () => invoke('device.check').catch(() => {});
    const every = setInterval(recheck, PENDING_CHECK_MS);
    // A pending request is asked about again when the window gets the focus back.
    window.addEventListener('focus', recheck);
    return () => { clearInterval(refresh); clearInterval(every); window.removeEventListener('focus', recheck); };
  }, []);
  useEffect(() => {
    if (view && view.gate !== 'DEVICE' && view.gate !== 'START' && !gateLeft.current) {
      gateLeft.current = true;
      onOperate();
    }
    if (checkingNow && view && !view.checking) setCheckingNow(false);
  }, [view]);

  if (!view) return html`<main class="centered" aria-busy="true"><div class="spinner" role="progressbar" aria-label="Cargando"></div></main>`;
  const unregistered = view.status === 'UNREGISTERED';
  const check = () => {
    setCheckingNow(true);
    invoke('device.check').then(setView).catch(() => setCheckingNow(false));
  };
  if (creating) {
    return html`
      <${TopBar} business=${business} />
      <main class="page">
        <section class="card device" data-testid="new-business">
          <h1 class="card__title">Crear mi negocio</h1>
          <p class="card__lead">Su cuenta y su negocio en Tiquel. Este equipo será su primera caja; necesita internet.</p>
          <${NewBusinessForm} onEntered=${() => { gateLeft.current = true; onOperate(); }} onCancel=${() => setCreating(false)} />
        </section>
      </main>`;
  }
  const pillClass = { APPROVED: 'pill pill--ok', REVOKED: 'pill pill--danger' }[view.status] ?? 'pill pill--warn';
  return html`
    <${TopBar} business=${business} />
    <main class="page">
      <section class="card device" data-testid="device-access" data-status=${view.status}>
        <div class="device__head">
          <h1 class="card__title">${view.title}</h1>
          <span class=${pillClass} data-testid="device-label">${view.label}</span>
        </div>
        <p class="card__lead" data-testid="device-message">${view.message}</p>
        ${view.offline ? html`<div class="alert alert--warn" role="status" data-testid="device-offline">${view.offlineText}</div>` : null}
        ${view.requestMessage ? html`<div class="alert alert--error" role="alert" data-testid="device-request-message">${view.requestMessage}</div>` : null}
        ${view.error ? html`<div class="alert alert--error" role="alert" data-testid="device-error">${view.error}</div>` : null}
        ${view.pending ? html`<${PendingRequest} view=${view} onChanged=${setView} />`
          : (unregistered || view.status === 'PENDING') && !view.adminAwaitingCode ? html`<${RequestForm} view=${view} onSent=${setView} />` : null}
        ${unregistered ? null : html`
          <${Fingerprint} code=${view.terminal.fingerprint} />
          <dl class="facts facts--small">
            <dt>Plataforma</dt><dd data-testid="device-platform">${view.terminal.platformLabel}</dd>
            <dt>Sistema</dt><dd>${view.terminal.osInfo}</dd>
          </dl>`}
        ${view.awaitingApproval ? html`<${AdminEntry} view=${view} onChanged=${setView} />` : null}
        ${unregistered && !view.pending ? html`
          <div class="device__admin">
            <button class="btn btn--secondary" onClick=${() => setCreating(true)} data-testid="new-business-open">Crear mi negocio</button>
            <p class="muted small">¿Es el dueño y empieza con Tiquel? Este equipo será la primera caja de su negocio.</p>
          </div>` : null}
        <div class="actions">
          <button class="btn btn--secondary" onClick=${check} disabled=${checkingNow} data-testid="device-check">
            ${checkingNow ? 'Comprobando...' : 'Comprobar autorización'}
          </button>
        </div>
        <div class="device__businesses"><${DeviceBusinesses} start=${start} /></div>
      </section>
    </main>`;
}
