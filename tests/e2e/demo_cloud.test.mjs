import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { artifacts, launchBrowser, signInWithForm, startDemoWithCloud } from './helpers.mjs';

let cloud;
let tiquel;
let browser;

// What `make run` starts on a new machine: the demonstration, its main business in the cloud.
before(async () => {
  ({ cloud, tiquel } = await startDemoWithCloud());
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await tiquel?.stop();
  await cloud?.stop();
});

test('the demonstration opens on the login form, and the README passwords let people in', async () => {
  const page = await browser.newPage({ viewport: { width: 1366, height: 768 } });
  await page.goto(tiquel.url);
  await page.getByTestId('login-form').waitFor({ timeout: 60000 });
  await page.screenshot({ path: join(artifacts, 'demo-login.png') });
  for (const [email, who] of [['caja@eltrigal.pe', 'Lucía Torres · Cajero'], ['admin@eltrigal.pe', 'Rosa Mendoza · Administrador']]) {
    await page.getByTestId('login-email').fill(email);
    await page.getByTestId('login-password').fill('tiquel2026');
    await page.getByTestId('login-submit').click();
    await page.getByTestId('user').waitFor({ timeout: 30000 });
    assert.equal(await page.getByTestId('user').textContent(), who);
    await page.getByTestId('logout').click();
    await page.getByTestId('login-form').waitFor({ timeout: 60000 });
  }
  const device = await page.evaluate(async () => (await import('/assets/bridge.js')).invoke('device.view'));
  assert.equal(device.canSell, true);
});

test('an administrator on a phone starts on the figures of the day, with the stock tabs', async () => {
  const context = await browser.newContext({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
  const page = await context.newPage();
  await page.goto(tiquel.url);
  await signInWithForm(page, 'admin@eltrigal.pe', 'tiquel2026', { tap: true });
  await page.getByTestId('dashboard').waitFor({ timeout: 30000 });
  assert.equal(await page.getByTestId('phone-title').textContent(), 'Panel del administrador');
  assert.deepEqual(await page.getByRole('tab').allTextContents(), ['Inicio', 'Inventario', 'Recepción', 'Más']);
  assert.match(await page.getByTestId('today-total').textContent(), /^S\/ \d+\.\d\d$/);
  await page.screenshot({ path: join(artifacts, 'phone-admin-dashboard.png') });
  await page.getByTestId('phone-tab-more').tap();
  await page.getByTestId('logout').tap();
  await page.getByTestId('login-form').waitFor({ timeout: 60000 });
  await context.close();
});
