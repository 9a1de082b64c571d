import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { artifacts, cloudApi, fillNewBusiness, launchBrowser, queryStore, startCloud, startTiquel } from './helpers.mjs';

let cloud;
let tiquel;
let browser;

// A new machine, an empty cloud: nothing but the owner.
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

test('an owner creates her business and this device becomes its first till', async () => {
  const page = await browser.newPage({ viewport: { width: 1366, height: 768 } });
  await page.goto(tiquel.url);
  await fillNewBusiness(page, {
    ownerName: 'Carmen Quispe', email: 'carmen@panaderia.pe', password: 'clave-de-carmen',
    businessName: 'Panadería Quispe E.I.R.L.', tradeName: 'Panadería Quispe', taxId: '2012345678',
    address: 'Jr. Lima 123, Cusco',
  });
  await page.getByTestId('new-paperWidth').selectOption('58mm');
  await page.screenshot({ path: join(artifacts, 'new-business.png'), fullPage: true });
  // A RUC one digit short is refused; nothing is created.
  await page.getByTestId('new-business-create').click();
  await page.getByText('El RUC tiene 11 números.').waitFor({ timeout: 60000 });
  await page.getByTestId('new-taxId').fill('20131312955');
  await page.getByTestId('new-business-create').click();

  await page.getByTestId('user').waitFor({ timeout: 60000 });
  assert.equal(await page.getByTestId('user').textContent(), 'Carmen Quispe · Administrador');
  assert.equal(await page.getByTestId('active-business').textContent(), 'Panadería Quispe');
  await page.screenshot({ path: join(artifacts, 'new-business-home.png'), fullPage: true });
  const device = await page.evaluate(async () => (await import('/assets/bridge.js')).invoke('device.view'));
  assert.equal(device.status, 'APPROVED');
  assert.equal(device.canSell, true);
  const [[doc]] = queryStore(tiquel.dataDir, "SELECT doc FROM tenants");
  assert.equal(JSON.parse(doc).businessName, 'PANADERÍA QUISPE E.I.R.L.');

  // Her account is the cloud's: she signs in with it again after logging out.
  await page.getByTestId('logout').click();
  await page.getByTestId('login-email').fill('carmen@panaderia.pe');
  await page.getByTestId('login-password').fill('clave-de-carmen');
  await page.getByTestId('login-submit').click();
  await page.getByTestId('user').waitFor({ timeout: 30000 });
  const session = await cloudApi(cloud).signIn('carmen@panaderia.pe', 'clave-de-carmen');
  const terminals = await cloudApi(cloud).get('/rest/v1/terminals?select=status', session);
  assert.deepEqual(terminals, [{ status: 'APPROVED' }]);
});
