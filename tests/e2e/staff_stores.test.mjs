import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes, randomUUID } from 'node:crypto';
import { join } from 'node:path';
import {
  artifacts, cloudApi, launchBrowser, mailedCode, newestMail, putRecord, queryStore, signInWithForm, startDemoWithCloud,
  startTiquel, textIs,
} from './helpers.mjs';

let cloud;
let tiquel;
let browser;

// The demonstration with its cloud, as `make run` starts it; then its main bakery gets a
// branch (registered in the cloud, held on the till) with a cashier working there.
before(async () => {
  let first;
  ({ cloud, tiquel: first } = await startDemoWithCloud());
  browser = await launchBrowser();
  const page = await browser.newPage();
  await page.goto(first.url);
  await page.getByTestId('login-form').waitFor({ timeout: 150000 });
  await page.close();
  // The demonstration's business reaches the cloud a moment after the login form shows.
  const api = cloudApi(cloud);
  const branch = {
    p_tenant_id: 'tenant-demo-001-norte', p_business_name: 'PANIFICADORA EL TRIGAL S.A.C.',
    p_trade_name: 'El Trigal Norte', p_parent_tenant_id: 'tenant-demo-001',
  };
  let token;
  for (let tries = 0; ; tries += 1) {
    try {
      token = await api.signIn('admin@eltrigal.pe', 'tiquel2026');
      break;
    } catch (e) {
      if (tries > 120) throw e;
      await new Promise((resolve) => setTimeout(resolve, 1000));
    }
  }
  // A branch is registered from the owner's office PC, trusted with the code the cloud mails her.
  const desk = { token, deviceId: randomUUID(), secret: randomBytes(32).toString('base64url') };
  await api.rpc('begin_admin_device_trust', {}, desk);
  await api.rpc('confirm_admin_device_trust',
    { p_email: 'admin@eltrigal.pe', p_code: mailedCode(newestMail(cloud, 'admin@eltrigal.pe')) }, desk);
  await api.rpc('register_store', branch, desk);
  await first.stop({ keepData: true });
  putRecord(first.dataDir, 'tenants', {
    id: 'tenant-demo-001-norte', parentTenantId: 'tenant-demo-001', tradeName: 'El Trigal Norte',
    businessName: 'PANIFICADORA EL TRIGAL S.A.C.', businessType: 'PANADERIA', createdAt: '2026-06-01T12:00:00.000Z',
  });
  putRecord(first.dataDir, 'users', {
    id: 'user-norte-1', tenantId: 'tenant-demo-001-norte', name: 'Pedro Quispe', email: 'pedro@eltrigal.pe',
    role: 'CASHIER', createdAt: '2026-06-01T12:00:00.000Z',
  });
  tiquel = await startTiquel({ dataDir: first.dataDir, extraArgs: cloud.args });
});

after(async () => {
  await browser?.close();
  await tiquel?.stop();
  await cloud?.stop();
});

test('the owner chooses the branch on the staff screen and an area manager of both stores is invited', async () => {
  const page = await browser.newPage({ viewport: { width: 1366, height: 768 } });
  await page.goto(tiquel.url);
  await signInWithForm(page, 'admin@eltrigal.pe');
  await page.getByTestId('tile-users').click({ timeout: 60000 });
  await page.getByTestId('staff-store').waitFor();
  assert.deepEqual(await page.getByTestId('staff-store').locator('option').allTextContents(),
    ['Panadería El Trigal', 'El Trigal Norte']);
  await page.getByTestId('staff-store').selectOption('tenant-demo-001-norte');
  await page.getByTestId('staff-table').getByText('Pedro Quispe').waitFor();
  assert.equal(await page.getByTestId('staff-table').getByText('Lucía Torres').count(), 0);

  // A new area manager, created in the branch, covering both stores.
  await page.getByTestId('staff-new').click();
  await page.getByTestId('staff-name').fill('Marta Salas');
  await page.getByTestId('staff-email').fill(' Marta@ElTrigal.pe ');
  await page.getByTestId('staff-role').selectOption('AREA_MANAGER');
  await page.getByTestId('staff-stores').getByRole('button', { name: 'Panadería El Trigal' }).click();
  await page.getByTestId('staff-stores').getByRole('button', { name: 'El Trigal Norte' }).click();
  await page.screenshot({ path: join(artifacts, 'staff-area-manager.png') });
  await page.getByTestId('staff-save').click();
  // The store goes up to the cloud, which mails her the link to choose her password.
  await page.getByTestId('staff-notice').waitFor({ timeout: 60000 });
  assert.equal(await page.getByTestId('staff-notice').textContent(),
    'Cajero/Usuario "Marta Salas" agregado correctamente. Se envió una invitación a marta@eltrigal.pe. '
    + 'Quedará vinculado a este negocio cuando la acepte al entrar.');
  await page.getByTestId('staff-table').getByText('Marta Salas').waitFor();
  await textIs(page, 'staff-send-access', 'Enviar acceso');
  await page.screenshot({ path: join(artifacts, 'staff-branch.png') });
  const mail = newestMail(cloud, 'marta@eltrigal.pe');
  assert.match(mail, /admin@eltrigal\.pe le dio acceso a El Trigal Norte en Tiquel como Jefe zonal\./);
  assert.match(mail, /verify\?type=invite&token=/);

  const [[doc]] = queryStore(tiquel.dataDir, "SELECT doc FROM users WHERE c_email = 'marta@eltrigal.pe'");
  const marta = JSON.parse(doc);
  assert.equal(marta.tenantId, 'tenant-demo-001-norte');
  assert.deepEqual(marta.storeIds, ['tenant-demo-001', 'tenant-demo-001-norte']);

  // Marta at the till: the mailed link opened in a browser spends nothing and says where it goes.
  const link = /(http:\/\/\S+\/auth\/v1\/verify\S+)/.exec(mail)[1];
  const elsewhere = await browser.newPage();
  await elsewhere.goto(link);
  await elsewhere.getByText('Este enlace se usa dentro de Tiquel', { exact: false }).waitFor();
  await elsewhere.close();
  await page.getByTestId('logout').click();
  await page.getByTestId('login-has-link').click({ timeout: 60000 });
  await page.getByTestId('login-link').fill(link);
  await page.getByTestId('login-link-use').click();
  await page.getByTestId('password-form').waitFor({ timeout: 60000 });
  await page.getByTestId('password-new').fill('clave-de-marta');
  await page.getByTestId('password-save').click();
  await page.getByText('Contraseña actualizada. Inicie sesión con su nueva contraseña.').waitFor({ timeout: 60000 });
  await signInWithForm(page, 'marta@eltrigal.pe', 'clave-de-marta');
  await page.getByTestId('invitation').waitFor({ timeout: 60000 });
  assert.equal(await page.getByTestId('invitation').locator('span').first().textContent(),
    'admin@eltrigal.pe le invitó a El Trigal Norte como Jefe zonal.');
  await page.screenshot({ path: join(artifacts, 'staff-invitation.png') });
  await page.getByTestId('invitation-accept').click();
  await textIs(page, 'invitation-done', 'Invitación aceptada: ya forma parte del negocio.');
  assert.equal(await page.getByTestId('invitation').count(), 0);
  await page.close();
});
