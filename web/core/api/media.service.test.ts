import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { chatBaseUrl } from './service-config';
import { authToken } from '../stores';
import { ackSocket, type AckSocket } from '../testing/ack-socket';
import {
  createMediaUploader,
  isImageType,
  isVideoType,
  maxUploadBytes,
  mediaUrl,
  mediaUrlFresh,
  resolveMediaPath,
  type UploadProgress,
} from './media.service';

const bytes = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 255]);

function file(type: string, name = 'pic.png', size?: number): File {
  const f = new File([bytes], name, { type });
  if (size !== undefined) Object.defineProperty(f, 'size', { value: size });
  return f;
}

describe('uploadMedia', () => {
  let chat: AckSocket;
  let upload: ReturnType<typeof createMediaUploader>['uploadMedia'];
  let progress: UploadProgress[];
  const onProgress = (p: UploadProgress) => progress.push(p);
  const percents = () => progress.map((p) => `${p.phase} ${p.percent}`);

  beforeEach(() => {
    vi.useFakeTimers();
    chat = ackSocket();
    upload = createMediaUploader({ link: chat.link }).uploadMedia;
    progress = [];
  });

  afterEach(() => vi.useRealTimers());

  // The file reader reports through tasks of its own: step the clock a millisecond at a time
  // (boundedly) until the upload has been sent.
  const readFile = async () => {
    for (let i = 0; i < 20 && chat.sent('media:upload').length === 0; i++) await vi.advanceTimersByTimeAsync(1);
  };

  it('sends the bytes as a binary attachment and reports reading, simulated sending and done', async () => {
    const uploading = upload(file('image/png'), { onProgress, serverId: 12 });
    await readFile();
    const [payload] = chat.sent('media:upload') as Record<string, unknown>[];
    expect(Object.keys(payload).sort()).toEqual(['data', 'mimeType', 'originalName', 'serverId']);
    expect(payload.data).toBeInstanceOf(ArrayBuffer);
    expect([...new Uint8Array(payload.data as ArrayBuffer)]).toEqual([...bytes]);
    expect(payload).toMatchObject({ mimeType: 'image/png', originalName: 'pic.png', serverId: 12 });

    // A small file is expected to take the minimum 400 ms: 17.5 points every 200 ms, at most 95.
    await vi.advanceTimersByTimeAsync(600);
    chat.reply('media:upload', { mediaId: 77, filename: 'f1.png' });
    expect(await uploading).toEqual({
      mediaId: 77,
      filename: 'f1.png',
      originalName: 'pic.png',
      mimeType: 'image/png',
      sizeBytes: bytes.length,
    });
    expect(percents()).toEqual([
      'reading 0',
      'reading 60',
      'sending 60',
      'sending 78',
      'sending 95',
      'sending 95',
      'done 100',
    ]);
    expect(progress.at(-1)).toEqual({
      phase: 'done',
      percent: 100,
      bytesProcessed: bytes.length,
      bytesTotal: bytes.length,
    });
    await vi.advanceTimersByTimeAsync(1_000);
    expect(progress).toHaveLength(7);
  });

  it('without a progress callback starts no timer beyond the acknowledgement time-out of 60 s', async () => {
    const uploading = upload(file('video/webm', 'clip.webm'));
    await readFile();
    expect(chat.sent('media:upload')[0]).not.toHaveProperty('serverId');
    expect(vi.getTimerCount()).toBe(1);
    await vi.advanceTimersByTimeAsync(59_998);
    chat.reply('media:upload', { mediaId: 5, originalName: 'stored.webm', mimeType: 'video/webm', sizeBytes: 3 });
    expect(await uploading).toEqual({
      mediaId: 5,
      filename: '',
      originalName: 'stored.webm',
      mimeType: 'video/webm',
      sizeBytes: 3,
    });
  });

  it.each([
    ['a HEIC picture', file('image/heic', 'a.heic'), 'Bu dosya türü desteklenmiyor (PNG, JPG, GIF, WEBP, MP4, WEBM).'],
    ['a PDF', file('application/pdf', 'a.pdf'), 'Bu dosya türü desteklenmiyor (PNG, JPG, GIF, WEBP, MP4, WEBM).'],
    ['one byte over the limit', file('image/png', 'big.png', maxUploadBytes + 1), 'Dosya çok büyük. Maksimum: 500 MB.'],
  ])('refuses %s before reading anything', async (_name, f, message) => {
    await expect(upload(f, { onProgress })).rejects.toThrow(message);
    expect(progress).toEqual([]);
    expect(chat.socket.emitted).toEqual([]);
  });

  it('accepts a file of exactly the limit', async () => {
    const uploading = upload(file('image/jpeg', 'max.jpg', maxUploadBytes));
    await readFile();
    expect(chat.sent('media:upload')).toHaveLength(1);
    chat.reply('media:upload', { mediaId: 1 });
    await expect(uploading).resolves.toMatchObject({ mediaId: 1, sizeBytes: maxUploadBytes });
  });

  it.each([
    ['the service refusal', { error: 'Quota exceeded', code: 'quota' }, 'Quota exceeded'],
    ['an acknowledgement without an id', { filename: 'x' }, 'Yükleme başarısız.'],
  ])('rejects with %s and stops the progress timer', async (_name, answer, message) => {
    const uploading = upload(file('image/gif', 'a.gif'), { onProgress });
    await readFile();
    await vi.advanceTimersByTimeAsync(200);
    chat.reply('media:upload', answer);
    await expect(uploading).rejects.toThrow(message);
    expect(vi.getTimerCount()).toBe(0);
    expect(progress.some((p) => p.phase === 'done')).toBe(false);
  });

  it('rejects with the time-out after 60 s', async () => {
    const uploading = upload(file('image/webp', 'a.webp'), { onProgress });
    const outcome = uploading.catch((e: Error) => e.message);
    await readFile();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(await outcome).toBe("'media:upload' timed out");
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('media types', () => {
  it.each([
    ['image/png', true, false],
    ['image/jpeg', true, false],
    ['image/gif', true, false],
    ['image/webp', true, false],
    ['video/mp4', false, true],
    ['video/webm', false, true],
    ['image/PNG', false, false],
    ['image/svg+xml', false, false],
    [undefined, false, false],
  ])('%s', (type, image, video) => {
    expect([isImageType(type), isVideoType(type)]).toEqual([image, video]);
  });
});

describe('media addresses', () => {
  let fetchMock: ReturnType<typeof vi.fn>;

  beforeEach(() => {
    authToken.set('session-1');
    fetchMock = vi.fn(
      async () => new Response(JSON.stringify({ token: 'a b/c' }), { headers: { 'content-type': 'application/json' } }),
    );
    vi.stubGlobal('fetch', fetchMock);
  });

  afterEach(() => vi.unstubAllGlobals());

  it('is empty until a token is cached, then carries the encoded token', async () => {
    expect(mediaUrl(17)).toBe('');
    expect(resolveMediaPath('/api/media/17')).toBe('');
    expect(await mediaUrlFresh(17)).toBe(`${chatBaseUrl}/api/media/17?token=a%20b%2Fc`);
    expect(fetchMock).toHaveBeenCalledTimes(1);
    const [url, init] = fetchMock.mock.calls[0] as [string, RequestInit];
    expect(url).toBe(`${chatBaseUrl}/api/media/token`);
    expect((init.headers as Record<string, string>).Authorization).toBe('Bearer session-1');
    expect(mediaUrl(17)).toBe(`${chatBaseUrl}/api/media/17?token=a%20b%2Fc`);
  });

  it.each([
    ['a stored file', '/api/media/17', `${chatBaseUrl}/api/media/17?token=a%20b%2Fc`],
    ['another path of the service', '/api/users/4/avatar', `${chatBaseUrl}/api/users/4/avatar`],
    ['an absolute address', 'https://cdn.test/a.png', 'https://cdn.test/a.png'],
    ['nothing', null, ''],
    ['an empty address', '', ''],
  ])('resolves %s', async (_name, path, expected) => {
    await mediaUrlFresh(1);
    expect(resolveMediaPath(path)).toBe(expected);
  });
});
