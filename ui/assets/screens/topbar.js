import { html } from '../html.js';

export function TopBar({ business, children }) {
  return html`
    <header class="topbar">
      <div class="topbar__brand">
        <img src="/brand-logo.svg" alt="" />
        <span>Tiquel</span>
      </div>
      <div class="topbar__spacer"></div>
      ${business ? html`<span class="topbar__business" data-testid="active-business">${business.tradeName}</span>` : null}
      ${children}
    </header>`;
}

export function activeBusiness(start) {
  return start.businesses.find((b) => b.id === start.activeTenantId) ?? null;
}
