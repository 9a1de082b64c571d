import { html } from '../html.js';
import { TopBar, activeBusiness } from './topbar.js';

// The main shell for a user with a saved session. The module launchers come with the
// application shell; this frame shows who is in and where.
export function ShellHome({ start }) {
  const business = activeBusiness(start);
  return html`
    <${TopBar} business=${business}>
      <span class="pill pill--ok" data-testid="user">${start.user.name} · ${start.user.roleLabel}</span>
    <//>
    <main class="page">
      <section class="card">
        <h1 class="card__title">Centro de administración</h1>
        <p class="card__lead">Hola, ${start.user.name}.</p>
        <dl class="facts facts--small">
          <dt>Versión</dt>
          <dd class="num" data-testid="version">${start.version}</dd>
        </dl>
      </section>
    </main>`;
}
