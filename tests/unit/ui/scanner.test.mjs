import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ScanDetector, stripScannedCode } from '../../../ui/assets/scanner.js';

// Feeds keys at the given times; returns the codes recognised.
function feed(keys) {
  const d = new ScanDetector();
  const codes = [];
  for (const [key, time] of keys) {
    const code = d.press(key, time);
    if (code) codes.push(code);
  }
  return codes;
}

function burst(text, start, gap, enterGap = gap) {
  const keys = [...text].map((c, i) => [c, start + i * gap]);
  keys.push(['Enter', start + (text.length - 1) * gap + enterGap]);
  return keys;
}

test('timing rules of the scanner', () => {
  const cases = [
    { name: 'a burst ending in Enter is a scan', keys: burst('7751271001014', 0, 8), codes: ['7751271001014'] },
    { name: 'Enter after 60 ms exactly still counts', keys: burst('7751', 0, 60), codes: ['7751'] },
    { name: 'a slow Enter is a person', keys: burst('7751271001014', 0, 8, 61), codes: [] },
    { name: 'typing at human speed is never a scan', keys: burst('7751271001014', 0, 120), codes: [] },
    { name: 'fewer than 4 characters', keys: burst('775', 0, 5), codes: [] },
    { name: 'a pause drops what came before', keys: [['9', 0], ['9', 500], ...burst('1234', 1000, 5)], codes: ['1234'] },
    { name: 'spaces around the code are trimmed', keys: burst(' 12345 ', 0, 5), codes: ['12345'] },
    { name: 'two scans in a row', keys: [...burst('11112', 0, 5), ...burst('22223', 400, 5)], codes: ['11112', '22223'] },
    { name: 'control keys add nothing', keys: [['Shift', 0], ['A', 5], ['B', 10], ['C', 15], ['D', 20], ['Enter', 25]], codes: ['ABCD'] },
  ];
  for (const c of cases) assert.deepEqual(feed(c.keys), c.codes, c.name);
});

test('the scanned code leaves a focused field', () => {
  assert.equal(stripScannedCode('pan7751271001014', '7751271001014'), 'pan');
  assert.equal(stripScannedCode('pan', '7751'), 'pan');
});
