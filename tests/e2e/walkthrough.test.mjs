// A cashier's sale from the first scan to the closed drawer, on a 1366×768 counter and on a
// 390×844 phone: scan, quantity, discount, cash with rounding, receipt, closing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import {
  artifacts, launchBrowser, queryStore, scan, signInWithForm, smallTargets, startDemoWithCloud, startSignedIn, textIs,
} from './helpers.mjs';

let browser;

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
});

// The ticket line in sight within the ticket's list.
function lineInSight(page, key) {
  return page.evaluate((k) => {
    const line = document.querySelector(`[data-testid="line-${k}"]`);
    const list = document.querySelector('[data-testid="cart-lines"]');
    if (!line || !list) return false;
    const a = line.getBoundingClientRect();
    const b = list.getBoundingClientRect();
    return a.top >= b.top - 1 && a.bottom <= b.bottom + 1;
  }, key);
}

async function sellAndClose(page, name, tap) {
  const press = (locator) => (tap ? locator.tap() : locator.click());
  await press(page.getByTestId('tile-pos'));
  await page.getByTestId('sales-screen').waitFor();
  await page.locator('body').click({ position: { x: 5, y: 300 } });
  // Scan: the line comes into the ticket, selected and in sight.
  await scan(page, '7751271001014');
  await textIs(page, 'cart-total', 'S/ 3.00');
  for (const product of ['Pan francés', 'Pan ciabatta', 'Croissant de mantequilla', 'Torta de chocolate (porción)',
    'Empanada de carne', 'Leche Gloria 400 g']) {
    await press(page.getByRole('button', { name: `Agregar ${product}` }));
    await page.locator('[data-testid="cart-lines"] .line', { hasText: product }).waitFor();
  }
  await scan(page, '17751271001011');  // the six-pack
  await page.locator('[data-testid="cart-lines"] .line', { hasText: 'Paquete' }).waitFor();
  const lines = await page.locator('[data-testid="cart-lines"] .line').count();
  assert.equal(lines, 8);
  // The newest line is selected and in sight.
  const selected = page.locator('[data-testid="cart-lines"] .line--selected');
  await selected.filter({ hasText: 'Paquete' }).waitFor();
  await page.screenshot({ path: join(artifacts, `walk-${name}-1-ticket.png`) });
  assert.ok(await lineInSight(page, await selected.getAttribute('data-testid').then((t) => t.slice(5))));
  if (!tap) {
    // Eight lines in sight at 1366×768.
    const inSight = await page.evaluate(() => {
      const list = document.querySelector('[data-testid="cart-lines"]').getBoundingClientRect();
      return [...document.querySelectorAll('[data-testid="cart-lines"] .line')]
        .filter((l) => { const r = l.getBoundingClientRect(); return r.top >= list.top - 1 && r.bottom <= list.bottom + 1; }).length;
    });
    assert.ok(inSight >= 8, `solo ${inSight} líneas a la vista`);
  }
  assert.deepEqual(await smallTargets(page, '[data-testid="sales-screen"]'), []);
  await page.screenshot({ path: join(artifacts, `walk-${name}-1-ticket.png`) });

  // Quantity: the first line chosen by a tap on its name, then the keypad.
  const pan = page.locator('[data-testid="cart-lines"] .line', { hasText: 'Pan francés' });
  await press(pan.locator('.line__name'));
  await pan.and(page.locator('.line--selected')).waitFor();
  assert.ok(await lineInSight(page, (await pan.getAttribute('data-testid')).slice(5)));
  await press(page.getByRole('button', { name: '1', exact: true }));
  await press(page.getByRole('button', { name: '0', exact: true }));
  await pan.getByTestId('line-quantity').filter({ hasText: /^10$/ }).waitFor();
  // Nothing runs off the side of the screen.
  assert.equal(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), true);
  await page.screenshot({ path: join(artifacts, `walk-${name}-2-quantity.png`) });

  // Discount: S/ 1.37 off the torta.
  await press(page.getByTestId('open-discounts'));
  const dialog = page.getByTestId('discount-dialog');
  await dialog.waitFor();
  await dialog.getByLabel(/Torta de chocolate/).fill('1.37');
  await page.screenshot({ path: join(artifacts, `walk-${name}-3-discount.png`) });
  await press(page.getByTestId('discount-apply'));
  await dialog.waitFor({ state: 'detached' });
  // 3 + 2 + 0.50 + 3.50 + 6.63 + 5.50 + 4.20 + 16.50 = 41.83
  await textIs(page, 'cart-total', 'S/ 41.83');
  const ticketIgv = (await page.getByTestId('cart-igv').textContent()).trim();

  // Cash with rounding: S/ 41.80 due, S/ 50 handed over, S/ 8.20 back.
  await press(page.getByTestId('charge'));
  await page.getByTestId('checkout-dialog').waitFor();
  await textIs(page, 'checkout-total', 'S/ 41.80');
  await textIs(page, 'checkout-rounding', 'Redondeo: -S/ 0.03 (total S/ 41.83)');
  assert.ok((await page.getByTestId('checkout-dialog').textContent()).includes(`IGV (18%) ${ticketIgv}`));
  const checkout = page.getByTestId('checkout-dialog');
  await press(checkout.getByRole('button', { name: '5', exact: true }));
  await press(checkout.getByRole('button', { name: '0', exact: true }));
  await textIs(page, 'checkout-change', 'S/ 8.20');
  if (tap) {
    const box = await page.getByTestId('checkout-dialog').boundingBox();
    assert.ok(box.width <= 390, `el cobro no cabe: ${box.width}px`);
  }
  assert.deepEqual(await smallTargets(page, '[data-testid="checkout-dialog"]'), []);
  await page.screenshot({ path: join(artifacts, `walk-${name}-4-checkout.png`) });
  await press(page.getByTestId('validate'));

  // The receipt: the exact total, the rounding and what was paid.
  await page.getByTestId('receipt-window').waitFor();
  await textIs(page, 'sale-change', 'S/ 8.20');
  await textIs(page, 'receipt-total', 'S/ 41.83');
  const paper = await page.getByTestId('receipt-paper').innerText();
  for (const text of ['REDONDEO:', '-S/ 0.03', 'TOTAL PAGADO:', 'S/ 41.80', `I.G.V. (18%):\n${ticketIgv}`]) {
    assert.ok(paper.replace(/\t/g, '\n').includes(text), `falta ${text} en el comprobante:\n${paper}`);
  }
  await page.screenshot({ path: join(artifacts, `walk-${name}-5-receipt.png`) });
  await press(page.getByRole('button', { name: 'Nueva venta' }));
  await page.getByTestId('receipt-window').waitFor({ state: 'detached' });

  // Closing: the drawer holds 100 + 41.80, counted as such, and closes square.
  await press(page.getByTestId('close-shift'));
  await page.getByTestId('close-shift-dialog').waitFor();
  await page.getByTestId('count-b100').fill('1');
  await page.getByTestId('count-b20').fill('2');
  await page.getByTestId('count-s1').fill('1');
  await page.getByTestId('count-c50').fill('1');
  await page.getByTestId('count-c20').fill('1');
  await page.getByTestId('count-c10').fill('1');
  await textIs(page, 'close-difference', 'Cuadrado');
  assert.deepEqual(await smallTargets(page, '[data-testid="close-shift-dialog"]'), []);
  await page.screenshot({ path: join(artifacts, `walk-${name}-6-closing.png`) });
  await press(page.getByTestId('confirm-close'));
  await page.getByTestId('closed-difference').waitFor();
  await page.screenshot({ path: join(artifacts, `walk-${name}-7-closed.png`) });
}

