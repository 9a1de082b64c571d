import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { DATA_CHANGED_EVENT } from '../sync-status.js';
import { html } from '../../html.js';
import { invoke } from '../../bridge.js';
import { registerNavigationGuard } from '../../navigation.js';
import { ScanDetector, stripScannedCode } from '../../scanner.js';
import { CustomerChooser, Dialog, DiscountDialog, ManagerPasswordDialog, QuantityDialog, SizeDialog } from './dialogs.js';
import { EMPTY as EMPTY_PRODUCT, ProductForm } from '../products.js';
import { CheckoutDialog } from './checkout.js';
import { ReceiptWindow } from './receipt.js';
import { CashMovementDialog, CloseShiftDialog, OpenShiftDialog } from './shift.js';
import { PrinterSettingsDialog } from './printer-settings.js';

const CLOCK_SAMPLE_MS = 15000;
const OFFER_MS = 8000;
const KEYPAD_KEYS = ['7', '8', '9', '4', '5', '6', '1', '2', '3', '.', '0', 'back'];

function isTextField(el) {
  if (!el) return false;
  if (el.isContentEditable) return true;
  return el.tagName === 'TEXTAREA' || (el.tagName === 'INPUT' && !['button', 'checkbox', 'radio'].includes(el.type));
}

function useToasts() {
  const [toasts, setToasts] = useState([]);
  const seq = useRef(0);
  const show = useCallback((text, ms = 2500, kind = 'info') => {
    const id = ++seq.current;
    // One at a time, the newest in place of the one before: a scanning burst does not pile
    // notes over the catalogue.
    setToasts([{ id, text, kind }]);
    setTimeout(() => setToasts((list) => list.filter((t) => t.id !== id)), ms);
  }, []);
  return [toasts, show];
}

function ProductCard({ card, onAdd }) {
  const tap = () => onAdd(card, null);
  return html`
    <div class=${'product' + (card.noStock ? ' product--empty' : '')} data-testid=${'product-' + card.id}>
      <button class="product__tap" onClick=${tap} aria-label=${'Agregar ' + card.name}>
        ${card.imageUrl ? html`<img class="product__img" src=${card.imageUrl} alt="" loading="lazy" />`
          : html`<span class="product__img product__img--none">Sin foto</span>`}
        <span class="product__name">${card.name}</span>
        <span class="product__price"><span class="muted">${card.priceLabel}</span>
          <strong class="money">${card.priceText}</strong>${card.promo ? html`<span class="badge">Promo</span>` : null}</span>
        <span class="product__stock">${card.stockText}</span>
        ${card.noStock ? html`<span class="product__warn">${card.noStock}</span>` : null}
      </button>
      ${card.packStock ? html`<span class="product__pack">${card.packStock}</span>` : null}
      ${card.buttons.length ? html`
        <div class="product__buttons">
          ${card.buttons.map((b) => html`
            <button key=${b.packagingId ?? 'unit'} class="btn btn--secondary product__pkg" disabled=${!b.enabled}
                    title=${b.hint ?? ''} onClick=${() => onAdd(card, b.packagingId)}>
              <span>${b.label}</span><span class="money">${b.priceText}</span>
            </button>`)}
        </div>` : null}
    </div>`;
}

// The ticket after an answer: the lines in `keys` order, changed ones from the answer and the
// others as they were; null when the answer does not follow the ticket held.
export function mergeTicket(held, heldRevision, next) {
  if (next.full) return next;
  if (!held || next.revision !== heldRevision + 1) return null;
  const rows = new Map(held.lines.map((l) => [l.key, l]));
  for (const l of next.lines) rows.set(l.key, l);
  const lines = next.keys.map((k) => rows.get(k));
  if (lines.some((l) => !l)) return null;
  return { ...next, lines };
}

