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
  // The owner's cloud account is the business's administrator's address.
  owner = await ownerInCloud(cloud, tiquel.dataDir, 'tenant-demo-001', 'admin@eltrigal.pe');
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await tiquel?.stop();
  await cloud?.stop();
});

test('a new device asks for access, waits, is approved, and later revoked', async () => {
  const page = await browser.newPage({ viewport: { width: 1366, height: 768 } });
  await page.goto(tiquel.url);
  const screen = page.getByTestId('device-access');
  await screen.waitFor({ timeout: 60000 });
  assert.equal(await screen.getAttribute('data-status'), 'UNREGISTERED');
  assert.equal(await page.getByRole('heading', { level: 1 }).textContent(), 'Iniciar sesión');
  assert.equal(await page.getByTestId('device-label').textContent(), 'Equipo nuevo');
  assert.equal(await page.getByTestId('device-message').textContent(),
    'Entre con el correo y la contraseña de su cuenta del negocio.');
  // The browser's own description names the device until someone changes it.
  assert.equal(await page.getByTestId('device-name').inputValue(), 'Linux - Google Chrome');
  await page.screenshot({ path: join(artifacts, 'device-access-new.png') });

  // Wrong credentials: the cloud's text, nothing filed.
  await page.getByTestId('device-email').fill('caja@eltrigal.pe');
  await page.getByTestId('device-password').fill('otra-clave');
  await page.getByTestId('device-request').click();
  await page.getByText('Correo o contraseña incorrectos.').waitFor({ timeout: 60000 });

  // The cashier asks: the screen waits for an administrator, with the device's code.
  await page.getByTestId('device-password').fill('tiquel2026');
  await page.getByTestId('device-name').fill('Caja 2 mostrador');
  await page.getByTestId('device-request').click();
  await page.getByTestId('device-pending').waitFor({ timeout: 60000 });
  await page.waitForSelector('[data-testid=device-access][data-status=PENDING]', { timeout: 60000 });
  assert.equal(await page.getByRole('heading', { level: 1 }).textContent(), 'Aprobación pendiente');
  assert.match(await page.getByTestId('device-time-left').textContent(), /^1:59:\d\d$/);
  const code = await page.getByTestId('device-fingerprint').textContent();
  assert.match(code, /^TERM-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}$/);
  assert.equal(await page.getByTestId('device-platform').textContent(), 'Aplicacion de escritorio');
  await page.getByTestId('device-copy').click();
  assert.equal(await page.getByTestId('device-copy').textContent(), 'Copiado');
  await page.screenshot({ path: join(artifacts, 'device-access-pending.png') });

  // The owner sees the request, with the same code on the terminal, and approves it.
  const api = cloudApi(cloud);
  const [request] = await api.get('/rest/v1/device_access_requests?status=eq.PENDING&select=id,device_name,email', owner);
  assert.equal(request.device_name, 'Caja 2 mostrador');
  assert.equal(request.email, 'caja@eltrigal.pe');
  const [terminal] = await api.get('/rest/v1/terminals?select=id,fingerprint,status', owner);
  assert.equal(terminal.fingerprint, code);
  assert.equal(terminal.status, 'PENDING');
  await api.rpc('decide_device_access', { p_request_id: request.id, p_approve: true }, owner);

  // "Comprobar autorización" asks at once: the device redeems the approval, and the cashier who
  // asked enters with the credentials of the request.
  await page.getByTestId('device-check').click();
  await screen.waitFor({ state: 'detached', timeout: 60000 });
  await page.getByTestId('user').waitFor({ timeout: 30000 });
  assert.equal(await page.getByTestId('user').textContent(), 'Lucía Torres · Cajero');
  const [approved] = await api.get(`/rest/v1/terminals?id=eq.${terminal.id}&select=status,name`, owner);
  assert.deepEqual(approved, { status: 'APPROVED', name: 'Caja 2 mostrador' });

  // Revoked: the next check (the window shown again) learns it, and the device stops.
  await api.rpc('set_device_status', { p_terminal_id: terminal.id, p_status: 'REVOKED' }, owner);
  await page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
  await page.waitForTimeout(500);
  await page.reload();
  await page.waitForSelector('[data-testid=device-access][data-status=REVOKED]', { timeout: 60000 });
  assert.equal(await page.getByRole('heading', { level: 1 }).textContent(), 'Equipo revocado');
  assert.equal(await page.getByTestId('device-message').textContent(),
    'Un administrador bloqueó este equipo. No puede operar ni acceder a los datos del negocio.');
  assert.equal(await page.getByTestId('device-request-form').count(), 0);
  await page.screenshot({ path: join(artifacts, 'device-access-revoked.png') });
});

