import { useEffect, useRef, useState } from 'preact/hooks';
import { html } from '../html.js';
import { invoke } from '../bridge.js';
import { TopBar, activeBusiness } from './topbar.js';

// What the device holds: its businesses, the one in use, and the program's version.
export function DeviceBusinesses({ start }) {
  const business = activeBusiness(start);
  return html`
    <p class="card__lead">${business ? `Equipo de ${business.tradeName}` : 'Este equipo aún no tiene un negocio.'}</p>
    ${start.businesses.length > 0 ? html`
      <h2 class="section__title">Negocios en este equipo</h2>
      <ul class="list" data-testid="businesses">
        ${start.businesses.map((b) => html`
          <li class=${'list__item' + (b.id === start.activeTenantId ? ' list__item--active' : '')} key=${b.id}>
            <span>${b.tradeName}</span>
            ${b.id === start.activeTenantId ? html`<span class="pill pill--ok">En uso</span>` : null}
          </li>`)}
      </ul>` : null}
    <dl class="facts facts--small">
      <dt>Versión</dt>
      <dd class="num" data-testid="version">${start.version}</dd>
    </dl>`;
}

// While an operation runs, or while the approved device downloads the business, the form
// asks again at this pace.
const REFRESH_MS = 400;

function CodeForm({ view, onView }) {
  const [code, setCode] = useState('');
  const send = (event) => {
    event.preventDefault();
    invoke('login.code', { code }).then(onView).catch((text) => onView({ ...view, error: text }));
  };
  return html`
    <form onSubmit=${send} data-testid="login-code-form">
      <label class="label">Código
        <input class="field num" inputmode="numeric" maxlength="7" autocomplete="one-time-code" value=${code}
          onInput=${(e) => setCode(e.target.value)} data-testid="login-code" />
      </label>
      <div class="actions">
        <button class="btn btn--primary" type="submit" disabled=${view.busy} data-testid="login-code-confirm">
          ${view.busy ? 'Entrando...' : 'Confirmar código'}
        </button>
        <button class="btn btn--secondary" type="button" disabled=${view.busy}
          onClick=${() => invoke('login.cancelCode').then(onView).catch(() => {})}>Cancelar</button>
      </div>
    </form>`;
}

// After "¿Olvidaste tu contraseña?": the link of the e-mail, pasted here, opens the form for a
// new password (the mail cannot open this window by itself).
function MailedLink({ view, onView }) {
  const [link, setLink] = useState('');
  const use = (event) => {
    event.preventDefault();
    invoke('login.redeemLink', { link }).then(onView).catch((text) => onView({ ...view, error: String(text) }));
  };
  return html`
    <form class="login__link" onSubmit=${use} data-testid="login-link-form">
      <label class="label">Enlace del correo
        <input class="field" value=${link} placeholder="Pegue aquí el enlace que le enviamos"
          onInput=${(e) => setLink(e.target.value)} data-testid="login-link" />
      </label>
      <div class="actions">
        <button class="btn btn--secondary" type="submit" disabled=${view.busy} data-testid="login-link-use">Usar enlace</button>
      </div>
    </form>`;
}

// The gate before the shell on a device that may operate: e-mail and password.
export function LoginGate({ start, onEntered, onPasswordForm, linkError }) {
  const business = activeBusiness(start);
  const [view, setView] = useState(null);
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const emailField = useRef(null);

  const [mailed, setMailed] = useState(false);
  const apply = (next) => {
    setView(next);
    if (next.passwordForm) onPasswordForm(next.passwordForm);
    else if (next.entered || next.gate) onEntered();
  };
  useEffect(() => {
    invoke('login.view').then(apply).catch(() => {});
    emailField.current?.focus();
  }, []);
  const waiting = Boolean(view?.busy || view?.approvedWaiting);
  useEffect(() => {
    if (!waiting) return undefined;
    const again = setInterval(() => invoke('login.view').then(apply).catch(() => {}), REFRESH_MS);
    return () => clearInterval(again);
  }, [waiting]);

  const fail = (text) => setView((v) => ({ ...(v ?? {}), busy: false, error: String(text) }));
  const submit = (event) => {
    event.preventDefault();
    invoke('login.submit', { email, password }).then(apply).catch(fail);
  };
  const forgot = (event) => {
    event.preventDefault();
    invoke('login.forgot', { email, returnTo: location.origin + location.pathname })
      .then((next) => { setMailed(true); apply(next); }).catch(fail);
  };
  const busy = Boolean(view?.busy);
  return html`
    <${TopBar} business=${business} />
    <main class="page">
      <section class="card login">
        <h1 class="card__title">Inicia sesión en tu negocio</h1>
        ${view?.approvedWaiting ? html`<div class="alert alert--info" role="status" data-testid="login-approved">${view.approvedWaiting}</div>` : null}
        ${view?.notice ? html`<div class="alert alert--info" role="status" data-testid="login-notice">${view.notice}</div>` : null}
        ${view?.error || linkError ? html`<div class="alert alert--error" role="alert" data-testid="login-error">${view?.error ?? linkError}</div>` : null}
        ${view?.awaitingCode ? html`<${CodeForm} view=${view} onView=${apply} />` : html`
          <form onSubmit=${submit} data-testid="login-form">
            <label class="label">Correo electrónico
              <input class="field" type="email" autocomplete="username" ref=${emailField} value=${email}
                onInput=${(e) => setEmail(e.target.value)} data-testid="login-email" />
            </label>
            <label class="label">Contraseña
              <input class="field" type="password" autocomplete="current-password" value=${password}
                onInput=${(e) => setPassword(e.target.value)} data-testid="login-password" />
            </label>
            <a href="#" class="link small" onClick=${forgot} data-testid="login-forgot">¿Olvidaste tu contraseña?</a>
            ${mailed ? null : html` · <a href="#" class="link small" data-testid="login-has-link"
              onClick=${(e) => { e.preventDefault(); setMailed(true); }}>¿Tiene un enlace del correo?</a>`}
            <div class="actions">
              <button class="btn btn--primary btn--wide" type="submit" disabled=${busy} data-testid="login-submit">
                ${busy ? 'Entrando...' : 'Iniciar Sesión'}
              </button>
            </div>
          </form>`}
        ${mailed && !view?.awaitingCode ? html`<${MailedLink} view=${view ?? {}} onView=${apply} />` : null}
        <${DeviceBusinesses} start=${start} />
      </section>
    </main>`;
}
