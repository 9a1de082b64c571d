import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { artifacts, launchBrowser, startSignedInWithCloud } from './helpers.mjs';

let running;
let tiquel;
let browser;

before(async () => {
  running = await startSignedInWithCloud('caja@eltrigal.pe');
  tiquel = running.tiquel;
  browser = await launchBrowser();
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
  await indicator.waitFor({ timeout: 20000 });

  // This device has not been given access to the business yet: the cloud does not show it
  // the store, and the header says so.
  await page.waitForSelector('[data-testid=sync-status][data-state=error]', { timeout: 20000 });
  assert.equal((await indicator.textContent()).trim(), 'Sin sincronizar');
  assert.match(await indicator.getAttribute('title'), /no está registrada en la nube o este equipo no está autorizado para ella/);
  assert.ok(await indicator.isEnabled(), 'the error state may be pressed to try again');
  await page.screenshot({ path: join(artifacts, 'sync-status-error.png') });

  // The platform's network events (an offline browser context would cut the served UI's own
  // bridge too, so the events are raised as the platform raises them).
  await page.evaluate(() => window.dispatchEvent(new Event('offline')));
  await page.waitForSelector('[data-testid=sync-status][data-state=offline]', { timeout: 10000 });
  assert.equal((await indicator.textContent()).trim(), 'Guardado Local (Offline)');
  assert.equal(await indicator.getAttribute('title'),
    'Modo sin conexion activa al Hub Central. Los datos se guardan de forma segura localmente.');
  assert.ok(await indicator.isDisabled());
  await page.screenshot({ path: join(artifacts, 'sync-status-offline.png') });

  // Back online: a round runs at once and the cloud's refusal shows again.
  await page.evaluate(() => window.dispatchEvent(new Event('online')));
  await page.waitForSelector('[data-testid=sync-status][data-state=error]', { timeout: 10000 });
  await context.close();
});
