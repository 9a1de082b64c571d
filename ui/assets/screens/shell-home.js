import { useEffect, useRef, useState } from 'preact/hooks';
import { html } from '../html.js';
import { invoke } from '../bridge.js';
import { navigationAllowed, windowId } from '../navigation.js';
import { StoreChooser, TopBar, activeBusiness } from './topbar.js';
import { DATA_CHANGED_EVENT, SyncStatus } from './sync-status.js';
import { Bell } from './bell.js';
import { PendingInvitations } from './invitations.js';
import { SalesScreen } from './pos/sales-screen.js';
import { ProductsScreen } from './products.js';
import { StaffScreen } from './staff.js';
import { FiadosScreen } from './fiados.js';
import { AddStoreDialog, SettingsScreen, StoresScreen } from './settings.js';
import { CustomersScreen } from './customers.js';
import { SalesListScreen } from './sales-list.js';
import { ShiftAuditScreen } from './shift-audit.js';
import { WarningDialog } from './pos/dialogs.js';
import { CloseShiftDialog, OpenShiftDialog } from './pos/shift.js';
import { DeviceNotice } from './device-notice.js';
import { Tile, tileSections, useHomeSearch } from './tile.js';
import { PhoneShell } from './phone-shell.js';
import { screenInfo } from '../form-factor.js';

const PREFS_EVENT = 'kadeno-ui-prefs-changed';
const SESSION_CHECK_MS = 30000;
// The repair orders' count is taken again this often (the fiados' with every change of data).
const BADGES_MS = 60000;

function Areas({ home, onOpen }) {
  return html`
    <h1 class="home__title">${home.title}</h1>
    ${home.areas.map((area) => html`
      <section class="area" key=${area.title}>
        <h2 class="area__title">${area.title}</h2>
        <div class="tiles">${area.tiles.map((t) => html`<${Tile} key=${t.id} tile=${t} onOpen=${onOpen} />`)}</div>
      </section>`)}`;
}

function Grid({ home, onOpen }) {
  const [term, setTerm, shown] = useHomeSearch(home);
  return html`
    <input class="search" type="search" placeholder=${home.searchPlaceholder} value=${term}
           onInput=${(e) => setTerm(e.currentTarget.value)} aria-label=${home.searchPlaceholder} />
    ${shown.tiles.length === 0
      ? html`<p class="empty">${shown.emptyText}</p>`
      : html`<div class="tiles">${shown.tiles.map((t) => html`<${Tile} key=${t.id} tile=${t} onOpen=${onOpen} />`)}</div>`}`;
}

// The screens this version has; the others say they come later.
const SCREENS = {
  PRODUCTS: ProductsScreen, USERS: StaffScreen, FIADOS: FiadosScreen, SETTINGS: SettingsScreen, MANAGE_STORES: StoresScreen,
  CRM: CustomersScreen, SALES: SalesListScreen, SHIFT_AUDIT: ShiftAuditScreen,
};

// The modules the till offers beside the catalogue: those of this version the shell would
// show this user (an enabled tile may still lead to the restricted panel).
function moduleShortcuts(home) {
  return tileSections(home).flatMap((s) => s.tiles).filter((t) => t.opens && SCREENS[t.view]);
}

// What closes a module: back to the till when it was opened from there, else home.
const closeLabel = (opened) => (opened?.origin === 'POS' ? 'Volver a la caja' : 'Inicio');

function OpenedView({ opened, onBack, onOpen }) {
  const back = html`<button class="btn btn--secondary" onClick=${onBack}>${closeLabel(opened)}</button>`;
  const Screen = opened.render ? SCREENS[opened.view] : null;
  if (Screen) return html`<${Screen} onOpen=${onOpen} onBack=${onBack} />`;
  if (!opened.render) {
    const r = opened.restricted;
    return html`
      <section class="card restricted" role="alert" data-testid="restricted">
        <h1 class="card__title">${r.title}</h1>
        <p class="card__lead">${r.text}</p>
        <div class="actions">
          <button class="btn btn--primary" onClick=${() => onOpen({ view: 'POS' })}>${r.button}</button>
          ${back}
        </div>
      </section>`;
  }
  return html`
    <section class="card" data-testid="module">
      <h1 class="card__title">${opened.label}</h1>
      <p class="card__lead">Este módulo llega en una próxima versión de Tiquel.</p>
      <div class="actions">${back}</div>
    </section>`;
}

// How often an open sales screen asks whether this device is still a till.
const DEVICE_WATCH_MS = 10000;

