import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { artifacts, launchBrowser, queryStore, scan, startSignedIn, textIs } from './helpers.mjs';

let tiquel;
let browser;

before(async () => {
  tiquel = await startSignedIn('caja@eltrigal.pe', { shiftCash: 100 });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await tiquel?.stop();
});



test('a counter sale paid part in cash and part by Yape, as a BOLETA with DNI', async () => {
  const page = await browser.newPage({ viewport: { width: 1366, height: 768 } });
  await page.goto(tiquel.url);
  await page.getByTestId('tile-pos').click({ timeout: 60000 });
  await page.getByTestId('sales-screen').waitFor();
  await page.locator('body').click({ position: { x: 5, y: 700 } });
  await scan(page, '7751271001014');
  await page.getByText('Escaneado: Inca Kola 500 ml S/ 3.00').waitFor();
  await scan(page, '7751271012345');
  await textIs(page, 'cart-total', 'S/ 7.20');

  await page.getByTestId('charge').click();
  await page.getByTestId('checkout-dialog').waitFor();
  await textIs(page, 'checkout-total', 'S/ 7.20');
  // Typed on the keyboard into the cash part, then Yape takes the rest.
  await page.keyboard.type('5');
  await page.getByTestId('method-YAPE').click();
  await page.getByTestId('payment-parts').getByText('S/ 2.20').waitFor();
  // Back on the cash part, the customer hands over 10.
  await page.getByTestId('payment-parts').getByRole('button', { name: /^Efectivo S\// }).click();
  await page.keyboard.type('10');
  await textIs(page, 'checkout-change', 'S/ 5.00');

  // A DNI of seven digits is refused; with eight the sale goes through.
  await page.getByTestId('customer-doc').fill('4567812');
  await page.getByTestId('validate').click();
  await textIs(page, 'checkout-error', 'El DNI debe tener 8 digitos.');
  await page.getByTestId('customer-doc').fill('45678123');
  await page.screenshot({ path: join(artifacts, 'checkout-dialog.png') });
  // Two fast presses store one sale.
  await page.getByTestId('validate').dblclick();
  // The receipt window opens with the change and the receipt of the stored sale.
  await page.getByTestId('receipt-window').waitFor();
  await textIs(page, 'sale-label', 'Boleta B001-000001');
  await textIs(page, 'sale-change', 'S/ 5.00');
  await textIs(page, 'receipt-number', 'B001-000001');
  await textIs(page, 'receipt-total', 'S/ 7.20');
  const paper = await page.getByTestId('receipt-paper').innerText();
  for (const text of ['BOLETA DE VENTA ELECTRÓNICA', 'D.N.I.:', '45678123', 'INCA KOLA 500 ML', 'LECHE GLORIA 400 G',
    'SON: SIETE Y 20/100 SOLES', 'MODO DEMO / EMULACION LOCAL (SIN VALIDEZ FISCAL)', 'Emitido con Tiquel']) {
    assert.ok(paper.includes(text), `falta ${text} en el comprobante:\n${paper}`);
  }
  await page.screenshot({ path: join(artifacts, 'receipt-window.png') });
  // Sent by WhatsApp: a phone typed with the country code gives the link with the message.
  await page.getByTestId('send-whatsapp').click();
  await page.getByTestId('customer-phone').fill('98765');
  await page.getByTestId('prepare-whatsapp').click();
  await textIs(page, 'receipt-error', 'Escribe un celular de 9 dígitos que empiece en 9.');
  await page.getByTestId('customer-phone').fill('+51 987 654 321');
  await page.getByTestId('prepare-whatsapp').click();
  const href = await page.getByTestId('open-whatsapp').getAttribute('href');
  assert.match(href, /^https:\/\/wa\.me\/51987654321\?text=Hola%2C%20gracias%20por%20tu%20compra%20en%20/);
  assert.match(decodeURIComponent(href), /Tu Boleta B001-000001 por S\/ 7\.20: https:\/\/[^/]+\/b\/[A-Za-z0-9_-]{22}$/);
  await page.getByRole('button', { name: 'Nueva venta' }).click();
  await page.getByTestId('receipt-window').waitFor({ state: 'detached' });
  await textIs(page, 'cart-total', 'S/ 0.00');
  // The cards show the stock after the sale.
  await page.locator('.product', { hasText: 'Inca Kola 500 ml' }).getByText('Stock disponible: 47 und').waitFor();

  const sales = queryStore(tiquel.dataDir, 'SELECT doc FROM sales').map((r) => JSON.parse(r[0]));
  assert.equal(sales.length, 1);
  const [sale] = sales;
  assert.equal(sale.series, 'B001');
  assert.equal(sale.correlative, 1);
  assert.equal(sale.documentType, 'BOLETA');
  assert.equal(sale.paymentMethod, 'MIXED');
  assert.equal(sale.totalAmount, 7.2);
  assert.equal(sale.customerDocumentNumber, '45678123');
  assert.deepEqual(sale.payments.map((p) => [p.method, p.amount]), [['CASH', 10], ['YAPE', 2.2]]);
  const lines = queryStore(tiquel.dataDir, `SELECT count(*) FROM saleItems WHERE "c_saleId" = '${sale.id}'`);
  assert.equal(lines[0][0], 2);
  const shift = JSON.parse(queryStore(tiquel.dataDir, 'SELECT doc FROM cashShifts')[0][0]);
  assert.equal(shift.cashSales, 5);  // 10 handed over, 5 back
  assert.equal(shift.yapeSales, 2.2);
  assert.equal(shift.expectedCash, 105);
  const queued = queryStore(tiquel.dataDir, `SELECT count(*) FROM syncQueue WHERE "c_eventType" = 'CREATE_SALE'`);
  assert.equal(queued[0][0], 1);
  await page.close();
});
