import { useEffect, useState } from 'preact/hooks';
import { html } from '../html.js';
import { invoke } from '../bridge.js';

export function TopBar({ business, children }) {
  // The store's own colour theme and name for the application, when it chose them.
  useEffect(() => {
    if (business?.brandColor) document.documentElement.dataset.brand = business.brandColor;
    else delete document.documentElement.dataset.brand;
  }, [business?.brandColor]);
  return html`
    <header class="topbar">
      <div class="topbar__brand">
        <img src="/brand-logo.svg" alt="" />
        <span data-testid="app-name">${business?.appName || 'Tiquel'}</span>
      </div>
      <div class="topbar__spacer"></div>
      ${business ? html`<span class="topbar__business" data-testid="active-business">${business.isBranch && business.storeName
        ? `${business.tradeName} · ${business.storeName}` : business.tradeName}</span>` : null}
      ${children}
    </header>`;
}

// The stores the user may work in, to change the one in use from the header (when there are
// several). A change starts the screens again in the chosen store.
export function StoreChooser() {
  const [stores, setStores] = useState(null);
  const [error, setError] = useState(null);
  useEffect(() => { invoke('shell.workStores').then((v) => setStores(v.stores)).catch(() => setStores(null)); }, []);
  if (!stores || stores.length < 2) return null;
  const current = stores.find((s) => s.inUse)?.id ?? '';
  const choose = (e) => {
    invoke('shell.useStore', { storeId: e.target.value }).then(() => location.reload())
      .catch((t) => { setError(String(t)); e.target.value = current; });
  };
  return html`
    <label class="topbar__stores">
      <select class="field" value=${current} onChange=${choose} aria-label="Tienda en uso" data-testid="store-chooser">
        ${stores.map((s) => html`<option value=${s.id}>${s.name}</option>`)}
      </select>
      ${error ? html`<span class="alert alert--error" role="alert" data-testid="store-chooser-error">${error}</span>` : null}
    </label>`;
}

export function activeBusiness(start) {
  return start.businesses.find((b) => b.id === start.activeTenantId) ?? null;
}
