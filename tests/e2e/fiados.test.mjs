import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { artifacts, launchBrowser, queryStore, smallTargets, startSignedIn, textIs, writeStore, voidCodeOf } from './helpers.mjs';

let tiquel;
let browser;
const SEED = '00112233445566778899aabbccddeeff00112233';


// The cashier of the demonstration's bakery, given the Fiados module on the staff screen; one
// customer of the store owed S/ 80 from before the credit ledger, since January, and has a mobile.
before(async () => {
  tiquel = await startSignedIn('caja@eltrigal.pe', {
    prepare: (dataDir) => {
      // The administrator generated the business's 4-digit code on the staff screen.
      writeStore(dataDir, `UPDATE tenants SET doc = json_set(doc, '$.voidCodeSecret', '${SEED}',
        '$.voidCodeIssuedBy', 'user-admin', '$.voidCodeIssuedByName', 'Rosa Mendoza') WHERE k = 'tenant-demo-001'`);
      writeStore(dataDir, `UPDATE users SET doc = json_set(doc, '$.allowedModules',
        json('["POS","SALES","SHIFT_AUDIT","CASH_MOVEMENT","FIADOS"]')) WHERE c_email = 'caja@eltrigal.pe'`);
      writeStore(dataDir, `UPDATE customers SET doc = json_set(doc,
        '$.creditOpeningBalance', 80, '$.creditOpeningAt', '2026-01-05T15:00:00.000Z', '$.phone', '987 654 321')
        WHERE k = (SELECT c.k FROM customers c, users u WHERE u.c_email = 'caja@eltrigal.pe'
                   AND json_extract(c.doc, '$.tenantId') = json_extract(u.doc, '$.tenantId') ORDER BY c.k LIMIT 1)`);
    },
  });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await tiquel?.stop();
});

