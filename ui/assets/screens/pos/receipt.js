import { useEffect, useState } from 'preact/hooks';
import { html } from '../../html.js';
import { invoke, openExternal } from '../../bridge.js';
import { Dialog } from './dialogs.js';
import { printJob } from './printer-settings.js';

// The receipt as the paper shows it; the system print dialog prints only this part.
export function ReceiptPaper({ preview }) {
  const p = preview;
  return html`
    <article class=${'receipt-paper receipt-paper--' + p.paperWidth} data-testid="receipt-paper">
      ${p.logoUrl ? html`<img class="receipt-paper__logo" src=${p.logoUrl} alt="" />` : null}
      <h3 class="receipt-paper__title">${p.issuer.title}</h3>
      ${p.issuer.subtitles.map((s) => html`<p key=${s} class="receipt-paper__center">${s}</p>`)}
      ${p.issuer.details.map((d) => html`<p key=${d} class="receipt-paper__center">${d}</p>`)}
      ${p.issuer.slogan ? html`<p class="receipt-paper__center"><em>${p.issuer.slogan}</em></p>` : null}
      <hr />
      <p class="receipt-paper__center receipt-paper__strong">${p.documentTitle}</p>
      <p class="receipt-paper__center receipt-paper__number" data-testid="receipt-number">${p.number}</p>
      ${p.order ? html`<p class="receipt-paper__center receipt-paper__strong">${p.order}</p>` : null}
      ${p.serviceHeader ? html`<p class="receipt-paper__center receipt-paper__strong">${p.serviceHeader}</p>` : null}
      ${p.cancelled ? html`<p class="receipt-paper__center receipt-paper__strong">ANULADA</p>` : null}
      <hr />
      <dl class="receipt-paper__facts">
        ${p.facts.map((f, i) => html`<div key=${i} class=${f.indent ? 'receipt-paper__indent' : ''}><dt>${f.label}</dt><dd>${f.value}</dd></div>`)}
      </dl>
      <hr />
      <table class="receipt-paper__items">
        <thead><tr><th>CANT</th><th>DESCRIPCIÓN</th><th class="r">P.U.</th><th class="r">TOTAL</th></tr></thead>
        <tbody>
          ${p.items.map((i, k) => (i.component
            ? html`<tr key=${k} class="receipt-paper__component"><td></td><td colspan="3">${i.text}</td></tr>`
            : html`
              <tr key=${k}><td>${i.quantity}</td><td>${i.description}</td><td class="r">${i.unitPrice}</td><td class="r"><strong>${i.total}</strong></td></tr>
              ${i.discount ? html`<tr class="receipt-paper__discount"><td></td><td>DESCUENTO</td><td></td><td class="r">${i.discount}</td></tr>` : null}`))}
        </tbody>
      </table>
      <hr />
      <dl class="receipt-paper__facts">
        ${p.totals.map((t) => html`<div key=${t.label}><dt>${t.label}</dt><dd>${t.value}</dd></div>`)}
        <div class="receipt-paper__total"><dt>${p.total.label}</dt><dd data-testid="receipt-total">${p.total.value}</dd></div>
        ${(p.payable ?? []).map((t) => html`<div key=${t.label} data-testid="receipt-payable"><dt>${t.label}</dt><dd>${t.value}</dd></div>`)}
      </dl>
      <p class="receipt-paper__words">${p.amountInWords}</p>
      ${p.credit ? html`<hr /><p class="receipt-paper__center receipt-paper__strong">${p.credit}</p>` : null}
      ${p.warranty ? html`<hr /><p>${p.warranty}</p>` : null}
      <hr />
      ${p.notice.qrSvg ? html`<div class="receipt-paper__qr"><img width="140" height="140" alt="Código QR del comprobante"
          src=${'data:image/svg+xml;charset=utf-8,' + encodeURIComponent(p.notice.qrSvg)} /></div>` : null}
      ${p.notice.hash ? html`<p class="receipt-paper__center receipt-paper__small">${p.notice.hash}</p>` : null}
      ${p.notice.lines.map((l, i) => html`<p key=${i} class=${'receipt-paper__center' + (l.bold ? ' receipt-paper__strong' : '')}>${l.text}</p>`)}
      <hr />
      <p class="receipt-paper__center receipt-paper__strong">${p.footer}</p>
      <p class="receipt-paper__center receipt-paper__small">${p.brand}</p>
    </article>`;
}