export function ShellHome({ start }) {
  const business = activeBusiness(start);
  const [home, setHome] = useState(null);
  const [opened, setOpened] = useState(null);
  const [error, setError] = useState(null);
  const [warning, setWarning] = useState(null);
  // On a phone the shell keeps a stack per tab (the program holds it); undefined until the
  // window's shape is known, null on a desktop.
  const [phone, setPhone] = useState(undefined);
  const phoneRef = useRef(undefined);
  const stepPhone = (extra = {}) => invoke('shell.phone', { ...screenInfo(), ...extra }).then((answer) => {
    const next = answer.phoneShell ? answer : null;
    const before = phoneRef.current?.entry;
    if (before?.view === 'POS' && before.render && next?.entry?.view !== 'POS') invoke('pos.leave').catch(() => {});
    phoneRef.current = next;
    setPhone(next);
    return next;
  });
  // Back on a phone: a screen guard may keep the user where they are.
  const phoneBack = () => {
    if (!navigationAllowed('APPS')) return;
    stepPhone({ action: 'back' }).catch(setError);
  };
  const phoneTab = (tab) => {
    if (!navigationAllowed(tab.view)) return;
    stepPhone({ action: 'tab', tab: tab.id }).then(() => history.pushState({ phone: true }, '')).catch(setError);
  };

  // Leaving the sales screen loses its ticket.
  const leaving = (next) => {
    if (opened?.view === 'POS' && opened.render && next?.view !== 'POS') invoke('pos.leave').catch(() => {});
  };

  const load = () => invoke('shell.home').then(setHome).catch(setError);
  useEffect(() => {
    window.addEventListener(PREFS_EVENT, load);
    window.addEventListener(DATA_CHANGED_EVENT, load);
    const recount = setInterval(load, BADGES_MS);
    const reshape = () => stepPhone().catch(() => {});
    stepPhone().catch(() => { phoneRef.current = null; setPhone(null); });
    window.addEventListener('resize', reshape);
    window.addEventListener('orientationchange', reshape);
    // The window's back action returns to the previous view, or home.
    const onBack = (e) => phoneRef.current ? phoneBack() : setOpened((current) => {
      const next = e.state?.opened ?? null;
      if (current?.view === 'POS' && next?.view !== 'POS') invoke('pos.leave').catch(() => {});
      return next;
    });
    window.addEventListener('popstate', onBack);
    // An ended session or another user's session starts the application again.
    const check = setInterval(() => {
      invoke('shell.sessionCheck')
        .then((status) => { if (status !== 'ACTIVE') location.reload(); })
        .catch(() => {});
    }, SESSION_CHECK_MS);
    return () => {
      clearInterval(check);
      clearInterval(recount);
      window.removeEventListener(PREFS_EVENT, load);
      window.removeEventListener(DATA_CHANGED_EVENT, load);
      window.removeEventListener('popstate', onBack);
      window.removeEventListener('resize', reshape);
      window.removeEventListener('orientationchange', reshape);
    };
  }, []);

  // What is on screen: the phone's top entry, or the desktop's open view.
  const current = phone ? (phone.entry.view === 'APPS' || phone.entry.view === 'ADMIN_DASHBOARD' ? null : phone.entry) : opened;
  // Back home, the counts are taken again: sales made meanwhile may have changed them.
  const homeShown = phone !== undefined && !current;
  useEffect(() => { if (homeShown) load(); }, [homeShown]);
  const [deviceNotice, setDeviceNotice] = useState(false);
  const [drawer, setDrawer] = useState(null);
  const open = async (tile) => {
    // The cash tile counts the drawer in place: opening, or the closing while it is open.
    if (tile.action === 'openShift' || tile.action === 'closeShift' || tile.action === 'addStore') {
      setDrawer(tile.action);
      return;
    }
    if (!tile.view || !navigationAllowed(tile.view)) return;
    // Selling happens only on an approved till: elsewhere the notice says why.
    if (tile.view === 'POS') {
      const device = await invoke('device.view').catch(() => null);
      if (device && !device.canSell) {
        setDeviceNotice(true);
        return;
      }
    }
    if (phoneRef.current) {
      stepPhone({ action: 'push', view: tile.view }).then(() => history.pushState({ phone: true }, '')).catch(setError);
      return;
    }
    // A module opened from the till remembers it, and closes back to it.
    const origin = opened?.view === 'POS' && opened.render && tile.view !== 'POS' ? 'POS' : null;
    invoke('shell.openView', { view: tile.view, window: windowId() })
      .then((answer) => {
        const next = origin ? { ...answer, origin } : answer;
        leaving(next);
        history.pushState({ opened: next }, '');
        setOpened(next);
      })
      .catch(setError);
  };
  // A reloaded window comes back to the view the user had open; after that, the program is
  // told of every change of view (opening, going home, the window's back action).
  const restored = useRef(false);
  useEffect(() => {
    if (phone !== null || restored.current) return;
    restored.current = true;
    if (start.view && start.view !== 'APPS') open({ view: start.view });
  }, [phone]);
  useEffect(() => {
    if (phone === null && restored.current) invoke('shell.openView', { view: opened?.view ?? 'APPS', window: windowId() }).catch(() => {});
  }, [opened?.view]);
  const closeView = () => {
    if (phoneRef.current) phoneBack();
    else if (opened?.origin === 'POS') open({ view: 'POS' });
    else goHome();
  };
  const goHome = () => {
    if (!navigationAllowed('APPS')) return;
    leaving(null);
    history.pushState({ opened: null }, '');
    setOpened(null);
  };
  const logout = (force = false) => {
    invoke('shell.logout', force ? { force: true } : {})
      .then((answer) => {
        if (answer.loggedOut) location.reload();
        else setWarning(answer.warning);
      })
      .catch(setError);
  };
  // The open-drawer warning leads to the closing count, or (SUPERADMIN) out anyway.
  const [closeShiftAsked, setCloseShiftAsked] = useState(0);
  const onWarningAction = (action) => {
    setWarning(null);
    if (action === 'forceLogout') logout(true);
    if (action === 'closeShift') {
      setCloseShiftAsked((n) => n + 1);
      if (current?.view !== 'POS') open({ view: 'POS' });
    }
  };
  // A device that stops being a till while its sales screen is open goes back home and says why.
  useEffect(() => {
    if (current?.view !== 'POS' || !current.render) return undefined;
    const watch = () => invoke('device.view').then((device) => {
      if (device.canSell) return;
      invoke('pos.leave').catch(() => {});
      if (phoneRef.current) {
        stepPhone({ action: 'back' }).catch(() => {});
      } else {
        setOpened(null);
        history.pushState({ opened: null }, '');
      }
      setDeviceNotice(true);
    }).catch(() => {});
    const every = setInterval(watch, DEVICE_WATCH_MS);
    return () => clearInterval(every);
  }, [current?.view, current?.render]);

  const switchLayout = () => {
    invoke('shell.setLayout', { mode: home.layout === 'classic' ? 'varek' : 'classic' })
      .then(() => window.dispatchEvent(new Event(PREFS_EVENT)))
      .catch(setError);
  };

  const drawerDone = () => { setDrawer(null); load(); };
  const dialogs = html`
    ${drawer === 'openShift' ? html`<${OpenShiftDialog} onClose=${() => setDrawer(null)} onOpened=${drawerDone} />` : null}
    ${drawer === 'closeShift' ? html`<${CloseShiftDialog} onClose=${drawerDone} onClosed=${load} />` : null}
    ${drawer === 'addStore' ? html`<${AddStoreDialog} onClose=${() => setDrawer(null)}
      onAdded=${() => { setDrawer(null); open({ view: 'MANAGE_STORES' }); }} />` : null}
    ${deviceNotice ? html`<${DeviceNotice} onClose=${() => setDeviceNotice(false)} />` : null}
    ${warning ? html`<${WarningDialog} warning=${warning} onClose=${() => setWarning(null)} onAction=${onWarningAction} />` : null}`;
  const sales = html`<${SalesScreen} closeShiftAsked=${closeShiftAsked} onCloseShiftTaken=${() => setCloseShiftAsked(0)}
        modules=${moduleShortcuts(home)} onOpenModule=${open} />`;
  if (phone === undefined) return null;  // the window's shape decides the frame
  if (phone) {
    return html`
      <${PhoneShell} phone=${phone} home=${home} business=${business} user=${start.user}
        onTab=${phoneTab} onBack=${phoneBack} onOpen=${open} onLogout=${() => logout()}>
        ${error ? html`<div class="alert alert--error" role="alert">${error}</div>` : null}
        ${current?.render && current.view === 'POS' ? sales : current ? html`<${OpenedView} opened=${current} onBack=${closeView} onOpen=${open} />` : null}
      <//>
      ${dialogs}`;
  }
  return html`
    <${TopBar} business=${business}>
      <${StoreChooser} />
      <${SyncStatus} />
      <${Bell} />
      <span class="pill pill--ok" data-testid="user">${start.user.name} · ${start.user.roleLabel}</span>
      ${home && !opened ? html`
        <button class="btn btn--secondary topbar__action" onClick=${switchLayout} data-testid="layout-switch">
          ${home.layout === 'classic' ? 'Vista por áreas' : 'Vista clásica'}
        </button>` : null}
      ${opened ? html`<button class="btn btn--secondary topbar__action" onClick=${closeView} data-testid="go-home">${closeLabel(opened)}</button>` : null}
      <button class="btn btn--secondary topbar__action" onClick=${() => logout()} data-testid="logout">Cerrar sesión</button>
    <//>
    ${dialogs}
    ${opened?.render && opened.view === 'POS' ? sales : html`
    <main class="page page--wide">
      <div class="home">
        ${error ? html`<div class="alert alert--error" role="alert">${error}</div>` : null}
        <${PendingInvitations} />
        ${home?.sunatPending && !opened ? html`
          <button class="alert alert--warning home__alert" onClick=${() => open({ view: 'SALES' })} data-testid="sunat-pending">
            ${home.sunatPending.text}: <strong class="num">${home.sunatPending.count}</strong></button>` : null}
        ${opened ? html`<${OpenedView} opened=${opened} onBack=${closeView} onOpen=${open} />`
          : home ? (home.layout === 'classic' ? html`<${Grid} home=${home} onOpen=${open} />` : html`<${Areas} home=${home} onOpen=${open} />`)
          : null}
        <p class="home__version">Versión <span class="num" data-testid="version">${start.version}</span></p>
      </div>
    </main>`}`;
}
