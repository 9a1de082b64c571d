import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { artifacts, launchBrowser, queryStore, signInWithForm, smallTargets, startDemoWithCloud, textIs, voidCodeOf } from './helpers.mjs';

let cloud;
let tiquel;
let browser;

// The demonstration business with its cloud, as `make run` starts it: the administrator
// signs in through the cloud, the cashier at the till.
before(async () => {
  ({ cloud, tiquel } = await startDemoWithCloud());
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await tiquel?.stop();
  await cloud?.stop();
});


async function openDrawerDialog(page) {
  // The home shows the drawer closed once it has read it again (after a close made elsewhere).
  await page.waitForFunction(() => /Abrir Turno de Caja/.test(document.querySelector('[data-testid="tile-shift"]')?.textContent ?? ''),
    null, { timeout: 30000 });
  await page.getByTestId('tile-shift').click({ timeout: 30000 });
  await page.getByTestId('open-shift-dialog').waitFor();
}

// Another person at the till: the one there leaves, the other signs in.
async function switchUser(page, email) {
  await page.getByTestId('logout').click();
  await signInWithForm(page, email);
  await page.getByTestId('tile-shift').waitFor({ timeout: 60000 });
}

test('a cashier asks to open with another float, the administrator approves it from the bell, and the till opens with it', async () => {
  const page = await browser.newPage({ viewport: { width: 1366, height: 768 } });
  await page.goto(tiquel.url);
  // The demonstration's cloud is prepared first (its accounts' passwords are hashed): on a
  // loaded machine that takes a while.
  await page.getByTestId('login-form').waitFor({ timeout: 150000 }).catch(async (e) => {
    await page.screenshot({ path: join(artifacts, 'approvals-start.png') });
    throw e;
  });
  await signInWithForm(page, 'caja@eltrigal.pe');
  // Yesterday's drawer: opened and closed with S/ 100.
  await openDrawerDialog(page);
  await page.getByTestId('count-b100').fill('1');
  await page.getByTestId('confirm-opening').click();
  await page.getByTestId('open-shift-dialog').waitFor({ state: 'detached' });
  await page.waitForFunction(() => /Arqueo/.test(document.querySelector('[data-testid="tile-shift"]')?.textContent ?? ''));
  // With the drawer open the tile leads to the audit, where the close is made.
  await page.getByTestId('tile-shift').click();
  await page.getByTestId('shift-audit').waitFor();
  await page.getByTestId('audit-close').click();
  await page.getByTestId('close-shift-dialog').waitFor();
  await page.getByTestId('count-b100').fill('1');
  await page.getByTestId('confirm-close').click();
  await page.getByTestId('shift-closed').waitFor();
  await page.getByRole('button', { name: 'Listo' }).click();

  // Today the owner left S/ 50 more: the opening asks for consent and sends a request.
  await openDrawerDialog(page);
  await page.getByTestId('count-b100').fill('1');
  await page.getByTestId('count-b50').fill('1');
  await page.getByTestId('opening-mismatch').waitFor();
  await page.getByTestId('consent-request').waitFor();
  await page.getByTestId('opening-reason').selectOption('INGRESO_DUENO');
  await page.getByTestId('opening-notes').fill('Trajo sencillo');
  await textIs(page, 'confirm-opening', 'Enviar solicitud');
  await page.getByTestId('confirm-opening').click();
  await page.getByTestId('consent-sent').waitFor();
  assert.deepEqual(await smallTargets(page, '[data-testid="open-shift-dialog"]'), []);
  await page.screenshot({ path: join(artifacts, 'approvals-request-sent.png') });
  await page.getByRole('button', { name: 'Cancelar' }).click();

  // The cashier's bell follows the request.
  await textIs(page, 'bell-badge', '1');
  await page.getByTestId('bell').click();
  await textIs(page, 'bell-state', 'Pendiente');
  await page.getByTestId('bell').click();

  // The administrator approves it from the bell, and reads the code on the staff screen.
  await switchUser(page, 'admin@eltrigal.pe');
  await textIs(page, 'bell-badge', '1');
  await page.getByTestId('bell').click();
  await page.getByTestId('bell-panel').getByText('Abrir turno con S/ 150.00 (diferencia S/ 50.00)').waitFor();
  await page.screenshot({ path: join(artifacts, 'approvals-bell.png') });
  await page.getByTestId('bell-approve').click();
  await page.getByTestId('bell-panel').getByText('No hay notificaciones.').waitFor();
  await page.getByTestId('bell').click();

  await page.getByTestId('tile-users').click();
  await page.getByTestId('code-panel').waitFor();
  await textIs(page, 'void-code-text', 'Aun no hay codigo. Generelo y entreguelo al cajero.');
  await page.getByTestId('generate-code').click();
  await page.getByTestId('void-code').waitFor();
  const [[tenantDoc]] = queryStore(tiquel.dataDir, "SELECT doc FROM tenants WHERE k = 'tenant-demo-001'");
  const seed = JSON.parse(tenantDoc).voidCodeSecret;
  assert.match(seed, /^[0-9a-f]{40}$/);
  // The panel reads its code every second: it shows the one computed apart.
  await page.waitForFunction((code) => document.querySelector('[data-testid="void-code"]')?.textContent === code,
    voidCodeOf(seed), { timeout: 5000 });
  await page.getByTestId('policy-CHANGE_PAYMENT-APPROVAL').click();
  await page.waitForFunction(() => document.querySelector('[data-testid="policy-CHANGE_PAYMENT-APPROVAL"]')
    ?.getAttribute('aria-pressed') === 'true');
  await page.screenshot({ path: join(artifacts, 'approvals-staff-panels.png') });

  // Back at the till, the cashier opens with the approval.
  await switchUser(page, 'caja@eltrigal.pe');
  await openDrawerDialog(page);
  await page.getByTestId('count-b100').fill('1');
  await page.getByTestId('count-b50').fill('1');
  await page.getByTestId('consent-approved').waitFor();
  await page.getByTestId('opening-reason').selectOption('INGRESO_DUENO');
  await page.getByTestId('opening-notes').fill('Trajo sencillo');
  await page.getByTestId('confirm-opening').click();
  await page.getByTestId('open-shift-dialog').waitFor({ state: 'detached' });

  const requests = queryStore(tiquel.dataDir, 'SELECT doc FROM approvalRequests').map((r) => JSON.parse(r[0]));
  assert.equal(requests.length, 1);
  assert.equal(requests[0].status, 'APPLIED');
  assert.equal(requests[0].decidedByName, 'Rosa Mendoza');
  const open = queryStore(tiquel.dataDir, 'SELECT doc FROM cashShifts').map((r) => JSON.parse(r[0]))
    .find((s) => s.status === 'OPEN');
  assert.equal(open.initialCash, 150);
  assert.equal(open.openingAuthorizedBy, 'Rosa Mendoza');
  const [[branchDoc]] = queryStore(tiquel.dataDir, "SELECT doc FROM tenants WHERE k = 'tenant-demo-001'");
  assert.equal(JSON.parse(branchDoc).cashierPermissions.CHANGE_PAYMENT, 'APPROVAL');
  await page.close();
});
