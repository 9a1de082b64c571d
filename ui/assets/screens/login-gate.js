import { html } from '../html.js';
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

// The gate before the shell on an approved device. Signing in arrives with the login module;
// until then the gate says so instead of offering a form that cannot work.
export function LoginGate({ start }) {
  const business = activeBusiness(start);
  return html`
    <${TopBar} business=${business} />
    <main class="page">
      <section class="card">
        <h1 class="card__title">Iniciar sesión</h1>
        <div class="alert alert--info" role="status" data-testid="login-unavailable">
          El inicio de sesión todavía no está disponible en esta versión de Tiquel.
        </div>
        <${DeviceBusinesses} start=${start} />
      </section>
    </main>`;
}
