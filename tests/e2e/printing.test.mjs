import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, execSync, spawn } from 'node:child_process';
import { existsSync, readdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { artifacts, launchBrowser, startSignedIn } from './helpers.mjs';

// A receipt printer on the shop's network: port 9100 of a 10.x address inside a network
// namespace of this test; every connection's bytes are kept in a file of their own.
const ns = `tiqp${process.pid}`;
const veth = `tp${process.pid % 100000}`;
let printer;
let printed;
let networkError = '';
let tiquel;
let browser;

function setUpNetwork() {
  try {
    execSync([
      `ip netns add ${ns}`, `ip link add ${veth}a type veth peer name ${veth}b`, `ip link set ${veth}b netns ${ns}`,
      `ip addr add 10.201.9.1/24 dev ${veth}a`, `ip link set ${veth}a up`,
      `ip netns exec ${ns} ip addr add 10.201.9.2/24 dev ${veth}b`, `ip netns exec ${ns} ip link set ${veth}b up`,
    ].join(' && '), { stdio: 'pipe' });
  } catch (e) {
    networkError = String(e.stderr || e);
    return false;
  }
  printed = mkdtempSync(join(tmpdir(), 'tiquel-printer-'));
  const script = [
    'import socket,sys,os', 's=socket.socket()', 's.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)',
    "s.bind(('10.201.9.2',9100))", 's.listen(4)', "open(os.path.join(sys.argv[1],'ready'),'w').close()", 'n=0',
    'while True:', ' c,_=s.accept()', " data=b''", ' while True:', '  b=c.recv(65536)', '  if not b: break', '  data+=b',
    ' n+=1', " open(os.path.join(sys.argv[1],'part'),'wb').write(data)",
    " os.rename(os.path.join(sys.argv[1],'part'), os.path.join(sys.argv[1],'job%d.bin' % n))",
  ].join('\n');
  printer = spawn('ip', ['netns', 'exec', ns, '/usr/bin/python3', '-c', script, printed], { stdio: 'inherit' });
  return true;
}

const jobs = () => readdirSync(printed).filter((f) => f.startsWith('job')).sort();
async function waitForJob(n) {
  for (let i = 0; i < 200 && jobs().length < n; i++) await new Promise((r) => setTimeout(r, 100));
  assert.ok(jobs().length >= n, `la impresora no recibio el trabajo ${n}`);
  const decoder = new URL('../tools/escpos_decode.py', import.meta.url).pathname;
  return JSON.parse(execFileSync('/usr/bin/python3', [decoder, join(printed, `job${n}.bin`)]).toString());
}

before(async () => {
  if (!setUpNetwork()) return;
  for (let i = 0; i < 100 && !existsSync(join(printed, 'ready')); i++) await new Promise((r) => setTimeout(r, 100));
  tiquel = await startSignedIn('caja@eltrigal.pe', { shiftCash: 100 });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await tiquel?.stop();
  printer?.kill('SIGKILL');
  try { execSync(`ip netns del ${ns}; ip link del ${veth}a`, { stdio: 'ignore' }); } catch { /* already gone */ }
  if (printed) rmSync(printed, { recursive: true, force: true });
});

test('a network receipt printer: test page from the settings, then the receipt of a sale by itself', async (t) => {
  if (networkError) {
    t.skip(`no se pudo crear la red de prueba (hace falta root): ${networkError}`);
    return;
  }
  const page = await browser.newPage({ viewport: { width: 1366, height: 768 } });
  await page.goto(tiquel.url);
  await page.getByTestId('tile-pos').click({ timeout: 20000 });
  await page.getByTestId('sales-screen').waitFor();

  await page.getByTestId('open-printer-settings').click();
  await page.getByTestId('printer-settings').waitFor();
  await page.getByTestId('network-printer').fill('10.201.9.2:9100');
  await page.getByTestId('use-network-printer').click();
  await page.getByTestId('printer-brand').selectOption('epson');
  await page.waitForFunction(() => document.querySelector('[data-testid="printer-brand"]')?.value === 'epson');
  await page.getByTestId('printer-test').click();
  await page.getByTestId('printer-message').getByText('Página de prueba enviada').waitFor({ timeout: 20000 });
  await page.screenshot({ path: join(artifacts, 'printer-settings.png') });
  const testPage = await waitForJob(1);
  assert.equal(testPage.lines[0].text, 'PRUEBA DE IMPRESION');
  assert.equal(testPage.lines[1].text, 'Red 10.201.9.2:9100 - Epson TM');
  assert.equal(testPage.cuts[0].type, 'partial');
  await page.getByRole('button', { name: 'Listo' }).click();

  await page.getByRole('button', { name: 'Agregar Inca Kola 500 ml' }).click();
  await page.getByTestId('charge').click();
  await page.getByTestId('checkout-dialog').waitFor();
  await page.getByTestId('exact').click();
  await page.getByTestId('validate').click();
  await page.getByTestId('receipt-window').waitFor();
  await page.getByTestId('print-status').getByText('Ticket enviado a Red 10.201.9.2:9100').waitFor({ timeout: 20000 });
  const receipt = await waitForJob(2);
  const text = receipt.lines.map((l) => l.text).join('\n');
  for (const part of ['Panadería El Trigal', 'BOLETA DE VENTA ELECTRÓNICA', 'B001-000001', 'INCA KOLA 500 ML',
    'IMPORTE TOTAL:', 'S/ 3.00', 'SON: TRES Y 00/100 SOLES']) {
    assert.ok(text.includes(part), `falta ${part} en el ticket:\n${text}`);
  }
  assert.ok(receipt.lines.every((l) => [...l.text].length * l.width <= 48), 'una linea pasa de 48 columnas');
  assert.deepEqual(receipt.pulses, []);  // the drawer stays shut unless the settings ask for it
  // Reprinting sends it again, never opening the drawer.
  await page.getByTestId('print-receipt').click();
  await waitForJob(3);
  await page.screenshot({ path: join(artifacts, 'receipt-printed.png') });
  await page.close();
});
