import { useEffect, useRef, useState } from 'preact/hooks';
import { html } from '../../html.js';
import { invoke } from '../../bridge.js';
import { Dialog } from './dialogs.js';

const CONNECTION = { usb: 'USB', serial: 'COM', bluetooth: 'Bluetooth', system: 'Sistema', network: 'Red' };
const BRANDS = [['generic', 'Generica ESC/POS'], ['epson', 'Epson TM'], ['bixolon', 'Bixolon SRP'], ['xprinter', 'Xprinter']];
const PAGES = [['cp850', 'PC850 (recomendada, tildes y ñ)'], ['cp858', 'PC858 (PC850 con euro)'], ['cp437', 'PC437 (sin mayúsculas con tilde)']];

// Sends a job the program built to the printer through the print queue.
export async function printJob(job) {
  const result = await invoke('print.send', { printerId: job.printerId, data: job.data });
  if (result.status !== 'printed') throw result.error;
  return result;
}

export function PrinterSettingsDialog({ paperWidth, onClose }) {
  const [settings, setSettings] = useState(null);
  const [printers, setPrinters] = useState([]);
  const [address, setAddress] = useState('');
  const [message, setMessage] = useState('');
  const [error, setError] = useState('');

  const search = () => {
    setError('');
    invoke('print.printers').then(setPrinters).catch((e) => setError(String(e) || 'No se pudo leer las impresoras'));
  };
  // The settings as the latest answer left them: a status that arrives after a save (a slow
  // machine) must not bring back the settings from before it, nor an older save a newer one.
  const asked = useRef(0);
  const take = (n) => (s) => { if (n === asked.current) setSettings(s.settings); };
  useEffect(() => {
    invoke('print.status').then(take(asked.current)).catch((e) => setError(String(e)));
    search();
  }, []);

  const save = (next) => invoke('print.saveSettings', { settings: next })
    .then(take(++asked.current))
    .catch((e) => setError(String(e)));
  const choose = (printerId, printerName) => {
    if (!printerId) { save(null); return; }
    const base = settings ?? { brand: 'generic', paper: paperWidth === '58mm' ? 58 : 80, codepage: 'cp850', openDrawer: false };
    save({ ...base, printerId, printerName });
  };
  const change = (field, value) => settings && save({ ...settings, [field]: value });
  const run = (command, success) => {
    setMessage('');
    setError('');
    invoke(command).then(printJob).then(() => setMessage(success)).catch((e) => setError(String(e)));
  };

  const listed = printers.some((p) => p.id === settings?.printerId);
  return html`
    <${Dialog} title="Impresora directa de este equipo" onClose=${onClose} testid="printer-settings" wide=${true}>
      <label class="label">Impresora
        <select class="field" data-testid="printer-choice" value=${settings?.printerId ?? ''}
                onChange=${(e) => {
                  const p = printers.find((x) => x.id === e.currentTarget.value);
                  choose(e.currentTarget.value, p?.name ?? settings?.printerName);
                }}>
          <option value="">Sin impresora directa (usar el diálogo de impresión)</option>
          ${printers.map((p) => html`<option key=${p.id} value=${p.id}>${p.name} (${CONNECTION[p.connection] ?? p.connection})</option>`)}
          ${settings && !listed ? html`<option value=${settings.printerId}>${settings.printerName}${settings.printerId.startsWith('tcp:') ? ' (Red)' : ' (no conectada)'}</option>` : null}
        </select>
      </label>
      <div class="row">
        <button class="btn btn--secondary" onClick=${search}>Buscar impresoras</button>
        <input class="field num" placeholder="Impresora de red: 192.168.1.50:9100" value=${address}
               data-testid="network-printer" onInput=${(e) => setAddress(e.currentTarget.value.trim())} />
        <button class="btn btn--secondary" disabled=${!address} data-testid="use-network-printer"
                onClick=${() => choose('tcp:' + address, 'Red ' + address)}>Usar</button>
      </div>
      <div class="row">
        <label class="label">Marca
          <select class="field" disabled=${!settings} value=${settings?.brand} data-testid="printer-brand"
                  onChange=${(e) => change('brand', e.currentTarget.value)}>
            ${BRANDS.map(([v, l]) => html`<option key=${v} value=${v}>${l}</option>`)}
          </select>
        </label>
        <label class="label">Ancho de papel
          <select class="field" disabled=${!settings} value=${String(settings?.paper ?? 80)}
                  onChange=${(e) => change('paper', Number(e.currentTarget.value))}>
            <option value="80">80 mm</option><option value="58">58 mm</option>
          </select>
        </label>
        <label class="label">Tabla de caracteres
          <select class="field" disabled=${!settings} value=${settings?.codepage}
                  onChange=${(e) => change('codepage', e.currentTarget.value)}>
            ${PAGES.map(([v, l]) => html`<option key=${v} value=${v}>${l}</option>`)}
          </select>
        </label>
      </div>
      <label class="check">
        <input type="checkbox" disabled=${!settings} checked=${settings?.openDrawer ?? false} data-testid="printer-drawer"
               onChange=${(e) => change('openDrawer', e.currentTarget.checked)} />
        Abrir el cajón al cobrar en efectivo
      </label>
      ${message ? html`<p class="alert alert--info" role="status" data-testid="printer-message">${message}</p>` : null}
      ${error ? html`<p class="alert alert--error" role="alert" data-testid="printer-error">${error}</p>` : null}
      <div class="actions">
        <button class="btn btn--secondary" disabled=${!settings} data-testid="printer-test"
                onClick=${() => run('print.testJob', 'Página de prueba enviada')}>Imprimir prueba</button>
        <button class="btn btn--secondary" disabled=${!settings}
                onClick=${() => run('print.drawerJob', 'Pulso enviado al cajón')}>Abrir cajón</button>
        <button class="btn btn--primary" onClick=${onClose}>Listo</button>
      </div>
    <//>`;
}