// Opens after every sale: the change to hand over, the receipt, printing and WhatsApp.
// `sale`: the recorded sale as the counter has it (its id; the cash it took, when there was
// any); `closeLabel`: the closing button's text.
export function ReceiptWindow({ sale, onClose, closeLabel }) {
  const [view, setView] = useState(null);
  const [error, setError] = useState('');
  const [sending, setSending] = useState(false);
  const [phone, setPhone] = useState('');
  const [link, setLink] = useState('');
  const [printer, setPrinter] = useState(null);
  const [printing, setPrinting] = useState(false);
  const [printStatus, setPrintStatus] = useState('');

  // Sends the receipt to the direct printer: the first time by itself, then on request.
  const printDirect = (automatic) => invoke('print.receiptJob', { saleId: sale.id, automatic })
    .then((job) => {
      if (!job) return;
      setPrinting(true);
      setPrintStatus('Imprimiendo en ' + job.printerName + '...');
      return printJob(job)
        .then(() => setPrintStatus('Ticket enviado a ' + job.printerName))
        .catch((e) => setPrintStatus('No se pudo imprimir: ' + e + '. La venta quedó guardada.'))
        .finally(() => setPrinting(false));
    })
    .catch((e) => setPrintStatus('No se pudo imprimir: ' + e + '. La venta quedó guardada.'));
  useEffect(() => {
    invoke('print.status').then((s) => {
      setPrinter(s.settings);
      if (s.settings) printDirect(true);
    }).catch(() => {});
  }, [sale.id]);

  useEffect(() => {
    invoke('receipt.open', { saleId: sale.id })
      .then((v) => { setView(v); setPhone(v.customerPhone ?? ''); })
      .catch((e) => setError(String(e)));
  }, [sale.id]);
  useEffect(() => {
    const onKey = (e) => {
      if (e.key === 'Enter' && !e.target.closest?.('.receipt-send')) { e.preventDefault(); onClose(); }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const prepareLink = () => {
    setError('');
    invoke('receipt.whatsapp', { saleId: sale.id, phone })
      .then((a) => setLink(a.link))
      .catch((e) => { setLink(''); setError(String(e)); });
  };
  const openWhatsApp = (e) => {
    if (openExternal(link)) e.preventDefault();
  };

  const paper = view?.preview.paperWidth ?? '80mm';
  return html`
    <${Dialog} title="Venta registrada" onClose=${onClose} testid="receipt-window" wide=${true}>
      <div class="receipt-window">
        <div class="receipt-window__side">
          ${sale.totalText ? html`
          <p class="sale-done__label" data-testid="sale-label">${sale.label}</p>
          <dl class="totals">
            <dt>Total</dt><dd class="money">${sale.totalText}</dd>
            <dt>Entregado</dt><dd class="money">${sale.givenText}</dd>
          </dl>
          <div class="checkout__change checkout__change--on">
            <span>Vuelto</span><strong class="money" data-testid="sale-change">${sale.changeText}</strong>
          </div>` : null}
          ${printer
            ? html`<button class="btn btn--secondary" data-testid="print-receipt" disabled=${printing}
                           onClick=${() => printDirect(false)}>Imprimir en ${printer.printerName}</button>`
            : html`<button class="btn btn--secondary" data-testid="print-receipt" disabled=${!view}
                           onClick=${() => window.print()}>Imprimir Ticket (${paper})</button>`}
          ${printStatus ? html`<p class="muted" role="status" data-testid="print-status">${printStatus}</p>` : null}
          <button class="btn btn--secondary" data-testid="send-whatsapp" disabled=${!view}
                  onClick=${() => setSending((s) => !s)}>Enviar por WhatsApp</button>
          ${sending ? html`
            <div class="receipt-send">
              <label class="label">Celular del cliente
                <input class="field num" inputmode="tel" placeholder="987 654 321" value=${phone} data-testid="customer-phone"
                       onInput=${(e) => { setPhone(e.currentTarget.value.replace(/[^0-9+ ]/g, '')); setLink(''); }}
                       onKeyDown=${(e) => { if (e.key === 'Enter') { e.preventDefault(); prepareLink(); } }} />
              </label>
              ${link
                ? html`<a class="btn btn--primary" href=${link} target="_blank" rel="noopener" data-testid="open-whatsapp"
                          onClick=${openWhatsApp}>Abrir WhatsApp</a>`
                : html`<button class="btn btn--primary" onClick=${prepareLink} data-testid="prepare-whatsapp">Preparar mensaje</button>`}
            </div>` : null}
          ${error ? html`<p class="alert alert--error" role="alert" data-testid="receipt-error">${error}</p>` : null}
          <button class="btn btn--primary btn--charge" autofocus onClick=${onClose}>${closeLabel ?? 'Nueva venta'}</button>
        </div>
        <div class="receipt-window__preview">
          <p class="muted small">Vista previa de impresión · Papel ${paper}</p>
          ${view ? html`<${ReceiptPaper} preview=${view.preview} />` : html`<div class="spinner" aria-label="Cargando"></div>`}
        </div>
      </div>
    <//>`;
}
