import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { artifacts, launchBrowser, queryStore, startSignedIn, textIs } from './helpers.mjs';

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


test('open the drawer with a counted float, sell, close with a count and see the difference', async () => {
  const page = await browser.newPage({ viewport: { width: 1366, height: 768 } });
  await page.goto(tiquel.url);
  await page.getByTestId('tile-pos').click({ timeout: 60000 });
  await page.getByTestId('sales-screen').waitFor();
  await page.getByTestId('open-shift').waitFor();

  // Charging without a shift asks for the opening count first, then goes on to the payment.
  await page.getByRole('button', { name: 'Agregar Inca Kola 500 ml' }).click();
  await textIs(page, 'cart-total', 'S/ 3.00');
  await page.getByTestId('charge').click();
  await page.getByTestId('open-shift-dialog').waitFor();
  await page.getByTestId('count-b50').fill('1');
  await page.getByTestId('count-b20').fill('2');
  await textIs(page, 'opening-counted', 'S/ 90.00');
  await page.screenshot({ path: join(artifacts, 'shift-opening.png') });
  await page.getByTestId('confirm-opening').click();
  await page.getByTestId('checkout-dialog').waitFor();
  await page.getByTestId('exact').click();
  await textIs(page, 'checkout-pending', 'S/ 0.00');
  await page.getByTestId('validate').click();
  await page.getByTestId('receipt-window').waitFor();
  await page.getByRole('button', { name: 'Nueva venta' }).click();

  // Leaving with the drawer open is refused; the warning leads to the closing count.
  await page.getByTestId('logout').click();
  await page.getByTestId('warning-dialog').getByText('Caja de Ventas Abierta').waitFor();
  await page.getByTestId('warning-dialog').getByText('Cajero: Lucía Torres').waitFor();
  await page.getByTestId('warning-closeShift').click();
  // Closing: S/ 93.00 should be in the drawer; only the float is there.
  await page.getByTestId('close-shift-dialog').waitFor();
  await page.getByText('Debe haber').waitFor();
  await page.getByTestId('count-b50').fill('1');
  await page.getByTestId('count-b20').fill('2');
  await textIs(page, 'close-counted', 'S/ 90.00');
  await textIs(page, 'close-difference', 'Falta S/ 3.00');  // the result while counting
  await page.screenshot({ path: join(artifacts, 'shift-closing.png') });
  await page.getByTestId('confirm-close').click();
  await page.getByTestId('shift-closed').waitFor();
  await textIs(page, 'closed-expected', 'S/ 93.00');
  await textIs(page, 'closed-counted', 'S/ 90.00');
  await textIs(page, 'closed-difference', 'Falta S/ 3.00');
  await page.screenshot({ path: join(artifacts, 'shift-closed.png') });
  // The day's closings as a spreadsheet: a download in the browser, which openpyxl reads.
  const [download] = await Promise.all([page.waitForEvent('download'), page.getByTestId('export-day-shifts').click()]);
  assert.match(download.suggestedFilename(), /^Cierres_de_caja_\d{4}-\d{2}-\d{2}\.xlsx$/);
  const saved = join(tiquel.dataDir, download.suggestedFilename());
  await download.saveAs(saved);
  const book = JSON.parse(execFileSync('/usr/bin/python3', [new URL('../tools/xlsx_read.py', import.meta.url).pathname, saved]).toString());
  const cells = book.sheets[0].cells;
  assert.equal(cells.A7.value, 'Cajero');
  assert.equal(cells.A8.value, 'Lucía Torres');
  assert.equal(cells.E8.value, 93);
  assert.equal(cells.F8.value, 90);
  assert.equal(cells.G8.value, -3);
  await textIs(page, 'export-status', `Descargado: ${download.suggestedFilename()}`);
  // The day's sales, with how they were paid drawn on the charts' sheet.
  const [salesFile] = await Promise.all([page.waitForEvent('download'), page.getByTestId('export-day-sales').click()]);
  const salesSaved = join(tiquel.dataDir, salesFile.suggestedFilename());
  await salesFile.saveAs(salesSaved);
  const sales = JSON.parse(execFileSync('/usr/bin/python3', [new URL('../tools/xlsx_read.py', import.meta.url).pathname, salesSaved]).toString());
  assert.equal(sales.sheets[0].cells.E8.value, 'Efectivo');
  assert.equal(sales.sheets[0].cells.H8.value, 3);
  assert.equal(sales.sheets[1].name, 'GRAFICOS');
  assert.equal(sales.sheets[1].charts[0].type, 'doughnutChart');
  assert.deepEqual(sales.sheets[1].charts[0].series[0].cached, [[0, 3]]);
  assert.ok(await page.getByTestId('export-day-movements').isVisible());
  await page.getByRole('button', { name: 'Listo' }).click();
  await page.getByTestId('open-shift').waitFor();

  const shifts = queryStore(tiquel.dataDir, 'SELECT doc FROM cashShifts').map((r) => JSON.parse(r[0]));
  assert.equal(shifts.length, 1);
  assert.equal(shifts[0].status, 'CLOSED');
  assert.equal(shifts[0].initialCash, 90);
  assert.equal(shifts[0].salesCount, 1);
  assert.equal(shifts[0].difference, -3);
  assert.deepEqual(shifts[0].denominations.bills, { b10: 0, b20: 2, b50: 1, b100: 0, b200: 0 });
  await page.close();
});

