import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { pbkdf2Sync, randomBytes } from 'node:crypto';
import { join } from 'node:path';
import {
  approveDevice, artifacts, cloudApi, launchBrowser, newestMail, ownerInCloud, queryStore, startCloud, startTiquel,
} from './helpers.mjs';

let cloud;
let tiquel;
let browser;
let owner;

// The device approved for the demonstration bakery (a cashier asked, the owner approved); the
// owner's cloud account is the administrator's address.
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

async function signIn(page, email, password) {
  await page.getByTestId('login-email').fill(email);
  await page.getByTestId('login-password').fill(password);
  await page.getByTestId('login-submit').click();
}

async function logOut(page) {
  await page.getByTestId('logout').click();
  await page.getByTestId('login-form').waitFor({ timeout: 60000 });
}

test('people sign in and out; five wrong passwords lock the address', async () => {
  const page = await browser.newPage({ viewport: { width: 1366, height: 768 } });
  await page.goto(tiquel.url);
  // The cashier who asked for the device enters on her own once it is approved.
  await approveDevice(page, cloud, owner, 'caja@eltrigal.pe');
  await page.getByTestId('user').waitFor({ timeout: 30000 });
  assert.equal(await page.getByTestId('user').textContent(), 'Lucía Torres · Cajero');
  await logOut(page);

  assert.equal(await page.getByRole('heading', { level: 1 }).textContent(), 'Inicia sesión en tu negocio');
  const body = await page.textContent('body');
  for (const text of ['Correo electrónico', 'Contraseña', '¿Olvidaste tu contraseña?', 'Iniciar Sesión'])
    assert.ok(body.includes(text), text);
  await page.screenshot({ path: join(artifacts, 'login.png') });

  // Capitals and spaces reach the same person; a reload keeps the session.
  await signIn(page, '  Caja@ElTrigal.PE ', 'tiquel2026');
  await page.getByTestId('user').waitFor({ timeout: 30000 });
  await page.reload();
  await page.getByTestId('user').waitFor({ timeout: 30000 });
  await logOut(page);

  // Four wrong passwords say so; the fifth locks the address for five minutes. Each try is
  // counted before the next is typed (the same error text stays on screen between them).
  const failures = () => {
    const rows = queryStore(tiquel.dataDir, "SELECT doc FROM appMeta WHERE k = 'lockout:login:caja@eltrigal.pe'");
    return rows.length ? JSON.parse(JSON.parse(rows[0][0]).value).failures : 0;
  };
  for (let i = 0; i < 4; i += 1) {
    await signIn(page, 'caja@eltrigal.pe', 'no-es-la-clave');
    for (const end = Date.now() + 20000; failures() !== i + 1 && Date.now() < end;) await page.waitForTimeout(100);
    assert.equal(failures(), i + 1);
    await page.getByTestId('login-error').waitFor({ timeout: 60000 });
    assert.equal(await page.getByTestId('login-error').textContent(), 'Contraseña incorrecta. Intente nuevamente.');
    await page.waitForFunction(() => !document.querySelector('[data-testid=login-submit]').disabled);
  }
  await signIn(page, 'caja@eltrigal.pe', 'no-es-la-clave');
  await page.getByText('Demasiados intentos. Espere 5 min antes de volver a intentar.').waitFor({ timeout: 60000 });
  await signIn(page, 'caja@eltrigal.pe', 'tiquel2026');
  await page.getByText('Demasiados intentos. Espere 5 min antes de volver a intentar.').waitFor({ timeout: 60000 });
  await page.screenshot({ path: join(artifacts, 'login-locked.png') });
  const [[doc]] = queryStore(tiquel.dataDir, "SELECT doc FROM appMeta WHERE k = 'lockout:login:caja@eltrigal.pe'");
  const lock = JSON.parse(JSON.parse(doc).value);
  assert.equal(lock.failures, 0);
  assert.ok(lock.lockedUntil > Date.now() + 4 * 60000);
});

test('the administrator signs in through the cloud; the device keeps her new password', async () => {
  const page = await browser.newPage({ viewport: { width: 1366, height: 768 } });
  await page.goto(tiquel.url);
  await page.getByTestId('login-form').waitFor({ timeout: 60000 });
  // The device's hash is the demonstration password; the cloud's is the owner's.
  await signIn(page, 'admin@eltrigal.pe', 'tiquel2026');
  await page.getByText('Correo o contraseña incorrectos.').waitFor({ timeout: 60000 });
  await signIn(page, 'Admin@eltrigal.pe', 'clave-de-la-duena');
  await page.getByTestId('user').waitFor({ timeout: 30000 });
  assert.equal(await page.getByTestId('user').textContent(), 'Rosa Mendoza · Administrador');
  // Her home: every area's tile open to her, in both layouts.
  await page.getByTestId('tile-users').waitFor({ timeout: 60000 });
  for (const id of ['pos', 'users', 'settings', 'reports', 'crm', 'products'])
    assert.ok(await page.getByTestId('tile-' + id).isEnabled(), id);
  assert.ok(!(await page.textContent('main')).includes('Admin requerido'));
  await page.screenshot({ path: join(artifacts, 'home-areas-admin.png'), fullPage: true });
  await page.getByTestId('layout-switch').click();
  await page.getByPlaceholder('Buscar módulo...').waitFor();
  assert.ok(await page.getByTestId('tile-crm').isEnabled());
  await page.screenshot({ path: join(artifacts, 'home-grid-admin.png'), fullPage: true });
  await page.getByTestId('layout-switch').click();
  await page.getByTestId('tile-users').waitFor();
  const [[doc]] = queryStore(tiquel.dataDir, "SELECT doc FROM users WHERE doc LIKE '%admin@eltrigal.pe%'");
  assert.match(JSON.parse(doc).salt, /^600000\$[0-9a-f]{32}$/);
  // The session stands after a restart of the window, beside the same cloud login.
  await page.reload();
  await page.getByTestId('user').waitFor({ timeout: 30000 });
  await logOut(page);
});

