import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { artifacts, launchBrowser, startSignedInWithCloud, textIs } from './helpers.mjs';

let setup;
let browser;

before(async () => {
  browser = await launchBrowser();
  setup = await startSignedInWithCloud('caja@eltrigal.pe', browser);
});

after(async () => {
  await setup?.stop();
  await browser?.close();
});

// The link a customer receives by WhatsApp, once the sale reached the cloud.
async function served(link) {
  for (let i = 0; i < 120; i++) {
    const r = await fetch(link);
    if (r.status === 200) return r;
    await new Promise((resolve) => setTimeout(resolve, 500));
  }
  throw new Error(`el enlace ${link} no llego a servirse`);
}

test('the receipt link of a sale opens the receipt with its total, and only that one', async () => {
  const page = await browser.newPage({ viewport: { width: 1366, height: 768 } });
  await page.goto(setup.tiquel.url);
  await page.getByTestId('tile-pos').click({ timeout: 30000 });
  await page.getByTestId('sales-screen').waitFor();
  await page.getByRole('button', { name: 'Agregar Inca Kola 500 ml' }).click();
  await page.getByRole('button', { name: 'Agregar Inca Kola 500 ml' }).click();
  await textIs(page, 'cart-total', 'S/ 6.00');
  await page.getByTestId('charge').click();
  await page.getByTestId('open-shift-dialog').waitFor();
  await page.getByTestId('count-b50').fill('1');
  await page.getByTestId('confirm-opening').click();
  await page.getByTestId('checkout-dialog').waitFor();
  await page.getByTestId('exact').click();
  await page.getByTestId('validate').click();
  await page.getByTestId('receipt-window').waitFor();
  await page.getByTestId('send-whatsapp').click();
  await page.getByTestId('customer-phone').fill('987654321');
  await page.getByTestId('customer-phone').press('Enter');
  const whatsapp = await page.getByTestId('open-whatsapp').getAttribute('href');
  const link = decodeURIComponent(/text=([^&]+)/.exec(whatsapp)[1]).match(/http:\/\/127\.0\.0\.1:\d+\/b\/[A-Za-z0-9_-]{22}/)[0];
  assert.ok(link.startsWith(setup.cloud.url), link);

  await served(link);
  const customer = await browser.newPage({ viewport: { width: 390, height: 844 } });
  await customer.goto(link);
  await textIs(customer, 'total', 'S/ 6.00');
  assert.match(await customer.getByTestId('number').textContent(), /^[BN][0-9A-Z]{3}-\d{6}$/);
  await customer.screenshot({ path: join(artifacts, 'receipt-link.png'), fullPage: true });
  const pdf = await fetch(`${link}.pdf`);
  assert.equal(pdf.status, 200);
  assert.equal(pdf.headers.get('content-type'), 'application/pdf');

  const token = link.slice(-22);
  const changed = link.slice(0, -22) + (token[0] === 'A' ? 'B' : 'A') + token.slice(1);
  assert.equal((await fetch(changed)).status, 404);
  await customer.close();
  await page.close();
});
