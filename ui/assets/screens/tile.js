import { useEffect, useState } from 'preact/hooks';
import { html } from '../html.js';
import { invoke } from '../bridge.js';

// A launcher tile: its name, why it does not open, and a count that asks for attention.
export function Tile({ tile, onOpen }) {
  const note = tile.label || tile.hint;
  return html`
    <button class=${'tile' + (tile.enabled ? '' : ' tile--disabled')} disabled=${!tile.enabled}
            title=${tile.hint || ''} data-testid=${'tile-' + tile.id} onClick=${() => onOpen(tile)}>
      <span class="tile__name">${tile.name}</span>
      ${tile.badge ? html`<span class="tile__badge" data-testid=${'badge-' + tile.id}>${tile.badge}</span>` : null}
      ${note && !tile.enabled ? html`<span class="tile__note">${tile.label || 'No autorizado'}</span>` : null}
      ${tile.soon && tile.enabled ? html`<span class="tile__note" data-testid=${'soon-' + tile.id}>Próximamente</span>` : null}
    </button>`;
}

// The tiles of either layout, in their sections (the grid is one untitled section).
export function tileSections(home) {
  if (!home) return [];
  return home.areas ? home.areas : [{ title: '', tiles: home.tiles }];
}

// The launcher as the program filters it for the term typed; answers to an older term are
// dropped. Returns [term, setTerm, the home to draw].
export function useHomeSearch(home) {
  const [term, setTerm] = useState('');
  const [shown, setShown] = useState(home);
  useEffect(() => {
    let current = true;
    invoke('shell.home', { search: term }).then((answer) => { if (current) setShown(answer); }).catch(() => {});
    return () => { current = false; };
  }, [term, home]);
  return [term, setTerm, shown];
}
