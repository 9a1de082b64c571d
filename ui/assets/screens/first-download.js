import { useEffect, useState } from 'preact/hooks';
import { html } from '../html.js';
import { invoke } from '../bridge.js';

// Quick while the screen shows, slow while it waits for a download to begin.
const SHOWING_MS = 500;
const WAITING_MS = 2000;

// Whether a first download runs (or stopped with an error): the application decides, the
// screen only asks.
export function useFirstDownload() {
  const [view, setView] = useState(null);
  const visible = Boolean(view?.visible);
  useEffect(() => {
    let stopped = false;
    const refresh = () => invoke('sync.firstDownload').then((v) => { if (!stopped) setView(v); }).catch(() => {});
    refresh();
    const timer = setInterval(refresh, visible ? SHOWING_MS : WAITING_MS);
    return () => { stopped = true; clearInterval(timer); };
  }, [visible]);
  return [view, setView];
}

export function FirstDownload({ view, onChanged }) {
  const [busy, setBusy] = useState(false);
  const act = (command) => {
    setBusy(true);
    invoke(command).then(onChanged).catch(onChanged).finally(() => setBusy(false));
  };
  return html`
    <main class="page first-download" data-testid="first-download">
      <section class="card first-download__card">
        <h1>${view.title}</h1>
        <p class="first-download__phase" data-testid="first-download-phase">${view.phaseText}</p>
        <div class="progress" role="progressbar" aria-valuemin="0" aria-valuemax="100" aria-valuenow=${view.percent}>
          <div class="progress__bar" style=${`width: ${view.percent}%`}></div>
        </div>
        <p class="num" data-testid="first-download-count">${view.countText}</p>
        ${view.error ? html`<div class="alert alert--error" role="alert" data-testid="first-download-error">${view.error}</div>` : null}
        <p class="first-download__note">${view.note}</p>
        ${view.canRetry || view.canSkip ? html`
          <div class="first-download__actions">
            ${view.canRetry ? html`<button class="btn btn--primary" disabled=${busy} onClick=${() => act('sync.firstDownloadRetry')}
              data-testid="first-download-retry">Reintentar</button>` : null}
            ${view.canSkip ? html`<button class="btn btn--secondary" disabled=${busy} onClick=${() => act('sync.firstDownloadSkip')}
              data-testid="first-download-skip">Continuar sin verificar</button>` : null}
          </div>` : null}
      </section>
    </main>`;
}
