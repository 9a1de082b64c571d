// After signing in: the businesses that invited this account; accepting one joins it.
import { useEffect, useState } from 'preact/hooks';
import { html } from '../html.js';
import { invoke } from '../bridge.js';

export function PendingInvitations() {
  const [invites, setInvites] = useState([]);
  const [message, setMessage] = useState(null);
  const [error, setError] = useState(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    invoke('invites.pending').then((a) => setInvites(a.invites)).catch(() => {});
  }, []);
  const decide = (id, accept) => {
    setBusy(true);
    setError(null);
    invoke('invites.decide', { id, accept })
      .then((a) => { setInvites(a.invites); setMessage(a.message); })
      .catch((t) => setError(String(t)))
      .finally(() => setBusy(false));
  };
  if (!invites.length && !message && !error) return null;
  return html`
    <section class="invitations" aria-label="Invitaciones" data-testid="invitations">
      ${invites.map((i) => html`
        <div class="alert alert--info" key=${i.id} data-testid="invitation">
          <span>${i.text}</span>
          <span class="actions">
            <button class="btn btn--primary" disabled=${busy} data-testid="invitation-accept"
                    onClick=${() => decide(i.id, true)}>Aceptar</button>
            <button class="btn btn--secondary" disabled=${busy} onClick=${() => decide(i.id, false)}>Rechazar</button>
          </span>
        </div>`)}
      ${message ? html`<div class="alert alert--info" role="status" data-testid="invitation-done">${message}</div>` : null}
      ${error ? html`<div class="alert alert--error" role="alert">${error}</div>` : null}
    </section>`;
}
