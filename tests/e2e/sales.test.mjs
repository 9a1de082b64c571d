import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { artifacts, launchBrowser, scan, smallTargets, startSignedIn, textIs } from './helpers.mjs';

let tiquel;
let browser;

before(async () => {
  tiquel = await startSignedIn('caja@eltrigal.pe');
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await tiquel?.stop();
});


const cents = (text) => Math.round(Number(text.replace('S/', '').trim()) * 100);
const soles = (c) => 'S/ ' + (c / 100).toFixed(2);

async function lineTexts(page) {
  return page.getByTestId('cart-lines').locator('li.line').allInnerTexts();
}

test('a cashier sells by scanner, search and tap; totals follow the lines', async () => {
  const page = await browser.newPage({ viewport: { width: 1366, height: 768 } });
  await page.goto(tiquel.url);
  await page.getByTestId('tile-pos').click({ timeout: 60000 });
  await page.getByTestId('sales-screen').waitFor();

  // Scanned with the focus nowhere in particular.
  await page.locator('body').click({ position: { x: 5, y: 700 } });
  await scan(page, '7751271001014');
  await page.getByText('Escaneado: Inca Kola 500 ml S/ 3.00').waitFor();
  // Scanned while the search box has the focus: the code does not stay in the box.
  await page.getByTestId('pos-search').focus();
  await scan(page, '7751271001014');
  await page.waitForFunction(() => document.querySelector('[data-testid="cart-lines"] [data-testid="line-quantity"]')?.textContent === '2');
  assert.equal(await page.getByTestId('pos-search').inputValue(), '');

  // The packaging's own barcode adds a six pack.
  await page.locator('body').click({ position: { x: 5, y: 700 } });
  await scan(page, '17751271001011');
  await page.getByText('Escaneado: Paquete Inca Kola 500 ml S/ 16.50').waitFor();

  // Typed at a person's pace, the search filters; a weighed product asks for its quantity.
  await page.getByTestId('pos-search').focus();
  await page.keyboard.type('queso', { delay: 90 });
  await page.getByTestId('products').getByText('Queso fresco').waitFor();
  assert.equal(await page.getByTestId('products').locator('.product').count(), 1);
  await page.getByRole('button', { name: 'Agregar Queso fresco' }).click();
  await page.getByTestId('quantity-dialog').waitFor();
  await page.getByTestId('quantity-input').fill('0,5');
  await page.waitForFunction(() => document.querySelector('[data-testid="quantity-amount"]')?.textContent === 'S/ 9.45');
  await page.screenshot({ path: join(artifacts, 'sales-quantity-dialog.png') });
  await page.getByRole('button', { name: 'Agregar', exact: true }).click();
  await page.getByTestId('quantity-dialog').waitFor({ state: 'detached' });

  // Tap a product by its card, then step its quantity up twice and down once.
  await page.getByTestId('pos-search').fill('');
  await page.getByRole('button', { name: 'Agregar Pan francés' }).click();
  const bread = page.locator('li.line', { hasText: 'Pan francés' });
  await bread.waitFor();
  await bread.getByRole('button', { name: 'Agregar uno' }).click();
  await page.waitForFunction(() => [...document.querySelectorAll('li.line')].some((l) => l.innerText.includes('Pan francés') && l.querySelector('[data-testid="line-quantity"]').textContent === '2'));
  await bread.getByRole('button', { name: 'Agregar uno' }).click();
  await page.waitForFunction(() => [...document.querySelectorAll('li.line')].some((l) => l.innerText.includes('Pan francés') && l.querySelector('[data-testid="line-quantity"]').textContent === '3'));
  await bread.getByRole('button', { name: 'Quitar uno' }).click();
  await page.waitForFunction(() => [...document.querySelectorAll('li.line')].some((l) => l.innerText.includes('Pan francés') && l.querySelector('[data-testid="line-quantity"]').textContent === '2'));
  assert.equal((await lineTexts(page)).length, 4);

  // A general discount of S/ 1.00, spread over the lines by the program.
  await page.getByTestId('open-discounts').click();
  await page.getByTestId('discount-dialog').waitFor();
  await page.getByTestId('discount-general').fill('1.00');
  await page.waitForFunction(() => document.querySelector('[data-testid="discount-final"]')?.textContent === 'S/ 31.35');
  await page.screenshot({ path: join(artifacts, 'sales-discounts.png') });
  await page.getByTestId('discount-apply').click();
  await page.getByTestId('discount-dialog').waitFor({ state: 'detached' });
  await page.waitForFunction(() => document.querySelector('[data-testid="cart-discount"]')?.textContent === 'S/ 1.00');

  // The totals on screen are the lines' subtotals, and the IGV their included 18 %, line by line.
  const subtotals = await page.getByTestId('line-subtotal').allTextContents();
  const lineCents = subtotals.map(cents);
  const total = lineCents.reduce((a, b) => a + b, 0);
  const igv = lineCents.reduce((a, c) => a + (c - Math.round(c / 1.18)), 0);
  assert.equal(total, 3135);
  assert.equal(await page.getByTestId('cart-total').textContent(), soles(total));
  assert.equal(await page.getByTestId('cart-igv').textContent(), soles(igv));
  await page.screenshot({ path: join(artifacts, 'sales-screen.png') });
  // At 1366x768 the whole ticket, totals and charge button included, stays on screen.
  const layout = await page.evaluate(() => ({
    scroll: document.scrollingElement.scrollHeight - window.innerHeight,
    charge: document.querySelector('[data-testid="charge"]').getBoundingClientRect().bottom,
    lines: [...document.querySelectorAll('.pos, .pos__ticket, .lines, #app, .topbar')].map((e) => e.className + ':' + Math.round(e.getBoundingClientRect().height) + '/' + e.scrollHeight),
  }));
  assert.ok(layout.scroll <= 0 && layout.charge <= 768, JSON.stringify(layout));

  // The session cannot be left with products on the ticket.
  await page.getByTestId('logout').click();
  await page.getByTestId('warning-dialog').waitFor();
  assert.match(await page.getByTestId('warning-dialog').textContent(), /No puedes cerrar sesion mientras tengas productos agregados al ticket activo/);
  await page.screenshot({ path: join(artifacts, 'sales-logout-refused.png') });
  await page.getByRole('button', { name: 'Entendido' }).click();
  // Keys pressed while a dialog is up do not reach the ticket: wait for it to go.
  await page.getByTestId('warning-dialog').waitFor({ state: 'detached' });

  // The keyboard moves the quantity of the selected line: + twice, - once.
  await page.locator('body').click({ position: { x: 5, y: 700 } });
  await page.keyboard.press('+');
  await page.keyboard.press('+');
  await page.keyboard.press('-');
  await page.waitForFunction(() => document.querySelector('li.line--selected [data-testid="line-quantity"]')?.textContent === '3');

  // Backspace outside any field removes the selected line; an unknown code is reported.
  await page.locator('body').click({ position: { x: 5, y: 700 } });
  await page.keyboard.press('Backspace');
  await page.getByText('Producto quitado: Pan francés').waitFor();
  const grid = (await page.getByTestId('products').boundingBox()).y;
  await scan(page, '99999999');
  await page.getByText('Codigo no encontrado: "99999999"').waitFor();
  await page.getByTestId('not-found-offer').waitFor();
  // The offer floats: the catalogue stays where the cashier's finger is.
  assert.equal((await page.getByTestId('products').boundingBox()).y, grid);
  await page.screenshot({ path: join(artifacts, 'sales-unknown-code.png') });
  assert.equal((await lineTexts(page)).length, 3);

  // The cashier creates it there, once the supervisor has typed his password.
  await page.getByTestId('create-product').click();
  const ask = page.getByTestId('manager-password');
  await ask.waitFor();
  assert.match(await ask.textContent(), /Solo un encargado puede crear productos\. Pídele que escriba su contraseña\./);
  await page.getByTestId('manager-id').selectOption({ label: 'Jorge Salazar' });
  await page.getByTestId('manager-password-field').fill('otra-clave');
  await page.getByTestId('manager-authorize').click();
  await page.getByText('Contraseña incorrecta. Intenta de nuevo.').waitFor();
  await page.getByTestId('manager-password-field').fill('tiquel2026');
  await page.screenshot({ path: join(artifacts, 'sales-manager-password.png') });
  await page.getByTestId('manager-authorize').click();
  await page.getByTestId('product-form').waitFor({ timeout: 60000 });
  assert.equal(await page.getByTestId('product-barcode').inputValue(), '99999999');
  assert.deepEqual(await smallTargets(page, '[data-testid="product-form"]'), []);
  // A scanner typing while the form is open does not reach the ticket.
  const before = await lineTexts(page);
  await scan(page, '7751271001014');
  await page.getByTestId('product-name').fill('Chifles de plátano');
  await page.getByTestId('product-price').fill('2.50');
  await page.getByTestId('product-save').click();
  await page.getByTestId('product-form').waitFor({ state: 'detached' });
  await page.locator('li.line', { hasText: 'Chifles de plátano' }).waitFor();
  assert.deepEqual((await lineTexts(page)).slice(0, 3), before);
  // From now on the code sells.
  await page.locator('body').click({ position: { x: 5, y: 700 } });
  await scan(page, '99999999');
  await page.getByText('Escaneado: Chifles de plátano S/ 2.50').waitFor();
});