test('an address nobody knows, and one the device downloads while nobody is in', async () => {
  // A cashier the owner just created on another device: the cloud knows her, this device not yet.
  // As the program writes it: a salt without a count is 100,000 rounds (the cloud keeps no other).
  const salt = randomBytes(16).toString('hex');
  const hash = pbkdf2Sync('clave-nueva', salt, 100000, 32, 'sha256').toString('hex');
  await cloudApi(cloud).rpc('push_sync_records', {
    p_rows: [{
      tenant_id: 'tenant-demo-001', entity: 'users', id: 'u-nueva',
      data: { id: 'u-nueva', tenantId: 'tenant-demo-001', name: 'Nueva Cajera', email: 'nueva@eltrigal.pe', role: 'CASHIER', passwordHash: hash, salt },
    }],
  }, owner);
  const page = await browser.newPage({ viewport: { width: 1366, height: 768 } });
  await page.goto(tiquel.url);
  await page.getByTestId('login-form').waitFor({ timeout: 60000 });
  await signIn(page, 'nadie@eltrigal.pe', 'lo-que-sea');
  await page.getByText('Correo o contraseña incorrectos.').waitFor({ timeout: 60000 });
  // The device goes on synchronising while nobody is in: once her record is here, she enters.
  // (Before it arrives the form says "Tu cuenta todavía no llega a este equipo...": the login
  // tests of the program check that answer, where the moment of the download is controlled.)
  const deadline = Date.now() + 90000;
  while (queryStore(tiquel.dataDir, "SELECT k FROM users WHERE k = 'u-nueva'").length === 0) {
    assert.ok(Date.now() < deadline, 'la cuenta nueva no llegó al equipo');
    await page.waitForTimeout(1000);
  }
  await signIn(page, 'nueva@eltrigal.pe', 'clave-nueva');
  await page.getByTestId('user').waitFor({ timeout: 30000 });
  assert.equal(await page.getByTestId('user').textContent(), 'Nueva Cajera · Cajero');
  await logOut(page);
});

test('a forgotten password: the mailed link opens the form for a new one', async () => {
  const page = await browser.newPage({ viewport: { width: 1366, height: 768 } });
  await page.goto(tiquel.url);
  await page.getByTestId('login-form').waitFor({ timeout: 60000 });
  await page.getByTestId('login-email').fill('admin@eltrigal.pe');
  await page.getByTestId('login-forgot').click();
  await page.getByText('Se ha enviado un enlace de recuperación a tu correo.').waitFor({ timeout: 60000 });
  const mail = newestMail(cloud);
  assert.match(mail, /To: admin@eltrigal\.pe/);
  const link = /(http:\/\/\S+\/auth\/v1\/verify\S+)/.exec(mail)[1];

  // The window cannot be opened from the mail: the link is pasted into the form.
  await page.getByTestId('login-link').fill(link);
  await page.getByTestId('login-link-use').click();
  await page.getByTestId('password-form').waitFor({ timeout: 60000 });
  assert.equal(await page.getByRole('heading', { level: 1 }).textContent(), 'Nueva Contraseña');
  assert.ok((await page.textContent('body')).includes('Ingresa tu nueva contraseña para Tiquel'));
  await page.screenshot({ path: join(artifacts, 'login-new-password.png') });
  await page.getByTestId('password-new').fill('corta');
  await page.getByTestId('password-save').click();
  await page.getByText('La contraseña debe tener al menos 6 caracteres').waitFor({ timeout: 60000 });
  await page.getByTestId('password-new').fill('clave-nueva-duena');
  await page.getByTestId('password-save').click();
  await page.getByText('Contraseña actualizada. Inicie sesión con su nueva contraseña.').waitFor({ timeout: 60000 });

  // The old password is gone; the new one enters.
  await signIn(page, 'admin@eltrigal.pe', 'clave-de-la-duena');
  await page.getByText('Correo o contraseña incorrectos.').waitFor({ timeout: 60000 });
  await signIn(page, 'admin@eltrigal.pe', 'clave-nueva-duena');
  await page.getByTestId('user').waitFor({ timeout: 30000 });
  await logOut(page);

  // A spent link, opened in this window, comes back with the reason.
  await page.goto(link);
  await page.getByText('El enlace no es válido o ya venció. Pida otro desde la aplicación.').waitFor({ timeout: 60000 });
});
