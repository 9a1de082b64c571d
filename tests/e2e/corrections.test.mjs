// From the day's sales list a cashier cancels a sale (the store lets cashiers cancel) and
// asks to correct a payment method (the store wants an administrator's consent for it).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { artifacts, launchBrowser, queryStore, startSignedIn, textIs, writeStore } from './helpers.mjs';

let tiquel;
let browser;

before(async () => {
  tiquel = await startSignedIn('caja@eltrigal.pe', {
    shiftCash: 50,
    prepare: (dir) => writeStore(dir, `UPDATE tenants SET doc = json_set(doc, '$.cashierPermissions',
      json('{"CANCEL_SALE":"FREE","CHANGE_PAYMENT":"APPROVAL","CASH_WITHDRAWAL":"APPROVAL"}'))`),
  });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await tiquel?.stop();
});

async function sellIncaKola(page) {
  await page.getByRole('button', { name: 'Agregar Inca Kola 500 ml' }).click();
  await textIs(page, 'cart-total', 'S/ 3.00');
  await page.getByTestId('charge').click();
  await page.getByTestId('checkout-dialog').waitFor();
  await page.getByTestId('exact').click();
  await page.getByTestId('validate').click();
  await page.getByTestId('receipt-window').waitFor();
  await page.getByRole('button', { name: 'Nueva venta' }).click();
}

test('a sale cancelled and a payment correction asked for from the sales list', async () => {
  const page = await browser.newPage({ viewport: { width: 1366, height: 768 } });
  await page.goto(tiquel.url);
  await page.getByTestId('tile-pos').click({ timeout: 60000 });
  await page.getByTestId('sales-screen').waitFor();
  await sellIncaKola(page);
  await sellIncaKola(page);
  const stock = () => queryStore(tiquel.dataDir, "SELECT json_extract(doc, '$.currentStock') FROM products WHERE json_extract(doc, '$.name') = 'Inca Kola 500 ml'")[0][0];
  const stockBefore = stock();

  await page.goto(tiquel.url);
  await page.getByTestId('tile-sales').click({ timeout: 60000 });
  await page.getByTestId('sales-table').waitFor();

  // The second sale is cancelled: its stock comes back, its money leaves the drawer.
  await page.getByTestId('sale-cancel-Boleta B001-000002').click();
  const dialog = page.getByTestId('cancel-dialog');
  await dialog.getByText('Monto total a revertir:').waitFor();
  await textIs(page, 'cancel-lines', '1 x Inca Kola 500 ml (S/ 3.00)');
  await page.getByTestId('cancel-reason').selectOption('Error del cajero en cantidad o producto');
  await page.getByTestId('cancel-details').fill('marcó dos veces');
  await page.screenshot({ path: join(artifacts, 'sale-cancel.png') });
  await page.getByTestId('cancel-confirm').click();
  await textIs(page, 'sales-message', 'Venta anulada: el stock volvio al inventario');
  await page.getByTestId('sale-row-Boleta B001-000002').getByText('Anulada').waitFor();
  assert.equal(stock(), stockBefore + 1);
  const [cancellation] = queryStore(tiquel.dataDir, 'SELECT doc FROM saleCancellations').map((r) => JSON.parse(r[0]));
  assert.equal(cancellation.reason, 'Error del cajero en cantidad o producto — marcó dos veces');
  assert.equal(cancellation.cashierName, 'Lucía Torres');
  assert.equal(cancellation.authorizedByName, null);  // free for cashiers in this store
  const [shift] = queryStore(tiquel.dataDir, "SELECT doc FROM cashShifts WHERE json_extract(doc, '$.status') = 'OPEN'").map((r) => JSON.parse(r[0]));
  assert.equal(shift.cashSales, 3);
  assert.equal(shift.expectedCash, 53);

  // The first was paid by Yape: the correction waits for an administrator.
  await page.getByTestId('sale-change-Boleta B001-000001').click();
  await page.getByTestId('change-dialog').getByText('Método registrado actualmente:').waitFor();
  await textIs(page, 'change-effect', 'Ajuste automático de caja: Se restarán S/ 3.00 de Efectivo y se sumarán a Yape, cuadrando la gaveta y los canales digitales.');
  await page.getByTestId('consent-request').waitFor();
  await textIs(page, 'change-confirm', 'Enviar solicitud');
  await page.screenshot({ path: join(artifacts, 'sale-change-payment.png') });
  await page.getByTestId('change-confirm').click();
  await page.getByTestId('change-sent').waitFor();
  await page.getByTestId('change-dialog').getByRole('button', { name: 'Cerrar' }).click();
  await page.getByTestId('sale-pending-Boleta B001-000001').waitFor();
  await page.screenshot({ path: join(artifacts, 'sales-list-corrected.png') });
  const [request] = queryStore(tiquel.dataDir, "SELECT doc FROM approvalRequests WHERE json_extract(doc, '$.action') = 'CHANGE_PAYMENT'").map((r) => JSON.parse(r[0]));
  assert.equal(request.summary, 'B001-000001: Efectivo a Yape por S/ 3.00');
  assert.deepEqual(request.payload.newMethod, 'YAPE');
  const queued = queryStore(tiquel.dataDir, "SELECT json_extract(doc, '$.eventType') FROM syncQueue").map((r) => r[0]);
  assert.ok(queued.includes('CANCEL_SALE'));
  assert.ok(!queued.includes('CHANGE_PAYMENT_METHOD'));
  await page.close();
});