test('under the warn policy a line beyond the stock says so, in full, on the narrow ticket', async () => {
  const page = await browser.newPage({ viewport: { width: 1366, height: 768 } });
  await page.goto(tiquel.url);
  await page.getByTestId('tile-pos').click({ timeout: 60000 });
  await page.getByTestId('sales-screen').waitFor();
  await page.getByRole('button', { name: 'Agregar Torta de chocolate (porción)' }).click();
  const line = page.locator('[data-testid="cart-lines"] .line', { hasText: 'Torta de chocolate' });
  await line.waitFor();
  // 24 in stock; the keypad asks for 30, the two keys pressed faster than the answers come.
  await page.evaluate(() => {
    for (const k of ['3', '0']) document.querySelector(`.keypad__key[aria-label="${k}"]`).click();
  });
  await line.getByTestId('line-quantity').filter({ hasText: /^30$/ }).waitFor();
  const mark = line.getByTestId('line-no-stock');
  await mark.waitFor();
  assert.equal((await mark.textContent()).trim(), 'Sin stock');
  // Not cut off by the line's ellipsis: the whole mark lies inside its row.
  const shown = await mark.evaluate((el) => {
    const r = el.getBoundingClientRect();
    const row = el.parentElement.getBoundingClientRect();
    return r.width > 0 && r.left >= row.left && r.right <= row.right;
  });
  assert.ok(shown);
  await page.screenshot({ path: join(artifacts, 'sales-beyond-stock.png') });
  await page.getByTestId('clear-ticket').click();
  await page.getByTestId('clear-confirm').click();
  await page.close();
});


