import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { artifacts, fillNewBusiness, launchBrowser, queryStore, startCloud, startTiquel, textIs } from './helpers.mjs';

let cloud;
let tiquel;
let browser;

before(async () => {
  cloud = await startCloud();
  tiquel = await startTiquel({ extraArgs: cloud.args });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await tiquel?.stop();
  await cloud?.stop();
});

test('a new business completes its data, prints on 58 mm with its logo and adds a store', async () => {
  const page = await browser.newPage({ viewport: { width: 1366, height: 900 } });
  await page.goto(tiquel.url);
  await fillNewBusiness(page, {
    ownerName: 'Carmen Quispe', email: 'carmen@panaderia.pe', password: 'clave-de-carmen',
    businessName: 'Carmen Quispe', tradeName: 'Negocio de Carmen',
  });
  await page.getByTestId('new-business-create').click();
  await page.getByTestId('user').waitFor({ timeout: 60000 });

  await page.getByTestId('tile-settings').click();
  await page.getByTestId('settings-screen').waitFor();
  await page.getByTestId('settings-incomplete').waitFor();
  // A wrong RUC is refused and nothing is written.
  await page.getByTestId('set-tradeName').fill('Panadería Quispe');
  await page.getByTestId('set-businessName').fill('Panadería Quispe E.I.R.L.');
  await page.getByTestId('set-taxId').fill('20131312956');
  await page.getByTestId('set-address').fill('Jr. Lima 123');
  await page.getByTestId('set-city').fill('Cusco');
  await page.getByTestId('settings-save').click();
  await textIs(page, 'settings-error', 'El RUC no es válido. Revisa sus 11 dígitos.');
  assert.equal(JSON.parse(queryStore(tiquel.dataDir, 'SELECT doc FROM tenants')[0][0]).taxId, '');
  await page.getByTestId('set-taxId').fill('20131312955');
  await page.getByTestId('set-appName').fill('Quispe Caja');
  await page.getByTestId('set-brandColor').selectOption('blue');
  await page.getByTestId('settings-save').click();
  await page.getByTestId('settings-saved').waitFor();
  assert.equal(await page.getByTestId('settings-incomplete').count(), 0);
  await textIs(page, 'active-business', 'Panadería Quispe');
  await textIs(page, 'app-name', 'Quispe Caja');
  assert.equal(await page.evaluate(() => document.documentElement.dataset.brand), 'blue');
  await textIs(page, 'settings-preview', 'Panadería QuispePANADERÍA QUISPE E.I.R.L.R.U.C. N° 20131312955Jr. Lima 123Cusco');

  // The ticket: 58 mm narrows the preview; the logo is fitted and shown.
  await page.getByTestId('section-ticket').click();
  assert.match(await page.getByTestId('settings-preview').getAttribute('class'), /receipt-paper--80mm/);
  await page.getByTestId('set-paper-58mm').check();
  await page.waitForFunction(() => /receipt-paper--58mm/.test(document.querySelector('[data-testid="settings-preview"]')?.className));
  const logo = join(tiquel.dataDir, 'logo.png');
  execFileSync('convert', ['-size', '600x400', 'xc:#4f46e5', logo]);
  await page.getByTestId('set-logo').setInputFiles(logo);
  await page.waitForFunction(() => /^300 × 200 px · [\d.]+ KB$/.test(document.querySelector('[data-testid="set-logo-info"]')?.textContent));
  await page.getByTestId('set-ticketSlogan').fill('El pan de cada día');
  await page.getByTestId('settings-preview').locator('img').waitFor();
  await page.getByTestId('settings-save').click();
  await page.getByTestId('settings-saved').waitFor();
  await page.screenshot({ path: join(artifacts, 'settings-ticket.png'), fullPage: true });
  const [root] = queryStore(tiquel.dataDir, 'SELECT doc FROM tenants').map(([d]) => JSON.parse(d));
  assert.equal(root.paperWidth, '58mm');
  assert.equal(root.ticketSlogan, 'El pan de cada día');
  assert.match(root.logoUrl, /^data:image\/(webp|jpeg);base64,/);

  // The printer of this device is set from here too.
  await page.getByTestId('set-printer').click();
  await page.getByTestId('printer-settings').waitFor();
  await page.getByTestId('printer-settings').getByRole('button', { name: 'Listo' }).click();
  await page.getByTestId('printer-settings').waitFor({ state: 'detached' });

  // Dollars at the till ask her password; a wrong one changes nothing.
  await page.getByTestId('section-currency').click();
  await page.getByTestId('set-dual').check();
  await page.getByTestId('set-buy').fill('3.70');
  await page.getByTestId('set-sell').fill('3.75');
  await page.getByTestId('settings-save').click();
  await page.getByTestId('settings-password').fill('otra-clave');
  await page.getByTestId('settings-password-ok').click();
  await page.getByText('Contraseña incorrecta. Intenta de nuevo.').waitFor();
  await page.getByTestId('settings-password').fill('clave-de-carmen');
  await page.getByTestId('settings-password-ok').click();
  await page.getByTestId('settings-saved').waitFor();
  assert.equal(JSON.parse(queryStore(tiquel.dataDir, 'SELECT doc FROM tenants')[0][0]).enableDualCurrency, true);

  // Her store's registration with the billing service, and its certificate, both behind her password.
  await page.getByTestId('section-billing').click();
  await page.getByTestId('billing-unregistered').waitFor();
  for (const [field, value] of [['ruc', '20131312955'], ['legal_name', 'Panadería Quispe E.I.R.L.'], ['trade_name', 'Panadería Quispe'],
    ['address_line', 'Jr. Lima 123'], ['ubigeo', '080101'], ['department', 'CUSCO'], ['province', 'CUSCO'], ['district', 'CUSCO'],
    ['sol_user', 'MODDATOS'], ['sol_password', 'moddatos']]) {
    await page.getByTestId('billing-' + field).fill(value);
  }
  await page.getByTestId('billing-environment').selectOption('SIMULACION');
  await page.getByTestId('billing-save').click();
  await page.getByTestId('billing-password').fill('otra-clave');
  await page.getByTestId('billing-password-ok').click();
  await page.getByText('Contraseña incorrecta. Intenta de nuevo.').waitFor();
  await page.getByTestId('billing-password').fill('clave-de-carmen');
  await page.getByTestId('billing-password-ok').click();
  await textIs(page, 'billing-message', 'Datos de facturacion guardados');
  assert.equal(await page.getByTestId('billing-sol_password').inputValue(), '');
  await textIs(page, 'billing-sol-state', 'Usuario y clave SOL guardados en el servicio (escríbalos solo para cambiarlos).');
  const kept = JSON.parse(readFileSync(join(tiquel.dataDir, 'settings.json'), 'utf8'));
  assert.equal(JSON.parse(kept['kadeno.sunatEnvironment.v1'])[root.id], 'SIMULACION');
  assert.ok(!JSON.stringify(kept).includes('moddatos'));

  const certDir = join(tiquel.dataDir, 'certificado');
  execFileSync('sh', ['-c', `mkdir -p ${certDir} && cd ${certDir} && openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -out c.pem `
    + `-days 30 -subj "/CN=PANADERIA QUISPE/serialNumber=RUC20131312955" 2>/dev/null && `
    + 'openssl pkcs12 -export -inkey k.pem -in c.pem -passout pass:pfx-clave -out negocio.p12']);
  await page.getByTestId('billing-certificate-file').setInputFiles(join(certDir, 'negocio.p12'));
  await page.getByTestId('billing-certificate-password').fill('pfx-clave');
  await page.getByTestId('billing-certificate-save').click();
  await page.getByTestId('billing-password').fill('clave-de-carmen');
  await page.getByTestId('billing-password-ok').click();
  await textIs(page, 'billing-message', 'Certificado guardado');
  await page.waitForFunction(() => /^Certificado vigente hasta el \d{2}\/\d{2}\/\d{4} \(29 días\): renuévelo antes de que venza$/
    .test(document.querySelector('[data-testid="billing-certificate"]')?.textContent.trim()));
  // Production from simulation only once she confirms it.
  await page.getByTestId('billing-environment').selectOption('PRODUCCION');
  await page.getByTestId('billing-confirm-production').waitFor();
  await page.getByTestId('billing-save').click();
  await textIs(page, 'billing-error', 'Marque la confirmación del paso a Producción.');
  await page.screenshot({ path: join(artifacts, 'settings-billing.png'), fullPage: true });

  // IGV: crossing periods are refused with the rule's words.
  await page.getByTestId('section-igv').click();
  await page.getByTestId('igv-add').click();
  await page.getByTestId('igv-from-0').fill('2026-01-01');
  await page.getByTestId('igv-add').click();
  await page.getByTestId('igv-from-1').fill('2026-01-01');
  await page.getByTestId('igv-rate-1').fill('10.5');
  await textIs(page, 'igv-problem', 'Los periodos que empiezan el 2026-01-01 y el 2026-01-01 se cruzan');
  await page.getByTestId('settings-save').click();
  await textIs(page, 'settings-error', 'Los periodos que empiezan el 2026-01-01 y el 2026-01-01 se cruzan');

  // A second store: a branch that carries the business's ticket.
  await page.getByTestId('go-home').click();
  await page.getByTestId('tile-add-store').click();
  await page.getByTestId('store-name').fill('Sucursal San Blas');
  await page.getByTestId('store-address').fill('Cuesta San Blas 5');
  await page.getByTestId('store-add').click();
  await page.getByTestId('stores-screen').waitFor();
  await page.getByTestId('stores-table').getByText('Sucursal San Blas').waitFor();
  await page.screenshot({ path: join(artifacts, 'settings-stores.png'), fullPage: true });
  const stores = queryStore(tiquel.dataDir, 'SELECT doc FROM tenants').map(([d]) => JSON.parse(d));
  assert.equal(stores.length, 2);
  const branch = stores.find((s) => s.isBranch);
  assert.equal(branch.parentTenantId, root.id);
  assert.equal(branch.paperWidth, '58mm');
  assert.equal(branch.logoUrl, root.logoUrl);
  assert.equal(branch.taxId, '20131312955');
  assert.equal(branch.city, 'Lima');

  // She works in the new store: the header says so, also after a reload; the header's chooser
  // takes her back.
  await page.getByTestId('store-use-Sucursal San Blas').click();
  await textIs(page, 'active-business', 'Panadería Quispe · Sucursal San Blas');
  await page.reload();
  await textIs(page, 'active-business', 'Panadería Quispe · Sucursal San Blas');
  await page.getByTestId('store-chooser').selectOption({ label: 'Panadería Quispe' });
  await textIs(page, 'active-business', 'Panadería Quispe');
  await page.screenshot({ path: join(artifacts, 'settings-store-chooser.png') });

  // Her first customer, found again by a piece of the name without its accent.
  await page.getByTestId('tile-crm').click();
  await page.getByTestId('customers-screen').waitFor();
  await page.getByTestId('customers-empty').waitFor();
  await page.getByTestId('customer-new').click();
  await page.getByTestId('customer-name').fill('María Ñahui');
  await page.getByTestId('customer-document').fill('1234567');
  await page.getByTestId('customer-save').click();
  await textIs(page, 'customer-error', 'El DNI tiene 8 dígitos.');
  await page.getByTestId('customer-document').fill('12345678');
  await page.getByTestId('customer-phone').fill('987654321');
  await page.getByTestId('customer-limit').fill('150');
  await page.getByTestId('customer-save').click();
  await textIs(page, 'customers-message', 'Cliente registrado: MARÍA ÑAHUI');
  await page.getByTestId('customers-search').fill('nahu');
  await textIs(page, 'customers-total', '1 cliente');
  await page.getByTestId('customer-detail').waitFor();
  await textIs(page, 'customer-balance', 'S/ 0.00');
  await page.screenshot({ path: join(artifacts, 'customers.png'), fullPage: true });
  const [download] = await Promise.all([page.waitForEvent('download'), page.getByTestId('customers-export').click()]);
  assert.match(download.suggestedFilename(), /^Clientes_\d{4}-\d{2}-\d{2}\.xlsx$/);
  const saved = join(tiquel.dataDir, download.suggestedFilename());
  await download.saveAs(saved);
  const book = JSON.parse(execFileSync('/usr/bin/python3', [new URL('../tools/xlsx_read.py', import.meta.url).pathname, saved]).toString());
  assert.equal(book.sheets[0].cells.A8.value, 'MARÍA ÑAHUI');
  assert.equal(book.sheets[0].cells.E8.value, 150);
});
