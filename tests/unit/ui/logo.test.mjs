import { test } from 'node:test';
import assert from 'node:assert/strict';
import { logoKb, logoSize } from '../../../ui/assets/logo.js';

test('the logo fits 300 x 300 keeping its proportions', () => {
  const cases = [
    [[640, 480], [300, 225]],
    [[480, 640], [225, 300]],
    [[300, 300], [300, 300]],
    [[1000, 1000], [300, 300]],
    [[200, 100], [200, 100]],
    [[1000, 3], [300, 1]],
    [[301, 1000], [90, 300]],
  ];
  for (const [[w, h], [ew, eh]] of cases) assert.deepEqual(logoSize(w, h), { width: ew, height: eh }, `${w}x${h}`);
});

test('the size shown is that of the decoded image, in KB with one decimal', () => {
  const bytes = Buffer.alloc(2050, 7);
  for (const n of [2048, 2049, 2050]) {
    const url = 'data:image/jpeg;base64,' + bytes.subarray(0, n).toString('base64');
    assert.equal(logoKb(url), (n / 1024).toFixed(1));
  }
});
