import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { artifacts, fillNewBusiness, launchBrowser, queryStore, scan, startCloud, startTiquel, textIs } from './helpers.mjs';

// A business that issues real electronic documents: the owner registers her store with the
// billing service in the test environment, uploads her certificate, and her first boleta goes
// from the counter to SUNAT (its stand-in) and comes back accepted, all from the screens.
let cloud;
let tiquel;
let browser;

before(async () => {
  cloud = await startCloud({ sunat: true });
  tiquel = await startTiquel({ extraArgs: cloud.args });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await tiquel?.stop();
  await cloud?.stop();
});

const PASSWORD = 'clave-de-rosa';
const docs = (table) => queryStore(tiquel.dataDir, `SELECT doc FROM ${table}`).map(([d]) => JSON.parse(d));

async function until(what, check, page, { timeout = 60000 } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    if (check()) return;
    if (Date.now() > end) throw new Error(`no llego: ${what}`);
    // The header's indicator asks for a synchronisation when there is something to bring.
    const indicator = page.getByTestId('sync-status');
    if (await indicator.isEnabled().catch(() => false)) await indicator.click().catch(() => {});
    await page.waitForTimeout(500);
  }
}

test('a live boleta goes from the counter to SUNAT and comes back accepted', async () => {
  const page = await browser.newPage({ viewport: { width: 1366, height: 900 } });
  await page.goto(tiquel.url);
  await fillNewBusiness(page, {
    ownerName: 'Rosa Huamán', email: 'rosa@bodega.pe', password: PASSWORD,
    businessName: 'Bodega Rosa S.A.C.', tradeName: 'Bodega Rosa', taxId: '20100070970', address: 'Av. Grau 123',
  });
  await page.getByTestId('new-business-create').click();
  await textIs(page, 'user', 'Rosa Huamán · Administrador');

  // Her registration in the test environment (SUNAT's test user stands in for her SOL user).
  await page.getByTestId('tile-settings').click();
  await page.getByTestId('section-billing').click();
  await page.getByTestId('billing-unregistered').waitFor();
  // The form starts from the store's own data.
  assert.equal(await page.getByTestId('billing-ruc').inputValue(), '20100070970');
  assert.equal(await page.getByTestId('billing-legal_name').inputValue(), 'BODEGA ROSA S.A.C.');
  assert.equal(await page.getByTestId('billing-address_line').inputValue(), 'Av. Grau 123');
  for (const [field, value] of [['legal_name', 'Bodega Rosa S.A.C.'], ['ubigeo', '150101'], ['department', 'LIMA'],
    ['province', 'LIMA'], ['district', 'LIMA']]) {
    await page.getByTestId('billing-' + field).fill(value);
  }
  await page.getByTestId('billing-environment').selectOption('BETA');
  await page.getByTestId('billing-save').click();
  await page.getByTestId('billing-password').fill(PASSWORD);
  await page.getByTestId('billing-password-ok').click();
  await textIs(page, 'billing-message', 'Datos de facturacion guardados');
  const certDir = join(tiquel.dataDir, 'certificado');
  mkdirSync(certDir, { recursive: true });
  execFileSync('sh', ['-c', `cd ${certDir} && openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -out c.pem -days 365 `
    + '-subj "/CN=BODEGA ROSA SAC/serialNumber=RUC20100070970" 2>/dev/null && '
    + 'openssl pkcs12 -export -inkey k.pem -in c.pem -passout pass:pfx -out bodega.p12']);
  await page.getByTestId('billing-certificate-file').setInputFiles(join(certDir, 'bodega.p12'));
  await page.getByTestId('billing-certificate-password').fill('pfx');
  await page.getByTestId('billing-certificate-save').click();
  await page.getByTestId('billing-password').fill(PASSWORD);
  await page.getByTestId('billing-password-ok').click();
  await textIs(page, 'billing-message', 'Certificado guardado');
  // This till signs its documents itself from now on, also without internet.
  await page.getByTestId('device-signing-label').fill('Caja de Rosa');
  await page.getByTestId('device-signing-enable').click();
  await page.getByTestId('billing-password').fill(PASSWORD);
  await page.getByTestId('billing-password-ok').click();
  await textIs(page, 'billing-message', 'Firma habilitada en esta caja');
  await page.waitForFunction(() => /^Habilitada hasta el \d{2}\/\d{2}\/\d{4}$/
    .test(document.querySelector('[data-testid="device-signing-status"]')?.textContent.trim()));
  assert.equal(docs('deviceSigningKeys')[0].deviceLabel, 'Caja de Rosa');
  assert.equal(await page.getByTestId('device-signing-warning').count(), 0);
  assert.ok(!JSON.stringify(docs('deviceSigningKeys')).includes('PRIVATE'));
  await page.screenshot({ path: join(artifacts, 'billing-settings.png'), fullPage: true });

  // The store record tells this till that it issues for real now.
  await page.getByTestId('go-home').click();
  await until('la tienda en facturacion electronica', () => docs('tenants').some((t) => t.sunatBillingMode === 'LIVE'), page);

  // A product, then the sale at the counter.
  await page.getByTestId('tile-products').click();
  await page.getByTestId('new-product').click();
  await page.getByTestId('product-name').fill('Arroz Costeño 1 kg');
  await page.getByTestId('product-price').fill('5.90');
  await page.getByTestId('product-barcode').fill('7750243000017');
  await page.getByTestId('product-openingStock').fill('20');
  await page.getByTestId('product-save').click();
  await textIs(page, 'products-notice', 'Producto "Arroz Costeño 1 kg" guardado.');
  await page.getByTestId('go-home').click();
  await page.getByTestId('tile-pos').click();
  await page.getByTestId('sales-screen').waitFor();
  await page.locator('body').click({ position: { x: 5, y: 700 } });
  await scan(page, '7750243000017');
  await textIs(page, 'cart-total', 'S/ 5.90');
  await page.getByTestId('charge').click();
  await page.getByTestId('open-shift-dialog').waitFor();
  await page.getByTestId('count-b50').fill('1');
  await page.getByTestId('confirm-opening').click();
  await page.getByTestId('checkout-dialog').waitFor();
  await textIs(page, 'document-type', 'Boleta');
  await page.keyboard.type('10');
  await page.getByTestId('validate').click();
  await page.getByTestId('receipt-window').waitFor();
  await textIs(page, 'sale-label', 'Boleta B001-000001');
  await page.getByRole('button', { name: 'Nueva venta' }).click();

  // Signed here, then registered by the billing service, which asks SUNAT at once.
  await until('la respuesta de SUNAT', () => docs('sales').some((s) => s.sunatStatus === 'ACEPTADO'), page, { timeout: 90000 });
  const [sale] = docs('sales');
  const [entry] = docs('sunatOutbox');
  assert.equal(entry.status, 'DONE');
  assert.match(entry.signedXml, /<ds:DigestValue>/);
  assert.ok(entry.signedXml.includes(`<ds:DigestValue>${sale.sunatHash}</ds:DigestValue>`));
  assert.equal(sale.xmlContent, entry.signedXml);
  assert.equal(sale.isSimulation, false);
  assert.equal(sale.sunatCdrDescription, 'La Boleta numero B001-1, ha sido aceptada');
  assert.match(sale.sunatQrData, /^20100070970\|03\|B001\|1\|0\.90\|5\.90\|/);
  assert.match(sale.cdrContent, /ApplicationResponse/);
  const received = await cloud.sunat.received();
  assert.deepEqual(received.map((r) => r.file), ['20100070970-03-B001-1.zip']);

  await page.getByTestId('go-home').click();
  await page.getByTestId('tile-sales').click();
  await page.getByTestId('sales-list').waitFor();
  await page.getByTestId('sales-table').locator('tr', { hasText: 'B001-000001' }).getByText('Aceptado', { exact: true }).waitFor();
  assert.match(await page.getByTestId('sales-table').locator('tr', { hasText: 'B001-000001' }).textContent(),
    /SUNAT aceptó el comprobante\./);
  await page.screenshot({ path: join(artifacts, 'billing-sales-list.png'), fullPage: true });

  // Without the cloud the next boleta is still signed here; it goes once the cloud is back.
  await cloud.pause();
  await page.getByTestId('go-home').click();
  await page.getByTestId('tile-pos').click();
  await page.getByTestId('sales-screen').waitFor();
  await page.locator('body').click({ position: { x: 5, y: 700 } });
  await scan(page, '7750243000017');
  await page.getByTestId('charge').click();
  await page.getByTestId('checkout-dialog').waitFor();
  await page.keyboard.type('10');
  await page.getByTestId('validate').click();
  await page.getByTestId('receipt-window').waitFor();
  await textIs(page, 'sale-label', 'Boleta B001-000002');
  await page.getByRole('button', { name: 'Nueva venta' }).click();
  const second = () => docs('sales').find((s) => s.correlative === 2);
  await until('la firma sin internet', () => second()?.sunatHash && docs('sunatOutbox').some((e) => e.lastError), page);
  assert.equal(second().sunatStatus, 'PENDIENTE_ENVIO');
  assert.match(second().sunatQrData, /\|03\|B001\|2\|/);
  await page.getByTestId('go-home').click();
  await page.getByTestId('tile-sales').click();
  await page.getByTestId('sales-table').locator('tr', { hasText: 'B001-000002' }).getByRole('button', { name: 'Ver' }).click();
  await page.getByTestId('receipt-paper').getByText('Representación impresa del Comprobante de Pago Electrónico.').waitFor();
  await page.screenshot({ path: join(artifacts, 'billing-offline-receipt.png'), fullPage: true });
  await page.getByTestId('receipt-window').getByRole('button', { name: 'Cerrar', exact: true }).click();
  await cloud.resume();
  await until('la boleta firmada sin internet, aceptada', () => second()?.sunatStatus === 'ACEPTADO', page, { timeout: 150000 });
  assert.equal((await cloud.sunat.received()).length, 2);
});
