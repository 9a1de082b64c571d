import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { artifacts, cloudApi, launchBrowser, startSignedInWithCloud } from './helpers.mjs';

let running;
let tiquel;
let browser;

before(async () => {
  browser = await launchBrowser();
  running = await startSignedInWithCloud('caja@eltrigal.pe', browser);
  tiquel = running.tiquel;
});

after(async () => {
  await browser?.close();
  await running?.stop();
});

test('the header tells how synchronisation is going and follows the network', async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  await page.goto(tiquel.url);
  const indicator = page.getByTestId('sync-status');
  await indicator.waitFor({ timeout: 60000 });

  // An approved till of a business the cloud holds: its store goes up and the header says
  // everything is in step.
  await page.waitForSelector('[data-testid=sync-status][data-state=synced]', { timeout: 30000 });
  assert.equal((await indicator.textContent()).trim(), 'Sincronizado');
  assert.equal(await indicator.getAttribute('title'),
    'Todas las transacciones y stock estan sincronizados con el servidor central.');
  await page.screenshot({ path: join(artifacts, 'sync-status-synced.png') });

  // The platform's network events (an offline browser context would cut the served UI's own
  // bridge too, so the events are raised as the platform raises them).
  await page.evaluate(() => window.dispatchEvent(new Event('offline')));
  await page.waitForSelector('[data-testid=sync-status][data-state=offline]', { timeout: 10000 });
  assert.equal((await indicator.textContent()).trim(), 'Guardado Local (Offline)');
  assert.equal(await indicator.getAttribute('title'),
    'Modo sin conexion activa al Hub Central. Los datos se guardan de forma segura localmente.');
  assert.ok(await indicator.isDisabled());
  await page.screenshot({ path: join(artifacts, 'sync-status-offline.png') });

  // Back online: a round runs at once.
  await page.evaluate(() => window.dispatchEvent(new Event('online')));
  await page.waitForSelector('[data-testid=sync-status][data-state=synced]', { timeout: 15000 });

  // The owner revokes the till: the cloud stops showing it the store, and the header says so.
  const api = cloudApi(running.cloud);
  const [till] = await api.get('/rest/v1/terminals?status=eq.APPROVED&select=id', running.owner);
  await api.rpc('set_device_status', { p_terminal_id: till.id, p_status: 'REVOKED' }, running.owner);
  await page.evaluate(() => window.dispatchEvent(new Event('online')));
  await page.waitForSelector('[data-testid=sync-status][data-state=error]', { timeout: 60000 });
  assert.equal((await indicator.textContent()).trim(), 'Sin sincronizar');
  assert.match(await indicator.getAttribute('title'), /no está registrada en la nube o este equipo no está autorizado para ella/);
  assert.ok(await indicator.isEnabled(), 'the error state may be pressed to try again');
  await page.screenshot({ path: join(artifacts, 'sync-status-error.png') });
  await context.close();
});
