import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { renderCrop } from './crop-render';
import ImageCropper from './ImageCropper.svelte';

// A 2D context that records what is drawn, and a canvas whose encoder yields `blob`.
function fakeContext() {
  const calls: unknown[][] = [];
  const context = {
    imageSmoothingEnabled: false,
    imageSmoothingQuality: 'low',
    fillStyle: '',
    fillRect: (...args: unknown[]) => calls.push(['fillRect', context.fillStyle, ...args]),
    drawImage: (...args: unknown[]) => calls.push(['drawImage', ...args.slice(1)]),
  };
  return { context, calls };
}

function fakeCanvas(context: object | null, blob: Blob | null) {
  const encoded: unknown[] = [];
  const canvas = {
    width: 0,
    height: 0,
    getContext: () => context,
    toBlob: (done: (b: Blob | null) => void, type: string, quality: number) => {
      encoded.push(type, quality);
      done(blob);
    },
  };
  return { canvas: canvas as unknown as HTMLCanvasElement, encoded };
}

const source = { left: 100, top: 0, width: 600, height: 600 };
const picture = {} as CanvasImageSource;

describe('renderCrop', () => {
  it('draws the source rectangle at the output size over white for JPEG and names the file', async () => {
    const { context, calls } = fakeContext();
    const { canvas, encoded } = fakeCanvas(context, new Blob(['jpeg'], { type: 'image/jpeg' }));
    const file = await renderCrop(
      picture,
      source,
      { width: 512, height: 512 },
      new File([], 'me.bmp', { type: 'image/bmp' }),
      () => canvas,
    );
    expect(file?.name).toBe('me-cropped.jpg');
    expect(file?.type).toBe('image/jpeg');
    expect([canvas.width, canvas.height]).toEqual([512, 512]);
    expect(context.imageSmoothingQuality).toBe('high');
    expect(calls).toEqual([
      ['fillRect', '#ffffff', 0, 0, 512, 512],
      ['drawImage', 100, 0, 600, 600, 0, 0, 512, 512],
    ]);
    expect(encoded).toEqual(['image/jpeg', 0.92]);
  });

  it('keeps a PNG transparent: no fill', async () => {
    const { context, calls } = fakeContext();
    const { canvas } = fakeCanvas(context, new Blob(['png'], { type: 'image/png' }));
    const file = await renderCrop(
      picture,
      source,
      { width: 10, height: 10 },
      new File([], 'a.png', { type: 'image/png' }),
      () => canvas,
    );
    expect(file?.name).toBe('a-cropped.png');
    expect(calls.map((c) => c[0])).toEqual(['drawImage']);
  });

  it('names a WebP that the encoder could only make as PNG for what it holds', async () => {
    const { context } = fakeContext();
    const { canvas } = fakeCanvas(context, new Blob(['png'], { type: 'image/png' }));
    const file = await renderCrop(
      picture,
      source,
      { width: 10, height: 10 },
      new File([], 'a.webp', { type: 'image/webp' }),
      () => canvas,
    );
    expect([file?.name, file?.type]).toEqual(['a-cropped.png', 'image/png']);
  });

  it.each([
    { why: 'no 2D context', context: null, blob: new Blob(['x'], { type: 'image/jpeg' }) },
    { why: 'the encoder yields nothing', context: fakeContext().context, blob: null },
    { why: 'the encoder yields no bytes', context: fakeContext().context, blob: new Blob([], { type: 'image/jpeg' }) },
  ])('gives nothing when $why', async ({ context, blob }) => {
    const { canvas } = fakeCanvas(context, blob);
    expect(await renderCrop(picture, source, { width: 1, height: 1 }, new File([], 'a.jpg'), () => canvas)).toBeNull();
  });

  it('gives nothing when drawing throws', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { context } = fakeContext();
    context.drawImage = () => {
      throw new DOMException('broken', 'InvalidStateError');
    };
    const { canvas } = fakeCanvas(context, new Blob(['x']));
    expect(await renderCrop(picture, source, { width: 1, height: 1 }, new File([], 'a.jpg'), () => canvas)).toBeNull();
    expect(warn).toHaveBeenCalled();
    warn.mockRestore();
  });
});