test('the day\'s sales list shows the sale with its demo document and hands over its XML', async () => {
  const page = await browser.newPage({ viewport: { width: 1366, height: 768 } });
  await page.goto(tiquel.url);
  await page.getByTestId('tile-sales').click({ timeout: 60000 });
  await page.getByTestId('sales-table').waitFor();
  const rows = page.getByTestId('sales-table').locator('tbody tr');
  assert.equal(await rows.count(), 1);
  assert.match(await rows.first().textContent(), /Boleta B001-000001.*Efectivo.*S\/ 3\.00.*Demo/);
  await page.screenshot({ path: join(artifacts, 'sales-list.png') });
  const [download] = await Promise.all([page.waitForEvent('download'), page.getByTestId('sale-xml-Boleta B001-000001').click()]);
  assert.match(download.suggestedFilename(), /-03-B001-1\.xml$/);
  await page.getByTestId('sale-resend-Boleta B001-000001').click();
  await textIs(page, 'sales-message', 'Comprobante UBL 2.1 sincronizado con SUNAT');
  await page.close();
});

test('the cash tile of the home opens the drawer and, while it is open, counts it', async () => {
  const page = await browser.newPage({ viewport: { width: 1366, height: 768 } });
  await page.goto(tiquel.url);
  const tile = page.getByTestId('tile-shift');
  await tile.waitFor({ timeout: 60000 });
  assert.match(await tile.textContent(), /Abrir Turno de Caja/);
  await tile.click();
  await page.getByTestId('open-shift-dialog').waitFor();
  await page.getByTestId('count-b50').fill('1');
  await page.getByTestId('count-b20').fill('2');
  await textIs(page, 'opening-counted', 'S/ 90.00');
  await page.getByTestId('confirm-opening').click();
  await page.getByTestId('open-shift-dialog').waitFor({ state: 'detached' });
  await page.waitForFunction(() => /Arqueo \/ Cerrar Caja/.test(document.querySelector('[data-testid="tile-shift"]')?.textContent ?? ''));
  // With the drawer open the tile leads to the audit, where the close is made.
  await page.getByTestId('tile-shift').click();
  await page.getByTestId('shift-audit').waitFor();
  await page.getByTestId('audit-close').click();
  await page.getByTestId('close-shift-dialog').waitFor();
  await page.getByTestId('count-b100').fill('1');
  await textIs(page, 'close-difference', 'Sobra S/ 10.00');
  await page.getByTestId('count-b100').fill('');
  await page.getByTestId('count-b50').fill('1');
  await page.getByTestId('count-b20').fill('2');
  await textIs(page, 'close-difference', 'Cuadrado');
  await page.screenshot({ path: join(artifacts, 'shift-closing-from-home.png') });
  await page.getByTestId('confirm-close').click();
  await page.getByTestId('shift-closed').waitFor();
  await textIs(page, 'closed-difference', 'Cuadrado');
  await page.getByRole('button', { name: 'Listo' }).click();
  await page.waitForFunction(() => /Abrir Turno de Caja/.test(document.querySelector('[data-testid="tile-shift"]')?.textContent ?? ''));
  // A module this version does not have yet says so on its tile.
  assert.ok(await page.locator('[data-testid^="soon-"]').count() > 0);
  await page.close();
});
