import { inWindow } from './bridge.js';

// What the program needs to tell a phone from a desktop. The on-screen keyboard shrinks the
// window while a field has focus: the height from before it opened stands, so the shell
// does not change shape under the cashier's fingers. On a touch screen the width is the
// device's: a page wider than the screen grows the layout viewport (and `innerWidth`) on a
// phone, and a phone frame must not turn into the desktop one because a table overflowed.
let keptHeight = null;

function typing() {
  const el = document.activeElement;
  return Boolean(el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.isContentEditable));
}

function deviceWidth() {
  const coarse = window.matchMedia('(pointer: coarse)').matches;
  const visible = window.visualViewport ? Math.round(window.visualViewport.width * window.visualViewport.scale) : window.innerWidth;
  return coarse && window.screen?.width ? Math.min(window.screen.width, visible) : window.innerWidth;
}

export function screenInfo() {
  if (!typing() || keptHeight === null) keptHeight = window.innerHeight;
  return {
    platform: inWindow ? 'DESKTOP' : 'WEB',
    coarsePointer: window.matchMedia('(pointer: coarse)').matches,
    width: deviceWidth(),
    height: keptHeight,
  };
}
