import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, startTiquel } from './helpers.mjs';

let tiquel;
let browser;

before(async () => {
  tiquel = await startTiquel();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await tiquel?.stop();
});

test('a chosen logo is scaled to fit 300 x 300 in the browser engine; a file that is not an image is refused', async () => {
  const page = await browser.newPage();
  await page.goto(tiquel.url);
  await page.waitForLoadState('networkidle');
  const result = await page.evaluate(async () => {
    const { prepareLogo } = await import('/assets/logo.js');
    const canvas = document.createElement('canvas');
    canvas.width = 640;
    canvas.height = 480;
    const ctx = canvas.getContext('2d');
    ctx.fillStyle = '#0a7d6e';
    ctx.fillRect(0, 0, 640, 480);
    ctx.fillStyle = '#ffffff';
    ctx.fillRect(100, 100, 200, 100);
    const png = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
    const logo = await prepareLogo(new File([png], 'logo.png', { type: 'image/png' }));
    const back = new Image();
    back.src = logo.dataUrl;
    await back.decode();
    let refused = '';
    try {
      await prepareLogo(new File(['no soy una imagen'], 'logo.png', { type: 'image/png' }));
    } catch (e) {
      refused = e.message;
    }
    return { start: logo.dataUrl.slice(0, 23), width: logo.width, height: logo.height, kb: logo.kb,
      decoded: [back.naturalWidth, back.naturalHeight], refused };
  });
  assert.equal(result.start, 'data:image/webp;base64,');
  assert.deepEqual([result.width, result.height], [300, 225]);
  assert.deepEqual(result.decoded, [300, 225]);
  assert.match(result.kb, /^\d+\.\d$/);
  assert.equal(result.refused, 'No se pudo procesar el logo. Intente con otra imagen.');
  await page.close();
});