test('an administrator enters a device that is not a till, with the code sent by e-mail', async () => {
  // Another machine: the first test's device already holds this machine's identifier.
  const laptop = await startTiquel({ demoData: true, extraArgs: cloud.args, machine: 'a1b2c3d4e5f60718293a4b5c6d7e8f90' });
  try {
    const page = await browser.newPage({ viewport: { width: 1366, height: 768 } });
    await page.goto(laptop.url);
    await page.getByTestId('device-access').waitFor({ timeout: 60000 });
    await page.getByTestId('device-admin-open').click();
    assert.match(await page.textContent('body'),
      /Necesita internet\. Podrá ver y gestionar el negocio, pero no cobrar: este equipo no es una caja\./);
    await page.getByTestId('device-admin-email').fill('admin@eltrigal.pe');
    await page.getByTestId('device-admin-password').fill('clave-de-la-duena');
    await page.getByTestId('device-admin-enter').click();
    await page.getByTestId('device-admin-code-form').waitFor({ timeout: 60000 });
    await page.screenshot({ path: join(artifacts, 'device-access-admin-code.png') });

    // A wrong code counts; the one in the e-mail lets the administrator in.
    await page.getByTestId('device-admin-code').fill('000000');
    await page.getByTestId('device-admin-confirm').click();
    await page.getByText('Código incorrecto o vencido. Le quedan 4 intentos.').waitFor({ timeout: 60000 });
    const mail = newestMail(cloud);
    assert.match(mail, /To: admin@eltrigal\.pe/);
    await page.getByTestId('device-admin-code').fill(mailedCode(mail));
    await page.getByTestId('device-admin-confirm').click();

    // In: the device is managed from here, and it is still no till.
    await page.getByTestId('device-access').waitFor({ state: 'detached', timeout: 30000 });
    await page.getByTestId('user').waitFor({ timeout: 10000 });
    assert.equal(await page.getByTestId('user').textContent(), 'Rosa Mendoza · Administrador');
    const view = await page.evaluate(async () => {
      const { invoke } = await import('/assets/bridge.js');
      return invoke('device.view');
    });
    assert.equal(view.remoteAdmin, true);
    assert.equal(view.canSell, false);

    // At the counter she is told why not, and activates this device as a till herself.
    await page.getByTestId('tile-pos').click();
    await page.getByTestId('device-notice').waitFor({ timeout: 10000 });
    assert.equal(await page.getByTestId('device-notice-action').textContent(), 'Activar este equipo como caja');
    await page.getByTestId('device-notice-action').click();
    await page.waitForFunction(async () => {
      const { invoke } = await import('/assets/bridge.js');
      return (await invoke('device.view')).canSell;
    }, null, { timeout: 60000 });
    await page.getByTestId('device-notice').getByRole('button', { name: 'Cerrar', exact: true }).click();
    await page.getByTestId('tile-pos').click();
    await page.getByTestId('sales-screen').waitFor({ timeout: 60000 });
  } finally {
    await laptop.stop();
  }
});

test('an administrator who types into the request form enters as one instead of asking', async () => {
  const desk = await startTiquel({ demoData: true, extraArgs: cloud.args, machine: '0f1e2d3c4b5a69788796a5b4c3d2e1f0' });
  try {
    const page = await browser.newPage({ viewport: { width: 1366, height: 768 } });
    await page.goto(desk.url);
    // Beside the other browser tests a new device's first check can take long: wait, and keep
    // what the page showed if it never came.
    await page.getByTestId('device-request-form').waitFor({ timeout: 150000 }).catch(async (e) => {
      await page.screenshot({ path: join(artifacts, 'device-access-desk.png') });
      throw e;
    });
    await page.getByTestId('device-email').fill('admin@eltrigal.pe');
    await page.getByTestId('device-password').fill('clave-de-la-duena');
    await page.getByTestId('device-request').click();
    // This device is new to her: the code goes to her mail, and no access request is filed.
    await page.getByTestId('device-admin-code-form').waitFor({ timeout: 60000 });
    const api = cloudApi(cloud);
    const pending = await api.get('/rest/v1/device_access_requests?status=eq.PENDING&select=id', owner);
    assert.deepEqual(pending, []);
  } finally {
    await desk.stop();
  }
});
