import { describe, expect, it } from 'vitest';
import { createRnnoiseLoader } from './load-worklets';

// The smallest WebAssembly module: the magic number and version 1.
const EMPTY_MODULE = new Uint8Array([0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00]).buffer;

describe("RNNoise's WebAssembly", () => {
  it('is fetched and compiled once for concurrent and later callers; a failed load is tried again', async () => {
    const answers: (() => Promise<ArrayBuffer>)[] = [
      () => Promise.reject(new TypeError('Failed to fetch')),
      async () => new Uint8Array([1, 2, 3]).buffer,
      async () => EMPTY_MODULE,
    ];
    let fetches = 0;
    const load = createRnnoiseLoader(() => answers[fetches++]());

    await expect(load()).rejects.toThrow('Failed to fetch');
    // Bytes that do not compile are a failed load as well.
    await expect(load()).rejects.toThrow(WebAssembly.CompileError);
    const [first, second] = await Promise.all([load(), load()]);
    expect(first).toBeInstanceOf(WebAssembly.Module);
    expect(second).toBe(first);
    expect(await load()).toBe(first);
    expect(fetches).toBe(3);
  });
});
