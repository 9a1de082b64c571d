// A hardware barcode scanner types like a very fast keyboard and ends with Enter. The
// detector tells such a burst from a person typing: every key more than 60 ms after the
// previous one starts over, and an Enter counts as a scan only when it comes within 60 ms
// of the previous key after at least 4 characters.
export const SCAN_GAP_MS = 60;
export const SCAN_MIN_LENGTH = 4;

export class ScanDetector {
  constructor() {
    this.buffer = '';
    this.last = null;
  }

  // One key press at `time` (ms). Returns the scanned code when this Enter ends a scan.
  press(key, time) {
    const quick = this.last !== null && time - this.last <= SCAN_GAP_MS;
    if (!quick) this.buffer = '';
    this.last = time;
    if (key === 'Enter') {
      const code = this.buffer.trim();
      this.buffer = '';
      return quick && code.length >= SCAN_MIN_LENGTH ? code : null;
    }
    if (key.length === 1) this.buffer += key;
    return null;
  }

  reset() {
    this.buffer = '';
    this.last = null;
  }
}

// The scanner typed into a focused field too: take the code back out of it.
export function stripScannedCode(value, code) {
  return value.endsWith(code) ? value.slice(0, value.length - code.length) : value;
}
