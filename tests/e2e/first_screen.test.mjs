import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { artifacts, launchBrowser, startTiquel } from './helpers.mjs';

let tiquel;
let demo;
let browser;

before(async () => {
  tiquel = await startTiquel();
  demo = await startTiquel({ demoData: true });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await tiquel?.stop();
  await demo?.stop();
});

test('the first screen loads under the policy and answers through the bridge', async () => {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  const problems = [];
  page.on('console', (msg) => { if (msg.type() === 'error') problems.push(msg.text()); });
  page.on('pageerror', (err) => problems.push(err.message));

  const response = await page.goto(tiquel.url);
  assert.match(response.headers()['content-security-policy'], /script-src 'self' 'wasm-unsafe-eval' 'sha256-/);

  await page.getByTestId('version').waitFor({ timeout: 60000 });
  assert.equal(await page.getByTestId('version').textContent(), '0.2.11');
  // A device no cloud has approved: the device access and login screen.
  assert.equal(await page.getByRole('heading', { level: 1 }).textContent(), 'Iniciar sesión');
  assert.equal(await page.getByTestId('device-label').textContent(), 'Equipo nuevo');
  await page.getByTestId('device-request-form').waitFor();
  assert.ok((await page.textContent('body')).includes('Este equipo aún no tiene un negocio.'));
  // The token leaves the address bar once the page has it.
  assert.ok(!page.url().includes('token='));
  // The start script's UUID function is there and gives version-4 UUIDs.
  assert.match(await page.evaluate(() => crypto.randomUUID()), /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  assert.deepEqual(problems, [], 'la consola no debe mostrar errores (la politica bloquearia scripts no declarados)');

  await page.screenshot({ path: join(artifacts, 'first-screen.png') });
  await page.setViewportSize({ width: 1024, height: 640 });
  await page.screenshot({ path: join(artifacts, 'first-screen-1024.png') });
});

test('a device with the demonstration businesses starts in the main one', async () => {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(demo.url);
  await page.getByTestId('businesses').waitFor({ timeout: 60000 });
  const names = await page.getByTestId('businesses').locator('li').allTextContents();
  assert.equal(names.length, 4);
  assert.equal(await page.getByTestId('active-business').textContent(), 'Panadería El Trigal');
  assert.match(names.find((n) => n.includes('En uso')), /Panadería El Trigal/);
  await page.screenshot({ path: join(artifacts, 'device-access-demo.png') });
  // The choice is kept for the next start.
  await page.reload();
  await page.getByTestId('businesses').waitFor({ timeout: 60000 });
  assert.equal(await page.getByTestId('active-business').textContent(), 'Panadería El Trigal');
});

test('a command error reaches the page as its Spanish sentence', async () => {
  const page = await browser.newPage();
  await page.goto(tiquel.url);
  await page.getByTestId('version').waitFor({ timeout: 60000 });
  const outcome = await page.evaluate(async () => {
    const { invoke } = await import('/assets/bridge.js');
    const results = [];
    for (const [name, args] of [['open_external', { url: 'http://wa.me/51987654321' }], ['no.existe', {}], ['open_external', {}]]) {
      try { await invoke(name, args); results.push('ok'); } catch (e) { results.push(e); }
    }
    return results;
  });
  assert.deepEqual(outcome, [
    'Enlace no permitido',
    'Comando desconocido: no.existe',
    'Falta el argumento url del comando open_external',
  ]);
});

test('without the launch token the page shows the refusal instead of the program', async () => {
  const page = await browser.newPage();
  await page.goto(tiquel.url.replace(/#token=.*/, '#token=' + '0'.repeat(64)));
  await page.getByRole('alert').waitFor({ timeout: 60000 });
  assert.equal(await page.getByRole('alert').textContent(), 'Acceso no permitido');
  assert.ok(await page.getByRole('button', { name: 'Reintentar' }).isVisible());
});
