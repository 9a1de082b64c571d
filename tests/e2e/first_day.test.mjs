import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { approveDevice, artifacts, cloudApi, launchBrowser, queryStore, scan, smallTargets, startCloud, startTiquel, textIs } from './helpers.mjs';
import { startNetworkPrinter } from './network_printer.mjs';

// A shop's first day: the owner creates her business on a new machine, adds her products and
// her cashier; the cashier sells through a cloud outage with a network printer; a second till
// joins and sees the day; the shift closes with a count.
let cloud;
let till;
let second;
let printer;
let browser;

before(async () => {
  // The printer's network first: a browser already running would see the network change.
  printer = await startNetworkPrinter(11);
  cloud = await startCloud();
  till = await startTiquel({ extraArgs: cloud.args });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await till?.stop();
  await second?.stop();
  await cloud?.stop();
  printer?.stop();
});

const OWNER = 'carmen@panaderia.pe';
const CASHIER = 'lucia@panaderia.pe';
const docs = (dir, table) => queryStore(dir, `SELECT doc FROM ${table}`).map(([d]) => JSON.parse(d));
const product = (dir, name) => docs(dir, 'products').find((p) => p.name === name);

async function saveProduct(page, fields, packagings = []) {
  await page.getByTestId('new-product').click();
  for (const [name, value] of Object.entries(fields)) {
    const input = page.getByTestId(`product-${name}`);
    if (name === 'unit') await input.selectOption(value);
    else await input.fill(value);
  }
  for (const p of packagings) {
    await page.getByTestId('add-packaging').click();
    const row = page.getByTestId('product-packagings').locator('tbody tr').last();
    await row.getByLabel('Nombre de la presentación').fill(p.name);
    await row.getByLabel('Unidades').fill(p.units);
    await row.getByLabel('Precio').fill(p.price);
    await row.getByLabel('Código de barras de la presentación').fill(p.barcode);
  }
  await page.getByTestId('product-save').click();
  await textIs(page, 'products-notice', `Producto "${fields.name}" guardado.`);
}

async function synced(page) {
  const indicator = page.getByTestId('sync-status');
  if (await indicator.isEnabled()) await indicator.click().catch(() => {});
  await page.waitForSelector('[data-testid=sync-status][data-state=synced]', { timeout: 30000 });
}

