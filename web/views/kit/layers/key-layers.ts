// Window-wide keys (Escape, Enter) for stacked layers. Only the topmost open layer hears them, so
// one Escape closes a dialog without also closing the cropper or settings window beneath it.
// Rank follows the visual stacking; among layers of one rank the latest opened is on top.

export const LayerRank = {
  modal: 1,
  popover: 2,
  menu: 3,
  dialog: 4,
} as const;

export type LayerRankValue = (typeof LayerRank)[keyof typeof LayerRank];

interface Layer {
  readonly rank: number;
  readonly order: number;
  readonly onKey: (event: KeyboardEvent) => void;
}

export interface KeyLayers {
  // Returns the function that removes the layer again.
  push(rank: number, onKey: (event: KeyboardEvent) => void): () => void;
  readonly size: number;
}

export function createKeyLayers(target: Pick<Window, 'addEventListener' | 'removeEventListener'>): KeyLayers {
  const layers: Layer[] = [];
  let opened = 0;

  const top = (): Layer | undefined =>
    layers.reduce<Layer | undefined>(
      (best, layer) =>
        !best || layer.rank > best.rank || (layer.rank === best.rank && layer.order > best.order) ? layer : best,
      undefined,
    );

  const onKeyDown = (event: KeyboardEvent): void => top()?.onKey(event);

  return {
    push(rank, onKey) {
      const layer: Layer = { rank, order: ++opened, onKey };
      layers.push(layer);
      if (layers.length === 1) target.addEventListener('keydown', onKeyDown);
      return () => {
        const index = layers.indexOf(layer);
        if (index < 0) return;
        layers.splice(index, 1);
        if (layers.length === 0) target.removeEventListener('keydown', onKeyDown);
      };
    },
    get size() {
      return layers.length;
    },
  };
}

const pageLayers = createKeyLayers(window);

export function pushKeyLayer(rank: LayerRankValue, onKey: (event: KeyboardEvent) => void): () => void {
  return pageLayers.push(rank, onKey);
}

// Whether a layer is open: a text field under every layer (a composer, an edit box) then leaves
// Escape to the topmost one, which hears it on the window.
export const keyLayerOpen = (): boolean => pageLayers.size > 0;

// A layer that hears only Escape, which closes it.
export function closeOnEscape(rank: LayerRankValue, close: () => void): () => void {
  return pushKeyLayer(rank, (event) => {
    if (event.key !== 'Escape') return;
    event.preventDefault();
    close();
  });
}
