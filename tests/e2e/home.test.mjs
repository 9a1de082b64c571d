import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { artifacts, launchBrowser, startSignedIn, waitShown, writeStore } from './helpers.mjs';

let tiquel;
let browser;

before(async () => {
  // One customer of the store owes since January, from before the credit ledger.
  tiquel = await startSignedIn('caja@eltrigal.pe', {
    prepare: (dataDir) => writeStore(dataDir, `UPDATE customers SET doc = json_set(doc,
      '$.creditOpeningBalance', 80, '$.creditOpeningAt', '2026-01-05T15:00:00.000Z')
      WHERE k = (SELECT c.k FROM customers c, users u WHERE u.c_email = 'caja@eltrigal.pe'
                 AND json_extract(c.doc, '$.tenantId') = json_extract(u.doc, '$.tenantId') LIMIT 1)`),
  });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await tiquel?.stop();
});

test('a cashier sees the areas with only the tiles a cashier may open', async () => {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  await page.goto(tiquel.url);
  await page.getByTestId('tile-pos').waitFor({ timeout: 60000 });
  assert.equal(await page.getByTestId('user').textContent(), 'Lucía Torres · Cajero');
  assert.equal(await page.getByRole('heading', { level: 1 }).textContent(), 'Centro de administración');
  for (const id of ['pos', 'sales', 'shift', 'cash-move', 'crm', 'fiados', 'products', 'waste']) {
    assert.ok(await page.getByTestId('tile-' + id).isEnabled(), id);
  }
  for (const id of ['users', 'settings', 'reports']) {
    assert.ok(await page.getByTestId('tile-' + id).isDisabled(), id);
  }
  // The overdue customer shows on the fiados tile; nothing waits on the others.
  assert.equal(await page.getByTestId('badge-fiados').textContent(), '1');
  assert.equal(await page.locator('.tile__badge').count(), 1);
  // A bakery has no dining room: its tile is not shown at all.
  assert.equal(await page.getByTestId('tile-salon').count(), 0);
  assert.match(await page.getByTestId('tile-users').textContent(), /Admin requerido/);
  await page.screenshot({ path: join(artifacts, 'home-areas-cashier.png'), fullPage: true });

  // CRM is a cashier-level tile, but the module rule keeps a cashier out.
  await page.getByTestId('tile-crm').click();
  await page.getByTestId('restricted').waitFor();
  assert.equal(await page.getByRole('heading', { level: 1 }).textContent(), 'Módulo Restringido');
  assert.match(await page.getByTestId('restricted').textContent(), /Solicita acceso a tu administrador en Personal & Cajeros/);
  await page.screenshot({ path: join(artifacts, 'restricted.png') });
  await page.getByRole('button', { name: 'Volver al Punto de Venta' }).click();
  await page.getByTestId('sales-screen').waitFor();
  // The window's back action returns to the previous screen.
  await page.goBack();
  await page.getByTestId('restricted').waitFor();
  // The session is still this user's.
  assert.equal(await page.evaluate(async () => (await import('/assets/bridge.js')).invoke('shell.sessionCheck')), 'ACTIVE');
});

test('a screen guard can keep the user where they are', async () => {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  await page.goto(tiquel.url);
  await page.getByTestId('tile-sales').waitFor({ timeout: 60000 });
  await page.evaluate(async () => {
    const { registerNavigationGuard } = await import('/assets/navigation.js');
    window.__releaseGuard = registerNavigationGuard(() => true);
  });
  await page.getByTestId('tile-sales').click();
  await page.waitForTimeout(300);
  assert.equal(await page.getByTestId('sales-list').count(), 0);
  await page.evaluate(() => window.__releaseGuard());
  await page.getByTestId('tile-sales').click();
  await page.getByTestId('sales-list').waitFor();
  assert.equal(await page.getByRole('heading', { level: 1 }).textContent(), 'Ventas & Facturacion');
  // A reload comes back to the open view; after going home, to the home.
  await page.reload();
  await waitShown(page, 'sales-list', { name: 'reloaded-module' });
  assert.equal(await page.getByRole('heading', { level: 1 }).textContent(), 'Ventas & Facturacion');
  await page.getByTestId('go-home').click();
  await page.getByTestId('tile-sales').waitFor();
  await page.waitForTimeout(300);
  await page.reload();
  await waitShown(page, 'tile-sales', { name: 'reloaded-home' });
  assert.equal(await page.getByTestId('sales-list').count(), 0);
});

test('the classic grid filters tiles and says when nothing matches', async () => {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  await page.goto(tiquel.url);
  await page.getByTestId('layout-switch').click();
  const search = page.getByPlaceholder('Buscar módulo...');
  await search.waitFor({ timeout: 60000 });
  assert.ok(await page.getByTestId('tile-cash_movement').isEnabled());
  assert.ok(await page.getByTestId('tile-crm').isDisabled());
  assert.equal(await page.getByTestId('tile-crm').getAttribute('title'),
    'Módulo no autorizado para este cajero. El administrador puede habilitarlo en Personal & Cajeros.');
  await page.screenshot({ path: join(artifacts, 'home-grid-cashier.png'), fullPage: true });
  // The program filters: wait for its answer before reading the tiles.
  await search.fill('inVENT');
  await page.waitForFunction(() => document.querySelectorAll('.tile__name').length === 2);
  assert.deepEqual(await page.locator('.tile__name').allTextContents(), ['Inventario', 'Inventario Físico']);
  await search.fill('zzz');
  await page.locator('.empty').waitFor();
  assert.equal(await page.locator('.empty').textContent(), 'No se encontraron módulos o aplicaciones con el término "zzz"');
  // The choice of layout is kept.
  await page.reload();
  await page.getByPlaceholder('Buscar módulo...').waitFor({ timeout: 60000 });
  await page.getByTestId('layout-switch').click();
  await page.getByTestId('tile-shift').waitFor();
});
