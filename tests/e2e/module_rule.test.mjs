import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, startSignedIn } from './helpers.mjs';

let tiquel;
let browser;

before(async () => {
  tiquel = await startSignedIn('mozo@eltrigal.pe');
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await tiquel?.stop();
});

// The program checks the module rule itself: a waiter who calls the counter's commands
// directly (not through a screen the shell would show) is refused, and nothing is written.
test('a waiter cannot reach the counter, the checkout or the drawer through the bridge', async () => {
  const page = await browser.newPage();
  await page.goto(tiquel.url);
  await page.getByTestId('user').waitFor({ timeout: 60000 });
  const refused = await page.evaluate(async () => {
    const { invoke } = await import('/assets/bridge.js');
    const out = {};
    for (const [name, args] of [['pos.open', {}], ['pos.scan', { code: '7751271001014' }], ['pos.checkout.open', {}],
      ['pos.checkout.update', { action: 'key', value: '5' }], ['pos.checkout.confirm', {}], ['shifts.open', { denominations: { bills: { b50: 1 } } }], ['shifts.current', {}],
      ['receipt.open', { saleId: 'x' }], ['print.status', {}]]) {
      out[name] = await invoke(name, args).then(() => 'aceptado', (e) => String(e));
    }
    return out;
  });
  for (const [name, answer] of Object.entries(refused)) {
    assert.equal(answer, 'No tienes permisos asignados para acceder a este módulo. Solicita acceso a tu administrador en Personal & Cajeros.', name);
  }
  await page.close();
});