function CartLine({ line, selected, onSelect, onStep, onRemove }) {
  return html`
    <li class=${'line' + (selected ? ' line--selected' : '') + (line.noStock ? ' line--warn' : '')}
        data-testid=${'line-' + line.key} aria-selected=${selected} onClick=${() => onSelect(line.key)}>
      <span class="line__text">
        <span class="line__name">${line.name}${line.packagingName ? html` <span class="muted">(${line.packagingName})</span>` : null}</span>
        <span class="line__detail muted num">${line.noStock ? html`<span class="line__warn" data-testid="line-no-stock">${line.noStock}</span> ` : null}${line.quantityText} × ${line.unitPriceText}${line.discountText ? ` · Desc. ${line.discountText}` : ''}</span>
      </span>
      ${line.stepper ? html`
        <div class="stepper" onClick=${(e) => e.stopPropagation()}>
          <button class="stepper__btn" aria-label="Quitar uno" disabled=${!line.minusEnabled} onClick=${() => onStep(line.key, -1)}>−</button>
          <span class="stepper__value num" data-testid="line-quantity">${line.quantityText}</span>
          <button class="stepper__btn" aria-label="Agregar uno" disabled=${!line.plusEnabled} onClick=${() => onStep(line.key, 1)}>+</button>
        </div>` : html`<span class="stepper__value num" data-testid="line-quantity">${line.quantityText}</span>`}
      <span class="line__amount money" data-testid="line-subtotal">${line.subtotalText}</span>
      <button class="line__remove" aria-label=${'Quitar ' + line.name}
              onClick=${(e) => { e.stopPropagation(); onRemove(line.key); }}>×</button>
    </li>`;
}