test('cash brought in and a withdrawal asked for from the counter', async () => {
  const page = await browser.newPage({ viewport: { width: 1366, height: 768 } });
  await page.goto(tiquel.url);
  await page.getByTestId('tile-pos').click({ timeout: 60000 });
  await page.getByTestId('sales-screen').waitFor();
  await page.getByTestId('cash-movement').click();
  await page.getByTestId('movement-dialog').waitFor();
  // A withdrawal above the drawer is refused; this store wants a request for withdrawals.
  await page.getByTestId('movement-amount').fill('500');
  await page.getByTestId('movement-notes').fill('Factura 001-234');
  await page.getByTestId('consent-request').waitFor();
  await page.getByTestId('movement-confirm').click();
  await page.getByTestId('movement-error').getByText(/No puede retirar mas del efectivo disponible en caja \(S\/ /).waitFor();
  await page.getByTestId('movement-amount').fill('2');
  await page.screenshot({ path: join(artifacts, 'cash-withdrawal.png') });
  await page.getByTestId('movement-confirm').click();
  await page.getByTestId('consent-sent').waitFor();
  const [request] = queryStore(tiquel.dataDir, "SELECT doc FROM approvalRequests WHERE json_extract(doc, '$.action') = 'CASH_WITHDRAWAL'").map((r) => JSON.parse(r[0]));
  assert.equal(request.summary, 'Retiro de S/ 2.00 de la caja de Lucía Torres');
  assert.equal(request.payload.movementReason, 'PAGO_PROVEEDOR');
  await page.getByRole('button', { name: 'Entendido' }).click();

  // Change brought in needs nobody.
  await page.getByTestId('cash-movement').click();
  await page.getByTestId('movement-in').click();
  await textIs(page, 'movement-confirm', 'Confirmar Ingreso');
  await page.getByTestId('movement-amount').fill('20');
  await page.getByTestId('movement-confirm').click();
  await page.getByText('Ingreso registrado: S/ 20.00').waitFor();
  const movements = queryStore(tiquel.dataDir, 'SELECT doc FROM cashMovements').map((r) => JSON.parse(r[0]));
  assert.equal(movements.length, 1);
  assert.equal(movements[0].reason, 'CAMBIO_SENCILLO');
  assert.equal(movements[0].authorizedBy, 'Lucía Torres');
  await page.close();
});

test('the audit of the open shift, its close and the Corte Z printed to PDF', async () => {
  const page = await browser.newPage({ viewport: { width: 1366, height: 900 } });
  await page.goto(tiquel.url);
  await page.getByTestId('tile-pos').click({ timeout: 60000 });
  await page.getByTestId('sales-screen').waitFor();
  await page.getByTestId('open-shift-audit').click();
  await page.getByTestId('shift-audit').waitFor();
  await page.getByText('Turno abierto').waitFor();
  // Both sales of the shift, the cancelled one dimmed; a filter and a search narrow them.
  await page.getByTestId('audit-row-B001-000001').waitFor();
  assert.match(await page.getByTestId('audit-row-B001-000002').getAttribute('class'), /muted/);
  assert.match(await page.getByTestId('audit-row-B001-000001').textContent(), /1x Inca Kola 500 ml.*Efectivo/);
  await page.getByTestId('audit-filter-YAPE').click();
  await page.getByTestId('audit-row-B001-000001').waitFor({ state: 'detached' });
  await page.getByTestId('audit-filter-ALL').click();
  await page.getByTestId('audit-search').fill('INCA kola');
  await page.getByTestId('audit-row-B001-000001').waitFor();
  await page.getByTestId('audit-search').fill('queso');
  await page.getByTestId('audit-row-B001-000001').waitFor({ state: 'detached' });
  await page.getByTestId('audit-search').fill('');
  // A Yape total declared above the system's shows its difference; the button puts the system's back.
  await page.getByTestId('audit-declared-yape').fill('5.00');
  await textIs(page, 'audit-diff-yape', 'Sobra S/ 5.00');
  await page.getByTestId('audit-match-yape').click();
  await textIs(page, 'audit-diff-yape', 'Cuadrado');
  await page.screenshot({ path: join(artifacts, 'shift-audit.png') });

  // The close takes the declared totals from the audit; the drawer is S/ 3.00 short.
  await page.getByTestId('audit-close').click();
  await page.getByTestId('close-shift-dialog').waitFor();
  assert.equal(await page.getByTestId('declared-yape').count(), 0);
  await page.getByTestId('count-b50').fill('1');
  await page.getByTestId('count-b20').fill('1');
  await page.getByTestId('confirm-close').click();
  await page.getByTestId('shift-closed').waitFor();
  await page.getByTestId('open-shift-report').click();
  await page.getByTestId('shift-report').waitFor();
  await page.getByText('FALTANTE EFECTIVO: S/ -3.00').waitFor();
  await page.screenshot({ path: join(artifacts, 'shift-report.png') });
  const pdf = join(tiquel.dataDir, 'corte-z.pdf');
  await page.pdf({ path: pdf, width: '80mm', height: '297mm', printBackground: true });
  const text = execFileSync('pdftotext', ['-layout', pdf, '-']).toString();
  for (const line of ['CORTE Z DE CAJA DIARIA', 'Cajero:', 'Lucía Torres', 'TOTAL VENDIDO:', '(+) Entradas de Efectivo:',
    '(=) Efectivo Esperado:', 'S/ 73.00', 'FALTANTE EFECTIVO: S/ -3.00', 'Firma del Administrador']) {
    assert.ok(text.includes(line), `${line} en el PDF:\n${text}`);
  }
  // A closed shift has nothing left to audit: the screen goes back.
  await page.getByTestId('shift-report').getByRole('button', { name: 'Cerrar' }).click();
  await page.getByRole('button', { name: 'Listo' }).click();
  await page.getByTestId('shift-audit').waitFor({ state: 'detached' });
  await page.close();
});