test('the cashier sees who owes, is refused a cash payment without a drawer, takes it by Yape and reads the history', async () => {
  const page = await browser.newPage({ viewport: { width: 1366, height: 768 } });
  await page.goto(tiquel.url);
  await page.getByTestId('tile-fiados').click({ timeout: 60000 });
  await page.getByTestId('fiados-screen').waitFor().catch(async (e) => {
    await page.screenshot({ path: join(artifacts, 'fiados-failed.png') });
    throw e;
  });
  await textIs(page, 'fiados-receivable', 'S/ 80.00');
  await textIs(page, 'fiados-overdue', '1');
  const row = page.getByTestId('fiados-row');
  assert.equal(await row.count(), 1);
  assert.match(await row.textContent(), /S\/ 80\.00.*Atrasado/);
  assert.equal(await page.getByTestId('fiados-whatsapp').count(), 1);
  assert.deepEqual(await smallTargets(page, '[data-testid="fiados-screen"]'), []);
  await page.screenshot({ path: join(artifacts, 'fiados.png') });

  await page.getByTestId('fiados-pay').click();
  await page.getByTestId('payment-dialog').waitFor();
  await textIs(page, 'payment-owes', 'S/ 80.00');
  await page.getByRole('button', { name: 'Abonar 20' }).click();
  await textIs(page, 'payment-remaining', 'S/ 60.00');
  await page.getByTestId('payment-CASH').click();
  await page.getByTestId('payment-confirm').click();
  await page.getByTestId('payment-error').getByText('Abra un turno de caja para cobrar un abono en efectivo.').waitFor();
  await page.getByTestId('payment-error').getByText('Sin turno abierto solo se puede cobrar con Yape o tarjeta.').waitFor();
  await page.screenshot({ path: join(artifacts, 'fiados-payment.png') });
  await page.getByTestId('payment-YAPE').click();
  await page.getByTestId('payment-confirm').click();
  await textIs(page, 'fiados-message', 'Abono de S/ 20.00 registrado. Queda debiendo S/ 60.00.');
  await textIs(page, 'fiados-receivable', 'S/ 60.00');

  await page.getByRole('button', { name: 'Historial' }).last().click();
  await textIs(page, 'history-balance', 'S/ 60.00');
  assert.match(await page.getByTestId('history-movements').textContent(), /Abono en Yape-S\/ 20\.00/);
  await page.screenshot({ path: join(artifacts, 'fiados-history.png') });

  // A new customer takes a cake on credit, above her limit of S/ 20: the code is asked for.
  await page.getByTestId('tab-new').click();
  await page.getByTestId('credit-product-search').fill('torta');
  await page.getByRole('button', { name: 'Agregar Torta de chocolate (porción)' }).click();
  await page.getByTestId('credit-lines').getByText('1 × Torta de chocolate (porción)').waitFor();
  await page.getByTestId('credit-to-customer').click();
  await page.getByTestId('credit-create-customer').click();
  await page.getByTestId('credit-new-name').fill('  Carmen Ñahui ');
  await page.getByTestId('credit-new-document').fill('12345678');
  await page.getByTestId('credit-new-phone').fill('987 111 222');
  await page.getByTestId('credit-new-limit').fill('1');
  await page.getByTestId('credit-to-summary').click();
  await page.getByTestId('credit-summary').waitFor();
  await page.getByTestId('credit-over').waitFor();
  assert.match(await page.getByTestId('credit-over').textContent(),
    /Pasa el límite por S\/ .+\. Pide a un administrador el código de 4 dígitos para continuar\./);
  await page.getByTestId('credit-no-shift').waitFor();
  await page.screenshot({ path: join(artifacts, 'fiados-new.png') });
  await page.getByTestId('credit-confirm').click();
  await textIs(page, 'new-credit-error', 'Abre un turno de caja para registrar el fiado.');
  assert.equal(queryStore(tiquel.dataDir, "SELECT count(*) FROM customers WHERE json_extract(doc, '$.name') = 'CARMEN ÑAHUI'")[0][0], 0);
  // The drawer is opened from the summary, and the administrator's code confirms the credit.
  await page.getByTestId('credit-open-shift').click();
  await page.getByTestId('open-shift-dialog').waitFor();
  await page.getByTestId('count-b100').fill('1');
  await page.getByTestId('confirm-opening').click();
  await page.getByTestId('open-shift-dialog').waitFor({ state: 'detached' });
  await page.getByTestId('credit-code').fill(voidCodeOf(SEED));
  await page.getByTestId('credit-confirm').click();
  await page.getByTestId('new-credit-message').waitFor();
  assert.match(await page.getByTestId('new-credit-message').textContent(),
    /^Fiado registrado a CARMEN ÑAHUI\. Ahora debe S\/ 8\.00\.$/);
  await page.getByRole('button', { name: 'Imprimir nota' }).click();
  await page.getByTestId('receipt-paper').waitFor();
  await page.screenshot({ path: join(artifacts, 'fiados-note.png') });
  const [[saleDoc]] = queryStore(tiquel.dataDir, "SELECT doc FROM sales WHERE json_extract(doc, '$.paymentMethod') = 'CREDIT'");
  const credit = JSON.parse(saleDoc);
  assert.equal(credit.documentType, 'NOTA_VENTA');
  assert.equal(credit.creditLimitApprovedByName, 'Rosa Mendoza');
  assert.equal(credit.customerDocumentNumber, '12345678');
  await page.getByTestId('receipt-window').getByRole('button', { name: 'Cerrar', exact: true }).click();

  // With the drawer open, a cash payment goes in and enters the drawer.
  await page.getByTestId('tab-debts').click();
  await page.getByTestId('fiados-pay').first().click();
  await page.getByTestId('payment-dialog').waitFor();
  await page.getByTestId('payment-CASH').click();
  await page.getByTestId('payment-amount').fill('10');
  await textIs(page, 'payment-remaining', 'S/ 50.00');
  await page.getByTestId('payment-confirm').click();
  await textIs(page, 'fiados-message', 'Abono de S/ 10.00 registrado. Queda debiendo S/ 50.00.');
  const moves = queryStore(tiquel.dataDir, 'SELECT doc FROM cashMovements').map(([d]) => JSON.parse(d));
  assert.equal(moves.length, 1);
  assert.equal(moves[0].type, 'IN');
  assert.equal(moves[0].amount, 10);

  const payments = queryStore(tiquel.dataDir, 'SELECT doc FROM customerPayments').map(([d]) => JSON.parse(d))
    .sort((a, b) => a.createdAt.localeCompare(b.createdAt));
  assert.equal(payments.length, 2);
  assert.equal(payments[0].paymentMethod, 'YAPE');
  assert.equal(payments[0].amount, 20);
  assert.equal(payments[0].shiftId, null);
  assert.equal(payments[1].paymentMethod, 'CASH');
  assert.notEqual(payments[1].shiftId, null);
  await page.close();
});