for (const [name, options] of [
  ['desktop', { viewport: { width: 1366, height: 768 } }],
  ['phone', { viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true }],
]) {
  test(`a cashier sells and closes the drawer (${name})`, async () => {
    const tiquel = await startSignedIn('caja@eltrigal.pe', { shiftCash: 100 });
    try {
      const context = await browser.newContext(options);
      const page = await context.newPage();
      await page.goto(tiquel.url);
      await page.getByTestId('tile-pos').waitFor({ timeout: 60000 });
      await sellAndClose(page, name, name === 'phone');
      const [sale] = queryStore(tiquel.dataDir, 'SELECT doc FROM sales').map((r) => JSON.parse(r[0]));
      assert.equal(sale.totalAmount, 41.83);
      assert.equal(sale.cashRounding, 0.03);
      assert.equal(sale.changePEN, 8.2);
      const shift = JSON.parse(queryStore(tiquel.dataDir, 'SELECT doc FROM cashShifts')[0][0]);
      assert.equal(shift.status, 'CLOSED');
      assert.equal(shift.difference, 0);
      await context.close();
    } finally {
      await tiquel.stop();
    }
  });
}

test('the owner turns the cash rounding off in the drawer dialog and cash is then charged exactly', async () => {
  // An administrator enters through the cloud, as on the demonstration `make run` starts.
  const { cloud, tiquel } = await startDemoWithCloud();
  try {
    const page = await browser.newPage({ viewport: { width: 1366, height: 768 } });
    await page.goto(tiquel.url);
    await signInWithForm(page, 'admin@eltrigal.pe');
    await page.getByTestId('tile-pos').click({ timeout: 30000 });
    await page.getByTestId('open-shift').click();
    const dialog = page.getByTestId('open-shift-dialog');
    await dialog.waitFor();
    const box = dialog.getByTestId('cash-rounding');
    await box.waitFor();
    assert.equal(await box.isChecked(), true);  // on for the demonstration business
    assert.deepEqual(await smallTargets(page, '[data-testid="open-shift-dialog"]'), []);
    await box.click();
    await page.waitForFunction(() => document.querySelector('[data-testid="cash-rounding"]')?.checked === false);
    const tenant = JSON.parse(queryStore(tiquel.dataDir, "SELECT doc FROM tenants WHERE k = 'tenant-demo-001'")[0][0]);
    assert.equal(tenant.cashRoundingInFavour, false);
    await page.screenshot({ path: join(artifacts, 'walk-owner-rounding-off.png') });
    await dialog.getByTestId('count-b100').fill('1');
    await dialog.getByTestId('confirm-opening').click();
    await dialog.waitFor({ state: 'detached' });

    await page.getByRole('button', { name: 'Agregar Torta de chocolate (porción)' }).click();
    // A slow answer to the discount review (a loaded machine): "Aplicar" pressed at once must
    // still apply what was typed.
    await page.route('**/ipc/pos.discounts.review', async (route) => {
      await new Promise((resolve) => setTimeout(resolve, 800));
      await route.continue();
    });
    await page.getByTestId('open-discounts').click();
    await page.getByTestId('discount-dialog').getByLabel(/Torta de chocolate/).fill('0.03');
    await page.getByTestId('discount-apply').click();
    await textIs(page, 'cart-total', 'S/ 7.97');
    await page.getByTestId('charge').click();
    await textIs(page, 'checkout-total', 'S/ 7.97');
    assert.equal(await page.getByTestId('checkout-rounding').count(), 0);
    await page.getByTestId('exact').click();
    await page.getByTestId('validate').click();
    await page.getByTestId('receipt-window').waitFor();
    assert.equal(await page.getByTestId('receipt-payable').count(), 0);
    const [sale] = queryStore(tiquel.dataDir, 'SELECT doc FROM sales').map((r) => JSON.parse(r[0]));
    assert.equal(sale.totalAmount, 7.97);
    assert.equal(sale.cashRounding, undefined);
    await page.close();
  } finally {
    await tiquel.stop();
    await cloud.stop();
  }
});
