import { describe, expect, it } from 'vitest';
import { LayerRank, createKeyLayers } from './key-layers';

function press(target: EventTarget, key: string): void {
  target.dispatchEvent(new KeyboardEvent('keydown', { key }));
}

describe('key layers', () => {
  it('sends a key only to the topmost layer: highest rank, then latest opened', () => {
    const target = new EventTarget() as unknown as Window;
    const layers = createKeyLayers(target);
    const heard: string[] = [];
    const popCropper = layers.push(LayerRank.modal, () => heard.push('cropper'));
    press(target, 'Escape');
    const popDialog = layers.push(LayerRank.dialog, () => heard.push('dialog'));
    layers.push(LayerRank.modal, () => heard.push('settings'));
    press(target, 'Escape');
    popDialog();
    press(target, 'Escape');
    popCropper();
    press(target, 'Enter');
    expect(heard).toEqual(['cropper', 'dialog', 'settings', 'settings']);
  });

  it('listens on the window only while a layer is open, and a second pop is harmless', () => {
    const calls: string[] = [];
    const target = {
      addEventListener: (type: string) => calls.push(`add ${type}`),
      removeEventListener: (type: string) => calls.push(`remove ${type}`),
    } as unknown as Window;
    const layers = createKeyLayers(target);
    const popA = layers.push(LayerRank.menu, () => {});
    const popB = layers.push(LayerRank.dialog, () => {});
    popA();
    popA();
    expect(layers.size).toBe(1);
    popB();
    expect(calls).toEqual(['add keydown', 'remove keydown']);
  });
});