test('a shop\'s first day, from the owner\'s sign-up to the closing count', async (t) => {
  const page = await browser.newPage({ viewport: { width: 1366, height: 768 } });
  page.on('pageerror', (e) => t.diagnostic(`error de la pagina: ${e}`));
  page.on('requestfailed', (r) => t.diagnostic(`pedido fallido: ${r.url()} ${r.failure()?.errorText}`));
  await page.goto(till.url);

  // 1. The owner creates her business; this machine becomes its first till.
  await page.getByTestId('new-business-open').click({ timeout: 40000 }).catch(async (e) => { await page.screenshot({ path: join(artifacts, 'first-day-debug.png') }); throw e; });
  await page.getByTestId('new-ownerName').fill('Carmen Quispe');
  await page.getByTestId('new-email').fill(OWNER);
  await page.getByTestId('new-password').fill('clave-de-carmen');
  await page.getByTestId('new-businessName').fill('Panadería Quispe E.I.R.L.');
  await page.getByTestId('new-tradeName').fill('Panadería Quispe');
  await page.getByTestId('new-taxId').fill('20131312955');
  await page.getByTestId('new-address').fill('Jr. Lima 123, Cusco');
  await page.getByTestId('new-business-create').click();
  await textIs(page, 'user', 'Carmen Quispe · Administrador');
  await page.screenshot({ path: join(artifacts, 'first-day-1-home.png') });

  // 2. Her products: one by barcode with a box of twelve, one by weight, one more, one combo.
  await page.getByTestId('tile-products').click();
  await page.getByTestId('products-screen').waitFor();
  await saveProduct(page, { name: 'Galletas Soda', price: '1.50', barcode: '7750000000093', openingStock: '24' },
    [{ name: 'Caja', units: '12', price: '16.00', barcode: '17750000000090' }]);
  await saveProduct(page, { name: 'Queso fresco', price: '18.90', unit: 'KG', openingStock: '6.5' });
  // The scanner's Enter in the barcode field moves on to the next field; nothing is saved yet.
  await page.getByTestId('new-product').click();
  await page.getByTestId('product-name').fill('Inca Kola 500 ml');
  await page.getByTestId('product-price').fill('3.00');
  await page.getByTestId('product-barcode').click();
  await page.keyboard.type('7751271001014', { delay: 5 });
  await page.keyboard.press('Enter');
  assert.equal(await page.getByTestId('product-barcode').evaluate((el) => el === document.activeElement), false);
  assert.ok(await page.getByTestId('product-form').isVisible());
  assert.equal(product(till.dataDir, 'Inca Kola 500 ml'), undefined);
  await page.getByTestId('product-openingStock').fill('48');
  // Ctrl+Enter saves, as the button does.
  await page.keyboard.press('Control+Enter');
  await textIs(page, 'products-notice', 'Producto "Inca Kola 500 ml" guardado.');
  // A code already in use is refused with the product that holds it.
  await page.getByTestId('new-product').click();
  await page.getByTestId('product-name').fill('Otra galleta');
  await page.getByTestId('product-price').fill('1.00');
  await page.getByTestId('product-barcode').fill('17750000000090');
  await page.getByTestId('product-save').click();
  await textIs(page, 'product-error', 'El código de barras 17750000000090 ya lo usa "Galletas Soda · Caja".');
  await page.getByRole('button', { name: 'Cancelar' }).click();
  // The combo: a soda and two packets of crackers.
  await page.getByTestId('new-combo').click();
  await page.getByTestId('product-name').fill('Lonche');
  await page.getByTestId('product-price').fill('5.50');
  for (const [term, name] of [['inca', 'Inca Kola 500 ml'], ['galle', 'Galletas Soda']]) {
    await page.getByTestId('combo-search').fill(term);
    await page.getByRole('button', { name: new RegExp(`^${name}`) }).click();
  }
  await page.getByLabel('Cantidad de Galletas Soda').fill('2');
  await page.screenshot({ path: join(artifacts, 'first-day-2-combo.png') });
  await page.getByTestId('product-save').click();
  await textIs(page, 'products-notice', 'Producto "Lonche" guardado.');
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="products-table"] tbody tr').length === 4);
  await page.screenshot({ path: join(artifacts, 'first-day-2-products.png') });
  const combo = product(till.dataDir, 'Lonche');
  assert.equal(combo.combo.type, 'VIRTUAL');
  assert.equal(combo.combo.components.length, 2);

  // From the till she reaches her products and comes back to it; a sale in progress keeps her there.
  await page.getByTestId('go-home').click();
  await page.getByTestId('tile-pos').click();
  await page.getByTestId('sales-screen').waitFor();
  await page.getByRole('button', { name: 'Agregar Lonche' }).click();
  await page.locator('li.line', { hasText: 'Lonche' }).waitFor();
  await page.getByTestId('pos-open-PRODUCTS').click();
  await page.getByText('Hay una venta en curso: cóbrela o limpie el ticket antes de salir.').waitFor();
  assert.ok(await page.getByTestId('sales-screen').isVisible());
  // Clearing a ticket with lines asks first.
  await page.getByRole('button', { name: 'Limpiar' }).click();
  await page.getByTestId('clear-dialog').waitFor();
  assert.match(await page.getByTestId('clear-dialog').innerText(), /de la venta en curso/);
  await page.getByTestId('clear-dialog').getByRole('button', { name: 'Cancelar' }).click();
  assert.equal(await page.getByTestId('cart-lines').getByText('Escanee o toque un producto para empezar.').count(), 0);
  await page.getByRole('button', { name: 'Limpiar' }).click();
  await page.getByTestId('clear-confirm').click();
  await page.getByTestId('cart-lines').getByText('Escanee o toque un producto para empezar.').waitFor();
  await page.getByTestId('pos-open-PRODUCTS').click();
  await page.getByTestId('products-screen').waitFor();
  await textIs(page, 'go-home', 'Volver a la caja');
  await page.getByTestId('go-home').click();
  await page.getByTestId('sales-screen').waitFor();
  await textIs(page, 'go-home', 'Inicio');

  // Her cashier, with a password.
  await page.getByTestId('go-home').click();
  await page.getByTestId('tile-users').click();
  await page.getByTestId('staff-screen').waitFor();
  await page.getByTestId('staff-new').click();
  await page.getByTestId('staff-name').fill('Lucía Torres');
  await page.getByTestId('staff-email').fill(' Lucia@Panaderia.pe ');
  await page.getByTestId('staff-password').fill('lucia-2026');
  assert.deepEqual(await smallTargets(page, '[data-testid="staff-form"]'), []);
  await page.screenshot({ path: join(artifacts, 'first-day-2-staff-form.png') });
  await page.getByTestId('staff-save').click();
  await textIs(page, 'staff-done', 'Cajero/Usuario "Lucía Torres" agregado correctamente.');
  await page.getByTestId('staff-form').waitFor({ state: 'detached' });
  await page.getByTestId('staff-table').getByText(CASHIER).waitFor();
  await page.screenshot({ path: join(artifacts, 'first-day-2-staff.png') });
  // She lets Lucía keep the catalogue too: the form shows the modules Lucía has, and granting
  // one more keeps the counter (she sells below).
  await page.getByTestId('staff-table').locator('tr', { hasText: CASHIER }).getByRole('button', { name: 'Editar' }).click();
  await page.getByTestId('admin-password').fill('clave-de-carmen');
  await page.getByTestId('admin-password-ok').click();
  const form = page.getByTestId('staff-form');
  await form.waitFor();
  assert.equal(await form.getByRole('button', { name: 'Punto de Venta' }).getAttribute('aria-pressed'), 'true');
  await form.getByRole('button', { name: 'Productos & Precios' }).click();
  assert.equal(await form.getByRole('button', { name: 'Productos & Precios' }).getAttribute('aria-pressed'), 'true');
  await page.screenshot({ path: join(artifacts, 'first-day-2-staff-modules.png') });
  await page.getByTestId('staff-save').click();
  await page.getByTestId('staff-form').waitFor({ state: 'detached' });
  await synced(page);
  await page.getByTestId('logout').click();

  // 3. The cashier: a network printer, the float, a sale by scanner and search paid in cash
  // as a BOLETA with DNI, then a box and the combo paid in cash and Yape as a NOTA_VENTA.
  // The cloud goes down in the middle of it.
  await page.getByTestId('login-email').fill(CASHIER);
  await page.getByTestId('login-password').fill('lucia-2026');
  await page.getByTestId('login-submit').click();
  await textIs(page, 'user', 'Lucía Torres · Cajero');
  await cloud.pause();
  await page.getByTestId('tile-pos').click();
  await page.getByTestId('sales-screen').waitFor();
  if (!printer.error) {
    await page.getByTestId('open-printer-settings').click();
    await page.getByTestId('network-printer').fill(printer.address);
    await page.getByTestId('use-network-printer').click();
    await page.getByTestId('printer-brand').selectOption('epson');
    await page.waitForFunction(() => document.querySelector('[data-testid="printer-brand"]')?.value === 'epson');
    await page.getByRole('button', { name: 'Listo' }).click();
  } else {
    t.diagnostic(`sin impresora de red (hace falta root): ${printer.error}`);
  }
  await page.locator('body').click({ position: { x: 5, y: 700 } });
  await scan(page, '7750000000093');
  await page.getByTestId('pos-search').fill('inca');
  await page.getByRole('button', { name: 'Agregar Inca Kola 500 ml' }).click();
  await textIs(page, 'cart-total', 'S/ 4.50');
  await page.getByTestId('charge').click();
  await page.getByTestId('open-shift-dialog').waitFor();
  await page.getByTestId('count-b50').fill('2');
  await textIs(page, 'opening-counted', 'S/ 100.00');
  await page.getByTestId('confirm-opening').click();
  await page.getByTestId('checkout-dialog').waitFor();
  await page.keyboard.type('10');
  await textIs(page, 'checkout-change', 'S/ 5.50');
  await page.getByTestId('customer-doc').fill('45678123');
  await page.getByTestId('validate').click();
  await page.getByTestId('receipt-window').waitFor();
  await textIs(page, 'sale-label', 'Boleta B001-000001');
  await textIs(page, 'sale-change', 'S/ 5.50');
  await page.screenshot({ path: join(artifacts, 'first-day-3-receipt.png') });
  if (!printer.error) {
    await page.getByTestId('print-status').getByText(`Ticket enviado a Red ${printer.address}`).waitFor({ timeout: 60000 });
    const receipt = await printer.waitForJob(1);
    const text = receipt.lines.map((l) => l.text).join('\n');
    for (const part of ['Panadería Quispe', 'R.U.C. N° 20131312955', 'BOLETA DE VENTA ELECTRÓNICA', 'B001-000001', 'GALLETAS SODA',
      'INCA KOLA 500 ML', 'S/ 4.50', '45678123']) {
      assert.ok(text.includes(part), `falta ${part} en el ticket impreso:\n${text}`);
    }
    assert.equal(receipt.cuts.length, 1);
  }
  await page.getByRole('button', { name: 'Nueva venta' }).click();

  await scan(page, '17750000000090');
  await page.getByTestId('pos-search').fill('lonche');
  await page.getByRole('button', { name: 'Agregar Lonche' }).click();
  await textIs(page, 'cart-total', 'S/ 21.50');
  await page.getByTestId('charge').click();
  await page.getByTestId('checkout-dialog').waitFor();
  await page.keyboard.type('20');
  await page.getByTestId('method-YAPE').click();
  await page.getByTestId('payment-parts').getByText('S/ 1.50').waitFor();
  // The document button goes round the types; each press waits for the program's answer.
  for (let i = 0; i < 3; i++) {
    const shown = (await page.getByTestId('document-type').textContent()).trim();
    if (shown === 'Nota de venta') break;
    await page.getByTestId('document-type').click();
    await page.waitForFunction((before) => document.querySelector('[data-testid="document-type"]').textContent.trim() !== before, shown);
  }
  await textIs(page, 'document-type', 'Nota de venta');
  await page.getByTestId('validate').click();
  await page.getByTestId('receipt-window').waitFor();
  await page.getByRole('button', { name: 'Nueva venta' }).click();

  const sales = docs(till.dataDir, 'sales').sort((a, b) => a.createdAt.localeCompare(b.createdAt));
  assert.deepEqual(sales.map((s) => [s.documentType, s.totalAmount, s.paymentMethod]),
    [['BOLETA', 4.5, 'CASH'], ['NOTA_VENTA', 21.5, 'MIXED']]);
  assert.deepEqual(sales[1].payments.map((p) => [p.method, p.amount]), [['CASH', 20], ['YAPE', 1.5]]);
  // Stock: 24 - 1 - 12 (the box) - 2 (the combo) crackers, 48 - 1 - 1 sodas.
  assert.equal(product(till.dataDir, 'Galletas Soda').currentStock, 9);
  assert.equal(product(till.dataDir, 'Inca Kola 500 ml').currentStock, 46);
  assert.equal((await page.getByTestId('sync-status').getAttribute('data-state')) === 'synced', false);

  // 4. The cloud is back; a second machine of the shop asks for access with the cashier's
  // account, the owner approves it, and it downloads the day.
  await cloud.resume();
  await synced(page);
  second = await startTiquel({ extraArgs: cloud.args, machine: '0123456789abcdef0123456789abcdef' });
  const other = await browser.newPage({ viewport: { width: 1366, height: 768 } });
  await other.goto(second.url);
  const ownerToken = await cloudApi(cloud).signIn(OWNER, 'clave-de-carmen');
  await approveDevice(other, cloud, ownerToken, CASHIER, 'lucia-2026');
  // The request's credentials log her in once her record has come down with the business.
  await other.getByTestId('user').waitFor({ timeout: 60000 });
  await textIs(other, 'user', 'Lucía Torres · Cajero');
  await other.getByTestId('tile-pos').click();
  await other.getByTestId('sales-screen').waitFor();
  await other.locator('.product', { hasText: 'Galletas Soda' }).getByText('Stock disponible: 9 und').waitFor({ timeout: 30000 });
  await other.screenshot({ path: join(artifacts, 'first-day-4-second-till.png') });
  assert.deepEqual(docs(second.dataDir, 'sales').map((s) => s.totalAmount).sort(), [21.5, 4.5]);
  await other.close();

  // 5. The closing count on the first till: 100 of float + 4.50 + 20 in cash should be there.
  await page.getByTestId('close-shift').click();
  await page.getByTestId('close-shift-dialog').waitFor();
  await page.getByTestId('count-b100').fill('1');
  await page.getByTestId('count-b20').fill('1');
  await textIs(page, 'close-counted', 'S/ 120.00');
  await page.getByTestId('confirm-close').click();
  await page.getByTestId('shift-closed').waitFor();
  await textIs(page, 'closed-expected', 'S/ 124.50');
  await textIs(page, 'closed-difference', 'Falta S/ 4.50');
  await page.screenshot({ path: join(artifacts, 'first-day-5-closed.png') });
  const [shift] = docs(till.dataDir, 'cashShifts');
  assert.equal(shift.status, 'CLOSED');
  assert.equal(shift.expectedCash, 124.5);
  assert.equal(shift.difference, -4.5);
  assert.equal(shift.yapeSales, 1.5);
  assert.equal(shift.salesCount, 2);
  await synced(page);
  await page.close();
});