export function SalesScreen({ closeShiftAsked = 0, onCloseShiftTaken, modules = [], onOpenModule } = {}) {
  const [data, setData] = useState(null);
  const [cards, setCards] = useState([]);
  const [more, setMore] = useState(false);
  const [nextOffset, setNextOffset] = useState(0);
  const [category, setCategory] = useState('Todos');
  const [term, setTerm] = useState('');
  const [cart, setCart] = useState(null);
  const [dialog, setDialog] = useState(null);
  const [offer, setOffer] = useState(null);
  const [buffer, setBuffer] = useState('');
  const [toasts, toast] = useToasts();
  const [igvClosed, setIgvClosed] = useState(false);
  const [shift, setShift] = useState(undefined);
  const loadShift = () => invoke('shifts.current').then((a) => setShift(a.shift)).catch(() => setShift(null));
  useEffect(() => { loadShift(); }, []);
  const [direct, setDirect] = useState(false);
  useEffect(() => { invoke('print.status').then((s) => setDirect(s.direct)).catch(() => {}); }, []);
  // The shell asks for the closing count (logout with the drawer open).
  useEffect(() => {
    if (!closeShiftAsked) return;
    setDialog({ kind: 'closeShift' });
    onCloseShiftTaken?.();
  }, [closeShiftAsked]);
  const search = useRef(null);
  const dialogRef = useRef(null);
  dialogRef.current = dialog;
  const cartRef = useRef(null);
  cartRef.current = cart;
  // The selected line stays in sight: after every add, scan, step and selection.
  const linesRef = useRef(null);
  const showSelected = () => {
    const list = linesRef.current;
    const key = cartRef.current?.selected;
    const line = key ? list?.querySelector(`[data-testid="line-${CSS.escape(key)}"]`) : null;
    if (!line) return;
    const a = line.getBoundingClientRect();
    const b = list.getBoundingClientRect();
    if (a.top < b.top) list.scrollTop -= b.top - a.top;
    else if (a.bottom > b.bottom) list.scrollTop += a.bottom - b.bottom;
  };
  useLayoutEffect(showSelected, [cart?.selected, cart?.revision, cart?.count]);

  const fail = (e) => toast(String(e), 4000, 'error');

  // An unfinished sale is not left behind: leaving the till waits until it is charged or cleared.
  useEffect(() => registerNavigationGuard((target) => {
    if (target === 'POS' || !cartRef.current || cartRef.current.count === 0) return false;
    toast('Hay una venta en curso: cóbrela o limpie el ticket antes de salir.', 3500, 'error');
    return true;
  }), []);

  // Every answer that changes the ticket comes through here. An answer carries only the lines
  // that changed since the one before it; a screen that missed one asks for the whole ticket.
  const revision = useRef(0);
  const ticket = useRef(null);
  const take = useCallback((answer) => {
    if (!answer) return answer;
    // An answer overtaken by a later one must not bring back an older ticket.
    const current = !answer.cart || answer.cart.revision > revision.current;
    if (answer.cart && current) {
      const whole = mergeTicket(ticket.current, revision.current, answer.cart);
      if (whole) {
        revision.current = answer.cart.revision;
        ticket.current = whole;
        setCart(whole);
      } else {
        invoke('pos.cart').then(take).catch(() => {});
      }
    }
    if (answer.card && current) setCards((list) => list.map((c) => (c.id === answer.card.id ? answer.card : c)));
    if (answer.notice) toast(answer.notice.text, answer.notice.ms);
    if (answer.action === 'SIZES') setDialog({ kind: 'sizes', dialog: answer.dialog });
    if (answer.action === 'QUANTITY') setDialog({ kind: 'quantity', dialog: answer.dialog });
    if (answer.offer) {
      setOffer(answer.offer);
      setTimeout(() => setOffer((o) => (o === answer.offer ? null : o)), answer.offer.ms ?? OFFER_MS);
    }
    return answer;
  }, []);

  useEffect(() => {
    invoke('pos.open')
      .then((answer) => {
        setData(answer);
        revision.current = answer.cart.revision;
        ticket.current = answer.cart;
        setCart(answer.cart);
        setCards(answer.page.cards);
        setMore(answer.page.more);
        setNextOffset(answer.page.nextOffset);
      })
      .catch(fail);
  }, []);

  // The list follows the category and the search text; older answers are dropped.
  const [minute, setMinute] = useState(() => Math.floor(Date.now() / 60000));
  // A stored sale changes the stock on the cards.
  const [reload, setReload] = useState(0);
  // New data from the cloud (another till sold, the owner changed a price): the cards again.
  useEffect(() => {
    const refresh = () => setReload((n) => n + 1);
    window.addEventListener(DATA_CHANGED_EVENT, refresh);
    return () => window.removeEventListener(DATA_CHANGED_EVENT, refresh);
  }, []);
  useEffect(() => {
    if (!data) return undefined;
    let current = true;
    invoke('pos.products', { category, text: term, offset: 0 })
      .then((page) => {
        if (!current) return;
        setCards(page.cards);
        setMore(page.more);
        setNextOffset(page.nextOffset);
      })
      .catch(fail);
    return () => { current = false; };
  }, [category, term, minute, data, reload]);

  // Promotions and combos follow the wall clock: sampled every 15 s, redrawn each minute.
  useEffect(() => {
    const timer = setInterval(() => setMinute(Math.floor(Date.now() / 60000)), CLOCK_SAMPLE_MS);
    return () => clearInterval(timer);
  }, []);

  const loadMore = () => {
    invoke('pos.products', { category, text: term, offset: nextOffset })
      .then((page) => {
        setCards((list) => [...list, ...page.cards]);
        setMore(page.more);
        setNextOffset(page.nextOffset);
      })
      .catch(fail);
  };

  const add = (card, packagingId) => {
    const args = { productId: card.id };
    if (packagingId) args.packagingId = packagingId;
    invoke('pos.add', args).then(take).catch(fail);
  };
  const act = (name, args = {}) => invoke(name, args).then(take).catch(fail);
  const select = (key) => act('pos.select', { key });
  // The keypad types into the selected line; another line starts over.
  const bufferRef = useRef('');
  useEffect(() => { bufferRef.current = ''; setBuffer(''); }, [cart?.selected]);

  // The scanner is heard everywhere on the screen, before any field.
  useEffect(() => {
    const detector = new ScanDetector();
    const onKey = (e) => {
      const inDialog = Boolean(dialogRef.current) || Boolean(document.activeElement?.closest?.('[role="dialog"]'));
      if (inDialog) {
        detector.reset();
        return;
      }
      const code = detector.press(e.key, e.timeStamp || performance.now());
      if (code) {
        e.preventDefault();
        e.stopPropagation();
        const field = document.activeElement;
        if (isTextField(field) && field.value.endsWith(code)) {
          field.value = stripScannedCode(field.value, code);
          if (field === search.current) setTerm(field.value);
        }
        invoke('pos.scan', { code }).then(take).catch(fail);
        return;
      }
      if (isTextField(document.activeElement)) return;
      if (e.key === 'Backspace' || e.key === 'Delete') {
        e.preventDefault();
        invoke('pos.remove').then(take).catch(fail);
      } else if (e.key === 'F12') {
        e.preventDefault();
        chargeRef.current();
      } else if (e.key === 'F2' || e.key === '/') {
        e.preventDefault();
        search.current?.focus();
      } else if (e.key === '+' || e.key === '-') {
        // The selected line's quantity, one at a time, without the mouse.
        const key = cartRef.current?.selected;
        if (!key) return;
        e.preventDefault();
        invoke('pos.step', { key, delta: e.key === '+' ? 1 : -1 }).then(take).catch(fail);
      } else if (e.key === 'ArrowUp' || e.key === 'ArrowDown') {
        const lines = cartRef.current?.lines ?? [];
        if (lines.length === 0) return;
        e.preventDefault();
        const at = lines.findIndex((l) => l.key === cartRef.current.selected);
        const next = e.key === 'ArrowUp' ? Math.max(0, at - 1) : Math.min(lines.length - 1, at + 1);
        invoke('pos.select', { key: lines[next].key }).then(take).catch(fail);
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);

  const onSearchKey = (e) => {
    if (e.key !== 'Enter') return;
    e.preventDefault();
    invoke('pos.searchEnter', { text: term, category })
      .then((answer) => {
        take(answer);
        if (answer.action === 'ADDED') setTerm('');
      })
      .catch(fail);
  };

  const charge = () => {
    if (dialogRef.current || (cartRef.current?.count ?? 0) === 0) return;
    invoke('pos.checkout.open')
      .then((answer) => {
        if (answer.action === 'openShift') {
          setDialog({ kind: 'openShift', thenCharge: true });
          return;
        }
        if (answer.notice) toast(answer.notice.text, answer.notice.ms);
        if (answer.checkout) setDialog({ kind: 'checkout', view: answer.checkout });
      })
      .catch(fail);
  };
  const chargeRef = useRef(charge);
  chargeRef.current = charge;

  // Keys pressed faster than the answers come are sent one after another, each on the buffer
  // the one before it left: "3" then "0" is 30, never 0.
  const keys = useRef(Promise.resolve());
  const press = (key) => {
    showSelected();  // the keypad changes a line the cashier can see
    keys.current = keys.current
      .then(() => invoke('pos.keypad', { buffer: bufferRef.current, press: key }))
      .then((answer) => {
        take(answer);
        bufferRef.current = answer.buffer;
        setBuffer(answer.buffer);
      })
      .catch(fail);
  };

  // "Crear producto" for a code the store does not know: a manager gets the form, a cashier
  // first asks a manager for their password.
  const createProduct = (code) => {
    setOffer(null);
    invoke('products.counterStart', { code })
      .then((ask) => setDialog(ask.step === 'FORM'
        ? { kind: 'newProduct', form: ask.form, options: ask.options }
        : { kind: 'manager', ask }))
      .catch(fail);
  };

  if (!data || !cart) return html`<div class="centered"><div class="spinner" aria-label="Cargando"></div></div>`;
  const selected = cart.lines.find((l) => l.key === cart.selected);

  return html`
    <div class="pos" data-testid="sales-screen">
      <section class="pos__catalogue">
        ${data.igvNotice && !igvClosed ? html`
          <div class="alert alert--warn pos__banner" role="status" data-testid="igv-notice">
            <span>${data.igvNotice.text}</span>
            <button class="btn btn--secondary btn--small" onClick=${() => setIgvClosed(true)}>${data.igvNotice.closeLabel}</button>
          </div>` : null}
        <div class="pos__search">
          <input ref=${search} class="search" type="search" placeholder="Buscar por nombre o código (F2)"
                 aria-label="Buscar productos" value=${term} data-testid="pos-search"
                 onInput=${(e) => setTerm(e.currentTarget.value)} onKeyDown=${onSearchKey} />
          ${modules.map((m) => html`<button key=${m.view} class="btn btn--secondary btn--small" data-testid=${'pos-open-' + m.view}
              onClick=${() => onOpenModule?.(m)}>${m.name}</button>`)}
        </div>
        <div class="shift-bar" data-testid="shift-bar">
          ${shift ? html`
            <span class="muted shift-bar__text">Turno de ${shift.cashierName} · desde ${shift.openedAtText}</span>
            <button class="btn btn--secondary btn--small" onClick=${() => setDialog({ kind: 'movement' })}
                    data-testid="cash-movement">Retiro / Entrada</button>
            <button class="btn btn--secondary btn--small" data-testid="open-shift-audit"
                    onClick=${() => onOpenModule?.({ view: 'SHIFT_AUDIT', name: 'Arqueo & Cierre de Caja' })}>Arqueo</button>
            <button class="btn btn--secondary btn--small" onClick=${() => setDialog({ kind: 'closeShift' })}
                    data-testid="close-shift">Cerrar caja</button>`
          : shift === null ? html`
            <span class="muted shift-bar__text">Sin turno de caja abierto</span>
            <button class="btn btn--secondary btn--small" onClick=${() => setDialog({ kind: 'openShift' })}
                    data-testid="open-shift">Abrir caja</button>` : null}
          ${direct ? html`<button class="btn btn--secondary btn--small" data-testid="open-printer-settings"
              onClick=${() => setDialog({ kind: 'printer' })}>Impresora</button>` : null}
        </div>
        <nav class="chips" aria-label="Categorías">
          ${data.categories.map((c) => html`
            <button key=${c} class=${'chip' + (c === category ? ' chip--on' : '')} aria-pressed=${c === category}
                    onClick=${() => setCategory(c)}>${c}</button>`)}
        </nav>
        ${offer ? html`
          <div class="alert alert--info offer" role="status" data-testid="not-found-offer">
            <span>${offer.text}</span>
            <button class="btn btn--primary btn--small" onClick=${() => createProduct(offer.code)}
                    data-testid="create-product">Crear producto</button>
          </div>` : null}
        <div class="pos__list">
        <div class="products" data-testid="products">
          ${cards.length === 0 ? html`<p class="empty">No hay productos que coincidan.</p>` : null}
          ${cards.map((c) => html`<${ProductCard} key=${c.id} card=${c} onAdd=${add} />`)}
        </div>
        ${more ? html`<div class="actions"><button class="btn btn--secondary" onClick=${loadMore}>Ver más productos</button></div>` : null}
        </div>
      </section>
      <aside class="pos__ticket" aria-label="Ticket">
        <header class="ticket__head">
          <h2 class="ticket__title">Ticket</h2>
          <span class="muted num">${cart.count} ${cart.count === 1 ? 'línea' : 'líneas'}</span>
          <div class="ticket__tools">
            ${cart.customer ? null : html`<button class="btn btn--secondary btn--small" onClick=${() => setDialog({ kind: 'customer' })}
                data-testid="choose-customer">Cliente</button>`}
            <button class="btn btn--secondary btn--small" disabled=${cart.count === 0} data-testid="open-discounts"
                    onClick=${() => setDialog({ kind: 'discounts' })}>Descuento</button>
            <button class="btn btn--secondary btn--small" disabled=${cart.count === 0} data-testid="clear-ticket"
                    onClick=${() => setDialog({ kind: 'clear' })}>Limpiar</button>
          </div>
        </header>
        ${cart.customer ? html`
          <div class="ticket__customer">
            <span data-testid="ticket-customer">Cliente: <strong>${cart.customer.name}</strong>${cart.customer.documentNumber ? ' · ' + cart.customer.documentNumber : ''}</span>
            <button class="btn btn--secondary btn--small" onClick=${() => act('pos.customer', {})} aria-label="Quitar el cliente">Quitar</button>
          </div>` : null}
        <ul class="lines" data-testid="cart-lines" ref=${linesRef}>
          ${cart.lines.length === 0 ? html`<li class="empty lines__empty">Escanee o toque un producto para empezar.</li>` : null}
          ${cart.lines.map((l) => html`<${CartLine} key=${l.key} line=${l} selected=${l.key === cart.selected} onSelect=${select}
              onStep=${(key, delta) => act('pos.step', { key, delta })} onRemove=${(key) => act('pos.remove', { key })} />`)}
        </ul>
        <div class="ticket__bottom">
          <div class="keypad" aria-label="Teclado de cantidad">
            ${KEYPAD_KEYS.map((k) => html`
              <button key=${k} class="keypad__key" disabled=${!selected} onClick=${() => press(k)}
                      aria-label=${k === 'back' ? 'Borrar' : k}>${k === 'back' ? '⌫' : k}</button>`)}
          </div>
          <div class="ticket__pay">
            <div class="keypad__display num" data-testid="keypad-display"
                 title=${selected ? 'Cantidad de ' + selected.name : ''}>${selected ? html`<span class="muted keypad__what">${selected.name}</span> ${buffer || selected.quantityText}` : '—'}</div>
            <dl class="totals">
              <dt>${cart.discountLabel}</dt><dd class="money" data-testid="cart-discount">${cart.discountText}</dd>
              <dt>${cart.igvLabel}</dt><dd class="money" data-testid="cart-igv">${cart.igvText}</dd>
              <dt class="total">Total</dt><dd class="money total" data-testid="cart-total">${cart.totalText}</dd>
            </dl>
            ${data.readOnly ? html`<div class="alert alert--warn" role="status" data-testid="read-only">${data.readOnly}</div>` : null}
            <div class="pos__paybar">
              <span class="pos__paybar-total money" aria-hidden="true">${cart.totalText}</span>
              <button class="btn btn--primary btn--charge" disabled=${cart.count === 0 || Boolean(data.readOnly)} title="Cobrar (F12)"
                      data-testid="charge" onClick=${charge}>Cobrar<span class="charge__amount"> ${cart.chargeText}</span></button>
            </div>
          </div>
        </div>
      </aside>
      ${dialog?.kind === 'clear' ? html`<${Dialog} title="¿Limpiar el ticket?" onClose=${() => setDialog(null)} testid="clear-dialog">
          <p>Se quitarán ${cart.count === 1 ? 'el producto' : `los ${cart.count} productos`} de la venta en curso.</p>
          <div class="actions">
            <button class="btn btn--primary" data-testid="clear-confirm"
              onClick=${() => { setDialog(null); act('pos.clear'); }}>Sí, limpiar</button>
            <button class="btn btn--secondary" onClick=${() => setDialog(null)}>Cancelar</button>
          </div>
        <//>` : null}
      ${dialog?.kind === 'customer' ? html`<${CustomerChooser} onClose=${() => setDialog(null)}
          onPick=${(id) => { setDialog(null); act('pos.customer', id ? { id } : {}); }}
          onCreated=${(answer) => { setDialog(null); take(answer); }} />` : null}
      ${dialog?.kind === 'manager' ? html`<${ManagerPasswordDialog} ask=${dialog.ask} onClose=${() => setDialog(null)}
          onAuthorized=${() => setDialog({ kind: 'newProduct', form: dialog.ask.form, options: dialog.ask.options })} />` : null}
      ${dialog?.kind === 'newProduct' ? html`<${ProductForm} initial=${{ ...EMPTY_PRODUCT, ...dialog.form }}
          options=${dialog.options} saveCommand="products.counterSave" onCancel=${() => setDialog(null)}
          onSaved=${(saved) => { setDialog(null); toast(saved.message, 2500); setReload((n) => n + 1); act('pos.add', { productId: saved.id }); }} />` : null}
      ${dialog?.kind === 'sizes' ? html`<${SizeDialog} dialog=${dialog.dialog} onClose=${() => setDialog(null)}
          onPick=${(packagingId) => { setDialog(null); act('pos.add', { productId: dialog.dialog.productId, packagingId }); }} />` : null}
      ${dialog?.kind === 'quantity' ? html`<${QuantityDialog} dialog=${dialog.dialog} onClose=${() => setDialog(null)}
          onAdd=${(quantity) => invoke('pos.add', { productId: dialog.dialog.productId, quantity }).then(take)} />` : null}
      ${dialog?.kind === 'discounts' ? html`<${DiscountDialog} onClose=${() => setDialog(null)}
          onApplied=${(answer) => { take(answer); setDialog(null); }} />` : null}
      ${dialog?.kind === 'checkout' ? html`<${CheckoutDialog} initial=${dialog.view} onClose=${() => setDialog(null)}
          onOpenShift=${() => { toast('Abra un turno de caja para cobrar.', 3500); setDialog({ kind: 'openShift', thenCharge: true }); }}
          onDone=${(answer) => { take(answer); setReload((n) => n + 1); loadShift(); setDialog({ kind: 'done', sale: answer.sale }); }} />` : null}
      ${dialog?.kind === 'done' ? html`<${ReceiptWindow} sale=${dialog.sale}
          onClose=${() => { setDialog(null); search.current?.focus(); }} />` : null}
      ${dialog?.kind === 'openShift' ? html`<${OpenShiftDialog} onClose=${() => setDialog(null)}
          onOpened=${(opened) => { setShift(opened); setDialog(null); if (dialog.thenCharge) setTimeout(() => chargeRef.current(), 0); }} />` : null}
      ${dialog?.kind === 'printer' ? html`<${PrinterSettingsDialog} paperWidth=${data.paperWidth} onClose=${() => setDialog(null)} />` : null}
      ${dialog?.kind === 'movement' ? html`<${CashMovementDialog} onClose=${() => setDialog(null)}
          onDone=${(m) => { toast(m, 3500); setDialog(null); loadShift(); }} />` : null}
      ${dialog?.kind === 'closeShift' ? html`<${CloseShiftDialog} onClose=${() => setDialog(null)} onClosed=${loadShift} />` : null}
      <div class="toasts" role="status" aria-live="polite">
        ${toasts.map((t) => html`<div key=${t.id} class=${'toast' + (t.kind === 'error' ? ' toast--error' : '')}>${t.text}</div>`)}
      </div>
    </div>`;
}