test('sizes are chosen, and an empty ticket lets the cashier log out', async () => {
  const page = await browser.newPage({ viewport: { width: 1366, height: 768 } });
  await page.goto(tiquel.url);
  await page.getByTestId('tile-pos').click({ timeout: 60000 });
  await page.getByTestId('sales-screen').waitFor();
  // The ticket of the first page is still in the program; clear it.
  await page.getByRole('button', { name: 'Limpiar' }).click()
    .then(() => page.getByTestId('clear-confirm').click()).catch(() => {});
  await page.getByRole('button', { name: 'Agregar Café pasado' }).click();
  await page.getByTestId('size-dialog').waitFor();
  assert.equal(await page.getByRole('dialog').getAttribute('aria-label'), 'Tamaño de Café pasado');
  await page.getByTestId('size-dialog').getByRole('button', { name: /Grande/ }).click();
  await page.locator('li.line', { hasText: 'Café pasado' }).waitFor();
  assert.equal(await page.getByTestId('cart-total').textContent(), 'S/ 4.50');
  // A customer chosen on the ticket, found by a piece of the name without its accent.
  await page.getByTestId('choose-customer').click();
  await page.getByTestId('customer-search').fill('huaman');
  await page.getByTestId('customer-chooser').getByRole('button', { name: /María Quispe/ }).click();
  await page.getByTestId('ticket-customer').waitFor();
  assert.equal(await page.getByTestId('ticket-customer').textContent(), 'Cliente: María Quispe Huamán · 45678912');
  // Another customer, registered at the counter with a name and a DNI, then none at all.
  await page.getByRole('button', { name: 'Quitar el cliente' }).click();
  await page.getByTestId('choose-customer').click();
  await page.getByTestId('customer-create').click();
  await page.getByTestId('customer-new-name').fill('  Julio Ccahuana ');
  await page.getByTestId('customer-new-document').fill('4455 6677');
  await page.getByTestId('customer-new-save').click();
  await textIs(page, 'ticket-customer', 'Cliente: Julio Ccahuana · 44556677');
  await page.getByRole('button', { name: 'Quitar el cliente' }).click();
  await page.getByTestId('choose-customer').click();
  await page.getByTestId('customer-anonymous').click();
  await page.getByTestId('ticket-customer').waitFor({ state: 'detached' });
  await page.getByRole('button', { name: 'Limpiar' }).click();
  await page.getByTestId('clear-confirm').click();
  await page.getByText('Escanee o toque un producto para empezar.').waitFor();
  await page.getByTestId('logout').click();
  await page.getByTestId('login-form').waitFor({ timeout: 60000 });
});
