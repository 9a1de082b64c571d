import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { artifacts, launchBrowser, startSignedIn, writeStore } from './helpers.mjs';

let tiquel;
let browser;

// A day as the schedule writes it, `days` from today.
const day = (days) => new Date(Date.now() + days * 86400000).toISOString().slice(0, 10);

before(async () => {
  // The cashier's store has a reduced IGV rate that ends in ten days, with nothing after it.
  const schedule = JSON.stringify([{ rate: '10.5', validFrom: day(-30), validUntil: day(10) }]);
  tiquel = await startSignedIn('caja@eltrigal.pe', {
    prepare: (dataDir) => writeStore(dataDir, `UPDATE tenants SET doc = json_set(doc, '$.igvSchedule', json('${schedule}'))
      WHERE k = (SELECT json_extract(doc, '$.tenantId') FROM users WHERE c_email = 'caja@eltrigal.pe')`),
  });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await tiquel?.stop();
});

test('the sales screen announces the end of a reduced IGV rate until the cashier closes the notice', async () => {
  const page = await browser.newPage({ viewport: { width: 1366, height: 768 } });
  await page.goto(tiquel.url);
  await page.getByTestId('tile-pos').click({ timeout: 60000 });
  const notice = page.getByTestId('igv-notice');
  await notice.waitFor();
  assert.match(await notice.textContent(), /La tasa de IGV de 10\.5 % termina el \d\d\/\d\d\/\d{4}\. Desde el \d\d\/\d\d\/\d{4} se cobrara 18 %/);
  await page.screenshot({ path: join(artifacts, 'igv-notice.png') });
  await page.getByRole('button', { name: 'Cerrar aviso de IGV' }).click();
  await notice.waitFor({ state: 'detached' });
  await page.getByTestId('sales-screen').waitFor();
  await page.close();
});
