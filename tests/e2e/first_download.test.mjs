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

test('a store this device knows nothing of is first downloaded under the progress screen', async () => {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(tiquel.url);
  await page.getByTestId('user').waitFor({ timeout: 60000 });

  // The start-up sequence of a device given a store it holds nothing of. This device has no
  // access to that business in the cloud yet, so the download stops with the cloud's reason.
  await page.evaluate(async () => {
    const { invoke } = await import('/assets/bridge.js');
    await invoke('sync.prepareDevice', { tenantId: 'negocio-nuevo' });
  });
  const screen = page.getByTestId('first-download');
  await screen.waitFor({ timeout: 10000 });
  assert.equal(await page.getByRole('heading', { level: 1 }).textContent(), 'Preparando este equipo');
  await page.getByTestId('first-download-error').waitFor({ timeout: 60000 });
  assert.match(await page.getByTestId('first-download-error').textContent(),
    /La tienda activa no está registrada en la nube o este equipo no está autorizado para ella/);
  assert.match(await screen.textContent(), /Solo pasa la primera vez\. Despues el equipo funciona sin internet\./);
  assert.ok(await page.getByTestId('first-download-retry').isVisible());
  await page.screenshot({ path: join(artifacts, 'first-download-error.png') });

  // Trying again runs the sequence again and stops the same way.
  await page.getByTestId('first-download-retry').click();
  await page.getByTestId('first-download-error').waitFor({ timeout: 60000 });

  // Not a network failure: the owner may go on without the verification.
  await page.getByTestId('first-download-skip').click();
  await screen.waitFor({ state: 'detached', timeout: 10000 });
  await page.getByTestId('user').waitFor({ timeout: 10000 });
});
