// Starts `tiquel --serve` in a fresh data folder and headless chromium pointed at it.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { randomBytes, randomUUID } from 'node:crypto';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

export const artifacts = process.env.TIQUEL_ARTIFACTS ?? join(tmpdir(), 'tiquel-artifacts');
mkdirSync(artifacts, { recursive: true });

// `machine`: another machine's identifier (32 hexadecimal digits), so that a second device of a
// test is a second machine to the cloud: the program then runs with its own /etc/machine-id
// in a mount namespace (the tests run as root).
export async function startTiquel({ demoData = false, dataDir: given = null, extraArgs = [], machine = null } = {}) {
  const binary = process.env.TIQUEL_BINARY;
  if (!binary) throw new Error('TIQUEL_BINARY no esta definido');
  const dataDir = given ?? mkdtempSync(join(tmpdir(), 'tiquel-e2e-'));
  let command = binary;
  const args = ['--serve', '--data-dir', dataDir];
  if (demoData) args.push('--demo-data');
  args.push(...extraArgs);
  if (machine) {
    if (!/^[0-9a-f]{32}$/.test(machine)) throw new Error('identificador de maquina no valido');
    const idFile = join(dataDir, '.machine-id');
    writeFileSync(idFile, `${machine}\n`);
    args.unshift(binary);
    args.unshift('-m', 'sh', '-c', 'mount --bind "$0" /etc/machine-id && exec "$@"', idFile);
    command = 'unshare';
  }
  const child = spawn(command, args, {
    stdio: ['ignore', 'pipe', 'inherit'],
    env: { ...process.env, DISPLAY: '', WAYLAND_DISPLAY: '' },
  });
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('tiquel no imprimio su URL')), 60000);
    createInterface({ input: child.stdout }).on('line', (line) => {
      const m = /^UI: (http:\/\/127\.0\.0\.1:\d+\/#token=[0-9a-f]{64})$/.exec(line);
      if (m) { clearTimeout(timer); resolve(m[1]); }
    });
    child.on('exit', (code) => reject(new Error(`tiquel termino con ${code}`)));
  });
  return {
    url,
    dataDir,
    async stop({ keepData = false } = {}) {
      const exited = new Promise((resolve) => child.on('exit', resolve));
      child.kill('SIGTERM');
      await exited;
      if (!keepData) rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

export async function launchBrowser() {
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
  // A page that breaks or never gets a file says so in the test's log (a run elsewhere leaves
  // only its log).
  const newPage = browser.newPage.bind(browser);
  browser.newPage = async (...args) => {
    const page = await newPage(...args);
    page.on('pageerror', (e) => console.error(`[pagina] error: ${e}`));
    page.on('requestfailed', (r) => console.error(`[pagina] pedido fallido: ${r.url()} ${r.failure()?.errorText ?? ''}`));
    return page;
  };
  return browser;
}

// A device with the demonstration businesses and a user of the first one signed in; with
// `shiftCash`, that user also has a cash shift open with that float.
// What `make run` starts on a new machine: the demonstration, its main business in a cloud of
// its own. Stop the Tiquel first, then the cloud.
export async function startDemoWithCloud() {
  const cloud = await startCloud();
  try {
    return { cloud, tiquel: await startTiquel({ demoData: true, extraArgs: [...cloud.args, '--demo-cloud'] }) };
  } catch (error) {
    await cloud.stop();
    throw error;
  }
}

export async function startSignedIn(email, { shiftCash = null, extraArgs = [], prepare = null } = {}) {
  const first = await startTiquel({ demoData: true });
  await first.stop({ keepData: true });
  prepareSession(first.dataDir, email);
  if (prepare) prepare(first.dataDir);
  if (shiftCash !== null) openShift(first.dataDir, email, shiftCash);
  return startTiquel({ dataDir: first.dataDir, extraArgs });
}

// A cloud with the device's business, and the device approved for it (a staff member asked,
// the owner approved) and then signed in as `email`: it synchronises with the cloud.
export async function startSignedInWithCloud(email, browser) {
  const cloud = await startCloud();
  const first = await startTiquel({ demoData: true, extraArgs: cloud.args });
  const owner = await ownerInCloud(cloud, first.dataDir, 'tenant-demo-001');
  const page = await browser.newPage();
  await page.goto(first.url);
  await approveDevice(page, cloud, owner, email);
  await page.close();
  await first.stop({ keepData: true });
  prepareSession(first.dataDir, email);
  const tiquel = await startTiquel({ dataDir: first.dataDir, extraArgs: cloud.args });
  return {
    cloud,
    tiquel,
    owner,
    async stop() {
      await tiquel.stop();
      await cloud.stop();
    },
  };
}

// The cloud's HTTP surface as the tests' other parties use it (an owner on another device).
export function cloudApi(cloud) {
  const key = readFileSync(cloud.keyFile, 'utf8').trim();
  // `who`: an access token, or {token, deviceId, secret} for a call from that device.
  const call = async (method, path, body, who) => {
    const token = typeof who === 'object' && who !== null ? who.token : who;
    const headers = { apikey: key, authorization: `Bearer ${token ?? key}`, 'content-type': 'application/json' };
    if (typeof who === 'object' && who?.deviceId) {
      headers['x-device-id'] = who.deviceId;
      headers['x-device-secret'] = who.secret;
    }
    const response = await fetch(cloud.url + path, {
      method,
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = await response.json().catch(() => null);
    if (!response.ok) throw new Error(`${path}: ${response.status} ${JSON.stringify(answer)}`);
    return answer;
  };
  return {
    signUp: (email, password) => call('POST', '/auth/v1/signup', { email, password }).then((s) => s.access_token),
    signIn: (email, password) => call('POST', '/auth/v1/token?grant_type=password', { email, password })
      .then((s) => s.access_token),
    rpc: (name, params, token) => call('POST', `/rest/v1/rpc/${name}`, params, token),
    get: (path, token) => call('GET', path, undefined, token),
  };
}

// The newest e-mail the cloud left in its folder (with no SMTP server), to `to` when given.
export function newestMail(cloud, to = null) {
  return readdirSync(cloud.mailDir).filter((f) => f.endsWith('.eml')).sort()
    .map((f) => readFileSync(join(cloud.mailDir, f), 'utf8'))
    .filter((m) => to === null || m.includes(`To: ${to}`)).at(-1);
}

// The 6-digit code of an administrator's mail.
export const mailedCode = (mail) => /\n {4}(\d{6})\r?\n/.exec(mail)[1];

// The business of a device's store in the cloud, as its owner leaves it from another device:
// the owner's account, the store registered, and the store's staff uploaded (with their
// password hashes, as a till uploads them). Returns the owner's session on her office PC
// ({token, deviceId, secret}), for the calls of `cloudApi`.
export async function ownerInCloud(cloud, dataDir, tenantId, email = `duena-${tenantId}@tiquel.test`) {
  const api = cloudApi(cloud);
  const token = await api.signUp(email, 'clave-de-la-duena');
  await api.rpc('register_store', { p_tenant_id: tenantId, p_business_name: tenantId }, token);
  // The cloud takes records only from a device of the business: the owner's office PC, which
  // she trusted with the code the cloud mailed her.
  const desk = { token, deviceId: randomUUID(), secret: randomBytes(32).toString('base64url') };
  await api.rpc('begin_admin_device_trust', {}, desk);
  const code = mailedCode(newestMail(cloud, email));
  await api.rpc('confirm_admin_device_trust', { p_email: email, p_code: code }, desk);
  const rows = queryStore(dataDir, 'SELECT doc FROM users')
    .map(([doc]) => JSON.parse(doc))
    .filter((u) => u.tenantId === tenantId && !['SUPERADMIN', 'ADMIN', 'AREA_MANAGER', 'SUPERVISOR'].includes(u.role))
    .map((u) => ({ tenant_id: tenantId, entity: 'users', id: u.id, data: u }));
  await api.rpc('push_sync_records', { p_rows: rows }, desk);
  return desk;
}

// Gets the device approved as a real one is: on its access screen a staff member asks with
// their e-mail and password, the owner approves from another device, and the device is told.
export async function approveDevice(page, cloud, ownerToken, email, password = 'tiquel2026') {
  await waitShown(page, 'device-request-form', { name: 'device-request-form' });
  await page.getByTestId('device-email').fill(email);
  await page.getByTestId('device-password').fill(password);
  await page.getByTestId('device-request').click();
  await page.getByTestId('device-pending').waitFor({ timeout: 60000 });
  const api = cloudApi(cloud);
  const [request] = await api.get('/rest/v1/device_access_requests?status=eq.PENDING&select=id', ownerToken);
  await api.rpc('decide_device_access', { p_request_id: request.id, p_approve: true }, ownerToken);
  await page.getByTestId('device-check').click();
  await page.getByTestId('device-access').waitFor({ state: 'detached', timeout: 60000 });
}

// tiquel-cloud on a free loopback port with the embedded engine in a fresh folder. `pause`
// stops the server and `resume` starts it again on the same port and data, as when a shop's
// internet goes down and comes back.
// SUNAT's stand-in on a free port of this machine: {url, received(), stop()}.
async function startSunatSimulator(dataDir) {
  const binary = process.env.TIQUEL_SUNAT_SIM_BINARY;
  if (!binary) throw new Error('TIQUEL_SUNAT_SIM_BINARY no esta definido');
  const child = spawn(binary, ['--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('tiquel-sunat-sim no imprimio su URL')), 30000);
    createInterface({ input: child.stdout }).on('line', (line) => {
      const m = /escuchando en (http:\/\/127\.0\.0\.1:\d+\/\S+)/.exec(line);
      if (m) { clearTimeout(timer); resolve(m[1]); }
    });
    child.on('exit', (code) => reject(new Error(`tiquel-sunat-sim termino con ${code}`)));
  });
  const base = new URL(url).origin;
  return {
    url,
    async received() { return (await fetch(`${base}/sim/received`)).json(); },
    async stop() {
      if (child.exitCode !== null) return;
      const exited = new Promise((resolve) => child.on('exit', resolve));
      child.kill('SIGTERM');
      await exited;
    },
  };
}

// `sunat`: the test environment's documents go to a SUNAT stand-in of the test's own.
export async function startCloud({ sunat = false } = {}) {
  const binary = process.env.TIQUEL_CLOUD_BINARY;
  if (!binary) throw new Error('TIQUEL_CLOUD_BINARY no esta definido');
  const dataDir = mkdtempSync(join(tmpdir(), 'tiquel-cloud-e2e-'));
  const config = writeCloudConfig(dataDir);
  const simulator = sunat ? await startSunatSimulator(dataDir) : null;
  const extra = simulator ? ['--sunat-beta-url', simulator.url, '--sunat-consult-url', simulator.url] : [];
  const launch = (port) => {
    const child = spawn(binary, ['--port', String(port), '--data-dir', dataDir, '--config', config, ...extra], {
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    const url = new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('tiquel-cloud no imprimio su URL')), 60000);
      createInterface({ input: child.stdout }).on('line', (line) => {
        const m = /escuchando en (http:\/\/127\.0\.0\.1:\d+)/.exec(line);
        if (m) { clearTimeout(timer); resolve(m[1]); }
      });
      child.on('exit', (code) => reject(new Error(`tiquel-cloud termino con ${code}`)));
    });
    return { child, url };
  };
  const halt = async (child) => {
    if (child.exitCode !== null) return;
    const exited = new Promise((resolve) => child.on('exit', resolve));
    child.kill('SIGTERM');
    await exited;
  };
  let running = launch(0);
  const url = await running.url;
  return {
    url,
    keyFile: join(dataDir, 'public-key'),
    // Without an SMTP server the cloud leaves its e-mails here.
    mailDir: join(dataDir, 'mail'),
    args: ['--cloud', url, '--cloud-key-file', join(dataDir, 'public-key')],
    async pause() { await halt(running.child); },
    async resume() {
      running = launch(new URL(url).port);
      await running.url;
    },
    sunat: simulator,
    async stop() {
      await halt(running.child);
      await simulator?.stop();
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

// Cheap password hashing: the browser tests sign up accounts, they do not measure PBKDF2.
function writeCloudConfig(dir) {
  const file = join(dir, 'config.json');
  writeFileSync(file, JSON.stringify({ password_iterations: 10000 }));
  return file;
}

// An open cash shift for a user, written as the shift opening writes it.
export function openShift(dataDir, email, initialCash) {
  return execFileSync('/usr/bin/python3', [new URL('./open_shift.py', import.meta.url).pathname, dataDir, email,
    String(initialCash)]).toString().trim();
}

// The administrator's 4-digit code computed apart from the program: RFC 6238 with HMAC-SHA-1,
// five-minute steps, the last four digits, by Python's standard library.
export function voidCodeOf(seed) {
  const script = 'import hmac,hashlib,struct,sys,time\n'
    + 'key=bytes.fromhex(sys.argv[1]);c=int(time.time()*1000)//300000\n'
    + 'h=hmac.new(key,struct.pack(">Q",c),hashlib.sha1).digest();o=h[-1]&15\n'
    + 'print("%04d"%((struct.unpack(">I",h[o:o+4])[0]&0x7fffffff)%10000))';
  return execFileSync('/usr/bin/python3', ['-c', script, seed]).toString().trim();
}

// Rows of the data folder's database, read with Debian's python3 (its own sqlite3 module).
export function queryStore(dataDir, sql) {
  const script = 'import json,sqlite3,sys\n'
    + 'db=sqlite3.connect(sys.argv[1])\n'
    + 'print(json.dumps([list(r) for r in db.execute(sys.argv[2])]))';
  const out = execFileSync('/usr/bin/python3', ['-c', script, join(dataDir, 'Panetro_LocalDB.sqlite'), sql]);
  return JSON.parse(out.toString());
}

// Changes the data folder's database while Tiquel is stopped (the records' own columns).
export function writeStore(dataDir, sql) {
  const script = 'import sqlite3,sys\n'
    + 'db=sqlite3.connect(sys.argv[1])\n'
    + 'db.execute(sys.argv[2])\n'
    + 'db.commit()';
  execFileSync('/usr/bin/python3', ['-c', script, join(dataDir, 'Panetro_LocalDB.sqlite'), sql]);
}

// Adds a record to the data folder's database while Tiquel is stopped, its indexed columns
// ("c_" and the field's name) filled from the record as the program fills them.
export function putRecord(dataDir, table, doc) {
  const script = 'import json,sqlite3,sys\n'
    + 'db=sqlite3.connect(sys.argv[1]);t=sys.argv[2];d=json.loads(sys.argv[3])\n'
    + 'cols=[r[1] for r in db.execute(\'PRAGMA table_info("%s")\' % t) if r[1].startswith("c_")]\n'
    + 'def v(x):\n'
    + '  return (1 if x else 0) if isinstance(x,bool) else (None if isinstance(x,(dict,list)) else x)\n'
    + 'names=["k","doc"]+cols;vals=[d["id"],json.dumps(d)]+[v(d.get(c[2:])) for c in cols]\n'
    + 'db.execute(\'INSERT INTO "%s" (%s) VALUES (%s)\' % (t,",".join(\'"%s"\' % n for n in names),",".join("?"*len(names))),vals)\n'
    + 'db.commit()';
  execFileSync('/usr/bin/python3', ['-c', script, join(dataDir, 'Panetro_LocalDB.sqlite'), table, JSON.stringify(doc)]);
}

// A signed-in session for a user of the data folder, written as the login writes it.
export function prepareSession(dataDir, email) {
  execFileSync('/usr/bin/python3', [new URL('./prepare_session.py', import.meta.url).pathname, dataDir, email]);
}

// A hardware scanner: the code typed 5 ms apart, then Enter. The key events carry the times a
// scanner gives them, so a busy test machine does not spread the burst out.
export async function scan(page, code) {
  // Keys pressed by the test just before (+, -) would join the burst, as the detector's 60 ms
  // rule says; a scanner's burst comes after a pause.
  await page.waitForTimeout(100);
  const cdp = await page.context().newCDPSession(page);
  let t = Date.now() / 1000;
  const key = async (params) => {
    await cdp.send('Input.dispatchKeyEvent', { type: 'keyDown', timestamp: t, ...params });
    await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', timestamp: t, key: params.key, code: params.code,
      windowsVirtualKeyCode: params.windowsVirtualKeyCode });
    t += 0.005;
  };
  for (const ch of code) await key({ key: ch, text: ch });
  await key({ key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 13, text: '\r' });
  await cdp.detach();
}

// Waits until the element with this test id shows exactly this text.
export function textIs(page, testid, text) {
  return page.waitForFunction(
    ([id, t]) => document.querySelector(`[data-testid="${id}"]`)?.textContent.trim() === t, [testid, text]);
}

// The sign-up form of a new business opened and filled: `fields` by the form's names
// (ownerName, email, password, businessName, tradeName, taxId, address); not yet sent.
export async function fillNewBusiness(page, fields, { timeout = 60000 } = {}) {
  await page.getByTestId('new-business-open').click({ timeout });
  for (const [name, value] of Object.entries(fields)) await page.getByTestId('new-' + name).fill(value);
}

// Waits for a screen part; when it never shows, the failure says what the page showed instead
// and keeps a screenshot of it (a run elsewhere leaves only its log).
export async function waitShown(page, testid, { timeout = 60000, name = testid } = {}) {
  try {
    await page.getByTestId(testid).waitFor({ timeout });
  } catch (error) {
    const shown = await page.evaluate(() => document.body?.innerText ?? '').catch(() => '(sin pagina)');
    await page.screenshot({ path: join(artifacts, `not-shown-${name}.png`) }).catch(() => {});
    throw new Error(`${testid} no aparecio; la pagina mostraba: ${shown.slice(0, 600).replace(/\s+/g, ' ')}`,
      { cause: error });
  }
}

// Every visible button and field of the screen, or of the open dialog, that is smaller than a
// finger (44 px); checkboxes 24 px.
export async function smallTargets(page, scope) {
  return page.evaluate((sel) => {
    const root = document.querySelector(sel) ?? document;
    const out = [];
    for (const el of root.querySelectorAll('button, input, select, [role="tab"]')) {
      const r = el.getBoundingClientRect();
      if (r.width === 0 || r.height === 0) continue;
      const style = getComputedStyle(el);
      if (style.visibility === 'hidden') continue;
      const min = el.type === 'checkbox' || el.type === 'radio' ? 24 : 44;
      if (Math.round(r.height) < min || Math.round(r.width) < Math.min(min, 44))
        out.push(`${el.tagName.toLowerCase()} "${(el.getAttribute('aria-label') ?? el.textContent ?? el.name).trim().slice(0, 30)}" ${Math.round(r.width)}×${Math.round(r.height)}`);
    }
    return out;
  }, scope);
}

// Signs in through the login form, as a person does (a tap on a touch screen).
export async function signInWithForm(page, email, password = 'tiquel2026', { tap = false } = {}) {
  // A program that has just put its demonstration in the cloud may answer late on a loaded machine.
  await waitShown(page, 'login-form', { timeout: 150000, name: 'login-form' });
  await page.getByTestId('login-email').fill(email);
  await page.getByTestId('login-password').fill(password);
  const submit = page.getByTestId('login-submit');
  await (tap ? submit.tap() : submit.click());
}
