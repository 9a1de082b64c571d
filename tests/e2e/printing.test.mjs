import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { artifacts, launchBrowser, startSignedIn } from './helpers.mjs';
import { startNetworkPrinter } from './network_printer.mjs';

let printer;
let tiquel;
let browser;

before(async () => {
  printer = await startNetworkPrinter(9);
  if (printer.error) return;
  tiquel = await startSignedIn('caja@eltrigal.pe', { shiftCash: 100 });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await tiquel?.stop();
  printer?.stop();
});

test('a network receipt printer: test page from the settings, then the receipt of a sale by itself', async (t) => {
  if (printer.error) {
    t.skip(`no se pudo crear la red de prueba (hace falta root): ${printer.error}`);
    return;
  }
  const page = await browser.newPage({ viewport: { width: 1366, height: 768 } });
  await page.goto(tiquel.url);
  await page.getByTestId('tile-pos').click({ timeout: 60000 });
  await page.getByTestId('sales-screen').waitFor();

  await page.getByTestId('open-printer-settings').click();
  await page.getByTestId('printer-settings').waitFor();
  await page.getByTestId('network-printer').fill('10.201.9.2:9100');
  await page.getByTestId('use-network-printer').click();
  await page.getByTestId('printer-brand').selectOption('epson');
  await page.waitForFunction(() => document.querySelector('[data-testid="printer-brand"]')?.value === 'epson');
  await page.getByTestId('printer-test').click();
  await page.getByTestId('printer-message').getByText('Página de prueba enviada').waitFor({ timeout: 60000 });
  await page.screenshot({ path: join(artifacts, 'printer-settings.png') });
  const testPage = await printer.waitForJob(1);
  assert.equal(testPage.lines[0].text, 'PRUEBA DE IMPRESION');
  assert.equal(testPage.lines[1].text, 'Red 10.201.9.2:9100 - Epson TM');
  assert.equal(testPage.cuts[0].type, 'partial');
  await page.getByRole('button', { name: 'Listo' }).click();

  await page.getByRole('button', { name: 'Agregar Inca Kola 500 ml' }).click();
  await page.getByTestId('charge').click();
  await page.getByTestId('checkout-dialog').waitFor();
  await page.getByTestId('exact').click();
  await page.getByTestId('validate').click();
  await page.getByTestId('receipt-window').waitFor();
  await page.getByTestId('print-status').getByText('Ticket enviado a Red 10.201.9.2:9100').waitFor({ timeout: 60000 });
  const receipt = await printer.waitForJob(2);
  const text = receipt.lines.map((l) => l.text).join('\n');
  for (const part of ['Panadería El Trigal', 'BOLETA DE VENTA ELECTRÓNICA', 'B001-000001', 'INCA KOLA 500 ML',
    'IMPORTE TOTAL:', 'S/ 3.00', 'SON: TRES Y 00/100 SOLES']) {
    assert.ok(text.includes(part), `falta ${part} en el ticket:\n${text}`);
  }
  assert.ok(receipt.lines.every((l) => [...l.text].length * l.width <= 48), 'una linea pasa de 48 columnas');
  assert.deepEqual(receipt.pulses, []);  // the drawer stays shut unless the settings ask for it
  // Reprinting sends it again, never opening the drawer.
  await page.getByTestId('print-receipt').click();
  await printer.waitForJob(3);
  await page.screenshot({ path: join(artifacts, 'receipt-printed.png') });
  await page.close();
});
