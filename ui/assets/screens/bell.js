// The header's bell: an administrator decides the business's pending requests; anyone else
// follows their own. Read every 5 seconds; the program builds every card.
import { useEffect, useState } from 'preact/hooks';
import { html } from '../html.js';
import { invoke } from '../bridge.js';

function Card({ card, onDecided }) {
  const [rejecting, setRejecting] = useState(false);
  const [note, setNote] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const decide = (approve) => {
    setBusy(true);
    setError('');
    invoke('approvals.decide', { id: card.id, approve, note: approve ? '' : note })
      .then(onDecided)
      .catch((e) => setError(String(e) || 'No se pudo guardar la respuesta.'))
      .finally(() => setBusy(false));
  };
  return html`
    <li class="bell__card" data-testid="bell-card">
      <p><strong>${card.actionLabel}</strong> <span class="muted small">${card.time}</span></p>
      <p>${card.summary}</p>
      <p class="muted small">${card.requester} · ${card.store}</p>
      ${card.reason ? html`<p class="small">${card.reason}</p>` : null}
      ${card.decidable ? null : html`
        <p class="small" data-testid="bell-state">${card.state}</p>
        ${card.note ? html`<p class="small">${card.note}</p>` : null}
        ${card.applyError ? html`<p class="field-error">${card.applyError}</p>` : null}`}
      ${card.decidable && rejecting ? html`
        <label class="label">Motivo del rechazo
          <input class="field" maxlength="200" placeholder="Motivo del rechazo (opcional)" value=${note}
                 data-testid="bell-reject-note" onInput=${(e) => setNote(e.currentTarget.value)} />
        </label>
        <div class="actions">
          <button class="btn btn--secondary" onClick=${() => setRejecting(false)}>Volver</button>
          <button class="btn btn--primary" disabled=${busy} data-testid="bell-confirm-reject" onClick=${() => decide(false)}>
            Confirmar rechazo</button>
        </div>` : card.decidable ? html`
        <div class="actions">
          <button class="btn btn--secondary" disabled=${busy} data-testid="bell-reject" onClick=${() => setRejecting(true)}>
            ✕ Rechazar</button>
          <button class="btn btn--primary" disabled=${busy} data-testid="bell-approve" onClick=${() => decide(true)}>
            ✓ Aprobar</button>
        </div>` : null}
      ${error ? html`<p class="field-error" role="alert">${error}</p>` : null}
    </li>`;
}

export function Bell() {
  const [bell, setBell] = useState(null);
  const [open, setOpen] = useState(false);
  useEffect(() => {
    let alive = true;
    const read = () => invoke('approvals.bell').then((b) => alive && setBell(b)).catch(() => {});
    read();
    const timer = setInterval(read, 5000);
    return () => {
      alive = false;
      clearInterval(timer);
    };
  }, []);
  if (!bell) return null;
  return html`
    <span class="bell">
      <button class="btn btn--secondary topbar__action bell__button" aria-label="Notificaciones" aria-expanded=${open}
              data-testid="bell" onClick=${() => setOpen(!open)}>
        <svg class="bell__icon" viewBox="0 0 24 24" width="22" height="22" aria-hidden="true">
          <path fill="currentColor" d="M12 22a2.5 2.5 0 0 0 2.45-2h-4.9A2.5 2.5 0 0 0 12 22Zm7-6V11a7 7 0 0 0-5.5-6.84V3.5a1.5 1.5 0 0 0-3 0v.66A7 7 0 0 0 5 11v5l-2 2v1h18v-1Z"/>
        </svg>${bell.badge ? html`<span class="bell__badge" data-testid="bell-badge">${bell.badge}</span>` : null}
      </button>
      ${open ? html`
        <div class="bell__panel" role="dialog" aria-label="Notificaciones" data-testid="bell-panel">
          ${bell.notice ? html`<p class="small" role="status" data-testid="bell-notice">${bell.notice}</p>` : null}
          ${bell.empty ? html`<p class="muted">${bell.empty}</p>` : html`
            <ul class="plain-list">${bell.cards.map((c) => html`<${Card} key=${c.id} card=${c} onDecided=${setBell} />`)}</ul>`}
        </div>` : null}
    </span>`;
}
