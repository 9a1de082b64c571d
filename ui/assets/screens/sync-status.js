import { useEffect, useState } from 'preact/hooks';
import { html } from '../html.js';
import { invoke } from '../bridge.js';

// How often the header asks the application how synchronisation is going.
const REFRESH_MS = 2000;
// Raised on the window when a synchronisation brought new data; `detail.storesChanged` when
// the list of stores changed too. Open screens reload what they show.
export const DATA_CHANGED_EVENT = 'tiquel:data-changed';

// The header's synchronisation indicator: its text, tooltip and state come from the
// application; pressing it (when it may be pressed) runs a round at once.
export function SyncStatus() {
  const [status, setStatus] = useState(null);

  useEffect(() => {
    let stopped = false;
    let seen = null;
    const take = (s) => {
      if (stopped) return;
      if (seen && s.dataVersion !== seen.dataVersion) {
        window.dispatchEvent(new CustomEvent(DATA_CHANGED_EVENT,
          { detail: { storesChanged: s.storesVersion !== seen.storesVersion } }));
      }
      seen = s;
      setStatus(s);
    };
    const refresh = () => invoke('sync.status').then(take).catch(() => {});
    const network = (online) => invoke('sync.reportNetwork', { online }).then(take).catch(() => {});
    const onOnline = () => network(true);
    const onOffline = () => network(false);
    refresh();
    const timer = setInterval(refresh, REFRESH_MS);
    window.addEventListener('online', onOnline);
    window.addEventListener('offline', onOffline);
    return () => {
      stopped = true;
      clearInterval(timer);
      window.removeEventListener('online', onOnline);
      window.removeEventListener('offline', onOffline);
    };
  }, []);

  if (!status?.configured) return null;
  const press = () => {
    if (!status.pressable) return;
    invoke('sync.syncNow').then(setStatus).catch(() => {});
  };
  return html`
    <button type="button" class=${`sync-status sync-status--${status.state}`} title=${status.tooltip}
      disabled=${!status.pressable} onClick=${press} data-testid="sync-status" data-state=${status.state}>
      <span class="sync-status__dot" aria-hidden="true"></span>
      <span>${status.text}</span>
    </button>`;
}