describe('ImageCropper', () => {
  let cropper: ReturnType<typeof mount> | null = null;
  const onApply = vi.fn();
  const onCancel = vi.fn();
  const photo = (type = 'image/jpeg', name = 'photo.jpeg'): File =>
    new File([new Uint8Array([1, 2, 3])], name, { type });

  const open = (file: File, props: Record<string, unknown> = {}) => {
    cropper = mount(ImageCropper, { target: document.body, props: { file, onApply, onCancel, ...props } });
    flushSync();
  };
  const applyButton = (): HTMLButtonElement => document.querySelector<HTMLButtonElement>('footer .btn--primary')!;
  const errorText = (): string | undefined => document.querySelector('[role="alert"]')?.textContent?.trim();
  const picture = (): HTMLImageElement | null => document.querySelector('.picture');

  // An 800 × 600 picture in a 300 px wide square frame.
  async function loadPicture(): Promise<void> {
    vi.spyOn(HTMLImageElement.prototype, 'naturalWidth', 'get').mockReturnValue(800);
    vi.spyOn(HTMLImageElement.prototype, 'naturalHeight', 'get').mockReturnValue(600);
    vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockReturnValue(300);
    await vi.waitFor(() => expect(picture()).not.toBeNull());
    picture()!.dispatchEvent(new Event('load'));
    flushSync();
  }

  afterEach(() => {
    if (cropper) unmount(cropper);
    cropper = null;
    document.body.innerHTML = '';
    vi.restoreAllMocks();
    onApply.mockReset();
    onCancel.mockReset();
  });

  it('fits the picture, then applies a 512 × 512 crop of its centre', async () => {
    const { context, calls } = fakeContext();
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(context as unknown as CanvasRenderingContext2D);
    vi.spyOn(HTMLCanvasElement.prototype, 'toBlob').mockImplementation((done) =>
      done(new Blob(['j'], { type: 'image/jpeg' })),
    );
    open(photo(), { maxOutputSize: 512 });
    await loadPicture();
    expect(picture()!.style.transform).toBe('translate(-50px, 0px) scale(0.5)');
    applyButton().click();
    await vi.waitFor(() => expect(onApply).toHaveBeenCalledTimes(1));
    const result = onApply.mock.calls[0][0] as File;
    expect([result.name, result.type]).toEqual(['photo-cropped.jpg', 'image/jpeg']);
    expect(calls[1]).toEqual(['drawImage', 100, 0, 600, 600, 0, 0, 512, 512]);
  });

  it.each([
    { why: 'there is no 2D context', context: null, blob: new Blob(['j'], { type: 'image/jpeg' }) },
    { why: 'encoding yields no data', context: fakeContext().context, blob: null },
  ])('shows an error and hands nothing on when $why', async ({ context, blob }) => {
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(context as CanvasRenderingContext2D | null);
    vi.spyOn(HTMLCanvasElement.prototype, 'toBlob').mockImplementation((done) => done(blob));
    open(photo());
    await loadPicture();
    applyButton().click();
    await vi.waitFor(() => expect(errorText()).toBe('Something went wrong.'));
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', cancelable: true }));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(onApply).not.toHaveBeenCalled();
    expect(onCancel).not.toHaveBeenCalled();
  });

  it('logs a file that cannot be read, shows an error and offers no Apply', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(FileReader.prototype, 'readAsDataURL').mockImplementation(function (this: FileReader) {
      this.onerror?.(new ProgressEvent('error') as ProgressEvent<FileReader>);
    });
    open(photo());
    expect(logged).toHaveBeenCalledWith('[cropper] FileReader failed:', null);
    expect(errorText()).toBe('Something went wrong.');
    expect(applyButton().disabled).toBe(true);
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', cancelable: true }));
    expect(onApply).not.toHaveBeenCalled();
  });

  it('hands a GIF on unchanged, with its note and without zoom controls', async () => {
    const gif = photo('image/gif', 'party.gif');
    open(gif);
    expect(document.querySelector('.note')?.textContent).toBe('GIFs are uploaded uncropped to preserve animation.');
    expect(document.querySelector('.zoom')).toBeNull();
    applyButton().click();
    expect(onApply).toHaveBeenCalledWith(gif);
  });

  it('cancels on Escape, the backdrop and the Cancel button, and never closes itself', () => {
    open(photo());
    const escape = new KeyboardEvent('keydown', { key: 'Escape', cancelable: true });
    window.dispatchEvent(escape);
    expect(escape.defaultPrevented).toBe(true);
    document.querySelector<HTMLElement>('.backdrop')!.click();
    document.querySelector<HTMLElement>('.modal')!.click();
    document.querySelector<HTMLButtonElement>('footer .btn--ghost')!.click();
    expect(onCancel).toHaveBeenCalledTimes(3);
    expect(document.querySelector('.modal')).not.toBeNull();
  });
});
