import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import {
  artifacts, cloudApi, launchBrowser, mailedCode, newestMail, ownerInCloud, startCloud, startTiquel,
} from './helpers.mjs';

let cloud;
let tiquel;
let browser;
let owner;

before(async () => {
  cloud = await startCloud();
  tiquel = await startTiquel({ demoData: true, extraArgs: cloud.args });
  owner = await ownerInCloud(cloud, tiquel.dataDir, 'tenant-demo-001', 'admin@eltrigal.pe');
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await tiquel?.stop();
  await cloud?.stop();
});

// A cashier on the waiters' tablet tells the administrator from the counter: the notice is an
// access request in her name, so it goes out only with her password.
test('a cashier on a waiter device sends the notice with her password', async () => {
  const page = await browser.newPage({ viewport: { width: 1366, height: 768 } });
  await page.goto(tiquel.url);
  // The administrator makes this device the waiters' tablet (entering with the mailed code).
  await page.getByTestId('device-access').waitFor({ timeout: 60000 });
  await page.getByTestId('device-admin-open').click();
  await page.getByTestId('device-admin-email').fill('admin@eltrigal.pe');
  await page.getByTestId('device-admin-password').fill('clave-de-la-duena');
  await page.getByTestId('device-admin-enter').click();
  await page.getByTestId('device-admin-code-form').waitFor({ timeout: 60000 });
  await page.getByTestId('device-admin-code').fill(mailedCode(newestMail(cloud, 'admin@eltrigal.pe')));
  await page.getByTestId('device-admin-confirm').click();
  await page.getByTestId('user').waitFor({ timeout: 30000 });
  const waiter = await page.evaluate(async () => {
    const { invoke } = await import('/assets/bridge.js');
    await invoke('device.selfApprove', { waiter: true });
    for (;;) {
      const view = await invoke('device.view');
      if (!view.busy) return view;
      await new Promise((r) => setTimeout(r, 200));
    }
  });
  assert.equal(waiter.error, null);
  await page.getByTestId('logout').click();

  // The cashier signs in there and tries to sell.
  await page.getByTestId('login-form').waitFor({ timeout: 60000 });
  await page.getByTestId('login-email').fill('caja@eltrigal.pe');
  await page.getByTestId('login-password').fill('tiquel2026');
  await page.getByTestId('login-submit').click();
  await page.getByTestId('user').waitFor({ timeout: 30000 });
  await page.getByTestId('tile-pos').click();
  const notice = page.getByTestId('device-notice');
  await notice.waitFor({ timeout: 10000 });
  assert.match(await notice.innerText(), /Este es un equipo de mesero/);
  assert.equal(await page.getByTestId('device-notice-action').textContent(), 'Enviar aviso al administrador');

  // Without her password, or with a wrong one, nothing goes out.
  await page.getByTestId('device-notice-action').click();
  await notice.getByText('Escriba su contraseña para enviar el aviso.').waitFor({ timeout: 10000 });
  await page.getByTestId('device-notice-password').fill('no-es-la-clave');
  await page.getByTestId('device-notice-action').click();
  await notice.getByText('Correo o contraseña incorrectos.').waitFor({ timeout: 60000 });
  const api = cloudApi(cloud);
  assert.deepEqual(await api.get('/rest/v1/device_access_requests?status=eq.PENDING&select=id', owner), []);

  await page.getByTestId('device-notice-password').fill('tiquel2026');
  await page.screenshot({ path: join(artifacts, 'device-notice-password.png') });
  await page.getByTestId('device-notice-action').click();
  await page.getByTestId('device-notice-done').waitFor({ timeout: 60000 });
  assert.equal(await page.getByTestId('device-notice-done').textContent(),
    'Aviso enviado. El administrador lo verá en Terminales y Cajas.');
  const pending = await api.get(
    '/rest/v1/device_access_requests?status=eq.PENDING&select=email,credentials_checked', owner);
  assert.deepEqual(pending, [{ email: 'caja@eltrigal.pe', credentials_checked: true }]);
  await page.close();
});
