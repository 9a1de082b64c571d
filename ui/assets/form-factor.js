import { inWindow } from './bridge.js';

// What the program needs to tell a phone from a desktop. The on-screen keyboard shrinks the
// window while a field has focus: the height from before it opened stands, so the shell
// does not change shape under the cashier's fingers.
let keptHeight = null;

function typing() {
  const el = document.activeElement;
  return Boolean(el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.isContentEditable));
}

export function screenInfo() {
  if (!typing() || keptHeight === null) keptHeight = window.innerHeight;
  return {
    platform: inWindow ? 'DESKTOP' : 'WEB',
    coarsePointer: window.matchMedia('(pointer: coarse)').matches,
    width: window.innerWidth,
    height: keptHeight,
  };
}
