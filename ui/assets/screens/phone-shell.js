import { useEffect, useState } from 'preact/hooks';
import { html } from '../html.js';
import { invoke } from '../bridge.js';
import { Tile, tileSections, useHomeSearch } from './tile.js';
import { Bell } from './bell.js';

// The phone's frame: where one stands on top, the screen, and the tabs at the thumb.
function title(entry) {
  if (entry.view === 'APPS') return entry.screen === 'more' ? 'Todas las aplicaciones' : 'Inicio';
  if (entry.view === 'ADMIN_DASHBOARD') return 'Panel del administrador';
  return entry.render ? entry.label : entry.restricted.title;
}

function Launcher({ home, onOpen }) {
  return tileSections(home).map((section) => html`
    <section class="area" key=${section.title}>
      ${section.title ? html`<h2 class="area__title">${section.title}</h2>` : null}
      <div class="tiles tiles--phone">${section.tiles.map((t) => html`<${Tile} key=${t.id} tile=${t} onOpen=${onOpen} />`)}</div>
    </section>`);
}

// Every application, filtered by the program as one types; answers to an older term are dropped.
function AllApps({ home, onOpen, onLogout }) {
  const [term, setTerm, shown] = useHomeSearch(home);
  const tiles = tileSections(shown).flatMap((s) => s.tiles);
  return html`
    <input class="search" type="search" placeholder="Buscar módulo..." value=${term} aria-label="Buscar módulo..."
           onInput=${(e) => setTerm(e.currentTarget.value)} />
    ${tiles.length === 0
      ? html`<p class="empty">${shown?.emptyText}</p>`
      : html`<div class="tiles tiles--phone">${tiles.map((t) => html`<${Tile} key=${t.id} tile=${t} onOpen=${onOpen} />`)}</div>`}
    <div class="actions">
      <button class="btn btn--secondary" onClick=${onLogout} data-testid="logout">Cerrar sesión</button>
    </div>`;
}

// What an owner checks first on the phone: today's sales and who has a drawer open.
function Dashboard() {
  const [today, setToday] = useState(null);
  const [error, setError] = useState(null);
  useEffect(() => { invoke('shifts.today').then(setToday).catch(setError); }, []);
  if (error) return html`<div class="alert alert--error" role="alert">${error}</div>`;
  if (!today) return null;
  return html`
    <section class="card dashboard" data-testid="dashboard">
      <h2 class="section__title">Ventas de hoy</h2>
      <p class="dashboard__figure"><span class="num" data-testid="today-total">${today.salesTotalText}</span></p>
      <p class="card__lead">${today.salesCount === 1 ? '1 venta' : `${today.salesCount} ventas`}</p>
      <h2 class="section__title">Cajas abiertas</h2>
      ${today.openShifts.length === 0 ? html`<p class="empty">No hay cajas abiertas.</p>` : html`
        <ul class="list">${today.openShifts.map((s) => html`
          <li class="list__item" key=${s.id}>
            <span>${s.cashierName}${s.terminalName ? ' · ' + s.terminalName : ''}</span>
            <span class="num">${s.totalSalesText}</span>
          </li>`)}</ul>`}
    </section>`;
}

export function PhoneShell({ phone, home, business, user, onTab, onBack, onOpen, onLogout, children }) {
  const entry = phone.entry;
  let body = children;
  if (entry.view === 'APPS' && entry.screen === 'more') body = html`<${AllApps} home=${home} onOpen=${onOpen} onLogout=${onLogout} />`;
  else if (entry.view === 'APPS') body = html`<${Launcher} home=${home} onOpen=${onOpen} />`;
  else if (entry.view === 'ADMIN_DASHBOARD') body = html`<${Dashboard} /><h2 class="section__title">Aplicaciones</h2><${Launcher} home=${home} onOpen=${onOpen} />`;
  return html`
    <div class="phone" data-testid="phone-shell">
      <header class="phone__header">
        ${phone.canBack ? html`<button class="btn btn--secondary phone__back" onClick=${onBack} aria-label="Atrás" data-testid="phone-back">‹</button>` : null}
        <div class="phone__heading">
          <h1 class="phone__title" data-testid="phone-title">${title(entry)}</h1>
          <span class="phone__who">${business ? business.tradeName + ' · ' : ''}${user.name}</span>
        </div>
        <div class="topbar__spacer"></div>
        <${Bell} />
      </header>
      <main class="phone__body">${body}</main>
      <nav class="phone__tabs" role="tablist">
        ${phone.tabs.map((t) => html`
          <button key=${t.id} role="tab" class="phone__tab" aria-selected=${t.id === phone.activeTab}
                  data-testid=${'phone-tab-' + t.id} onClick=${() => onTab(t)}>${t.label}</button>`)}
      </nav>
    </div>`;
}
