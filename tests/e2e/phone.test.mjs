import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { artifacts, launchBrowser, startSignedIn } from './helpers.mjs';

let tiquel;
let browser;

before(async () => {
  tiquel = await startSignedIn('caja@eltrigal.pe');
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await tiquel?.stop();
});

const title = (page) => page.getByTestId('phone-title').textContent();

async function titleIs(page, text) {
  await page.waitForFunction((t) => document.querySelector('[data-testid="phone-title"]')?.textContent === t, text);
}

test('a phone gets tabs with their own stacks, kept across a reload', async () => {
  const context = await browser.newContext({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
  const page = await context.newPage();
  await page.goto(tiquel.url);
  await page.getByTestId('phone-shell').waitFor({ timeout: 60000 });
  assert.equal(await title(page), 'Inicio');
  // A cashier may open neither reception nor customers: only home and everything else.
  assert.deepEqual(await page.getByRole('tab').allTextContents(), ['Inicio', 'Más']);
  assert.equal(await page.getByTestId('phone-back').count(), 0);
  await page.screenshot({ path: join(artifacts, 'phone-home-cashier.png') });
  // Content wider than the screen grows the page's width, not the phone: the frame stays.
  await page.evaluate(async () => {
    const wide = document.createElement('div');
    wide.id = 'too-wide';
    wide.style.width = '1400px';
    wide.style.height = '1px';
    document.body.appendChild(wide);
    await new Promise((done) => requestAnimationFrame(done));
    window.dispatchEvent(new Event('resize'));
  });
  assert.equal(await page.evaluate(() => window.innerWidth), 1400);
  await page.waitForTimeout(500);
  await page.getByTestId('phone-shell').waitFor({ timeout: 2000 });
  await page.evaluate(() => document.getElementById('too-wide').remove());

  await page.getByTestId('tile-sales').tap();
  await titleIs(page, 'Ventas & Facturacion');
  await page.getByTestId('phone-back').tap();
  await titleIs(page, 'Inicio');

  await page.getByTestId('phone-tab-more').tap();
  await titleIs(page, 'Todas las aplicaciones');
  await page.getByPlaceholder('Buscar módulo...').fill('client');
  // The program filters: wait for its answer before reading the tiles.
  await page.waitForFunction(() => document.querySelectorAll('.tile__name').length === 1);
  assert.deepEqual(await page.locator('.tile__name').allTextContents(), ['Clientes']);
  await page.getByTestId('tile-crm').tap();
  await titleIs(page, 'Módulo Restringido');
  await page.screenshot({ path: join(artifacts, 'phone-restricted.png') });

  // The window keeps where it was on each tab.
  await page.reload();
  await titleIs(page, 'Módulo Restringido');
  assert.equal(await page.getByRole('tab', { selected: true }).textContent(), 'Más');

  // Back pops this tab, then goes to the other visited tab, then there is nowhere back to.
  await page.getByTestId('phone-back').tap();
  await titleIs(page, 'Todas las aplicaciones');
  await page.getByTestId('phone-back').tap();
  await titleIs(page, 'Inicio');
  assert.equal(await page.getByRole('tab', { selected: true }).textContent(), 'Inicio');
  assert.equal(await page.getByTestId('phone-back').count(), 0);

  // The till opens inside the frame, and the window's back action leaves it.
  await page.getByTestId('tile-pos').tap();
  await page.getByTestId('sales-screen').waitFor();
  await titleIs(page, 'Punto de Venta');
  await page.screenshot({ path: join(artifacts, 'phone-pos.png') });
  await page.goBack();
  await titleIs(page, 'Inicio');
  await context.close();
});

test('a desktop-sized window with a mouse keeps the desktop frame', async () => {
  const page = await browser.newPage({ viewport: { width: 390, height: 844 } });
  await page.goto(tiquel.url);
  await page.getByTestId('tile-pos').waitFor({ timeout: 60000 });
  assert.equal(await page.getByTestId('phone-shell').count(), 0);
  assert.equal(await page.getByRole('heading', { level: 1 }).first().textContent(), 'Centro de administración');
});
