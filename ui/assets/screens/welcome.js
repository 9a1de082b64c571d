import { html } from '../html.js';

const PLATFORM_LABELS = { DESKTOP: 'Escritorio', ANDROID: 'Teléfono', WEB: 'Navegador' };

export function WelcomeScreen({ info }) {
  return html`
    <header class="topbar">
      <div class="topbar__brand">
        <img src="/brand-logo.svg" alt="" />
        <span>${info.name}</span>
      </div>
      <div class="topbar__spacer"></div>
      <span class="pill pill--ok" data-testid="bridge-status">Conectado</span>
    </header>
    <main class="page">
      <section class="card">
        <h1 class="card__title">Bienvenido a ${info.name}</h1>
        <p class="card__lead">Punto de venta y gestión para tu negocio.</p>
        <dl class="facts">
          <dt>Versión</dt>
          <dd class="num" data-testid="version">${info.version}</dd>
          <dt>Equipo</dt>
          <dd>${PLATFORM_LABELS[info.platform] ?? info.platform}</dd>
          <dt>Datos del equipo</dt>
          <dd>${info.dataDir}</dd>
        </dl>
      </section>
    </main>`;
}
