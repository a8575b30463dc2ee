import { spawn, spawnSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

// WebRTC must not send a packet off this machine, so a test of calls runs the server and the
// browser in a network namespace of their own with nothing but loopback: run normally, the test
// file starts itself again under `unshare -n` and passes when that inner run passes.

const repoRoot = path.resolve(import.meta.dirname, '../..');

export const insideLoopbackNamespace = process.env.KAVRO_E2E_NETNS === '1';

// Outside the namespace, declares the one test that runs `fileUrl` (the test file's
// import.meta.url) inside one; returns whether the caller is inside and should declare its own.
export function runsInLoopbackNamespace(fileUrl: string, title: string, timeoutMs: number): boolean {
  if (insideLoopbackNamespace) return true;
  const file = fileURLToPath(fileUrl);
  describe(title, () => {
    const probe = spawnSync('unshare', ['-n', 'sh', '-c', 'ip link set lo up'], { timeout: 5_000, encoding: 'utf8' });
    const permitted = probe.status === 0;
    const reason = probe.stderr?.trim() || probe.error?.message || `exit ${probe.status}`;
    const why = `unshare -n is not permitted here: ${reason}`;
    if (!permitted) console.warn(`[netns] skipping ${path.basename(file)}: ${why}`);
    it.skipIf(!permitted)(
      permitted ? 'pass inside a loopback-only network namespace' : `skipped: ${why}`,
      async () => {
        const { code, output } = await runInNamespace(file, timeoutMs);
        expect(code, output.slice(-6_000)).toBe(0);
      },
      timeoutMs + 10_000,
    );
  });
  return false;
}

function runInNamespace(file: string, timeoutMs: number): Promise<{ code: number | null; output: string }> {
  const env = Object.fromEntries(Object.entries(process.env).filter(([name]) => !name.startsWith('VITEST')));
  const vitest = path.join(repoRoot, 'node_modules/vitest/vitest.mjs');
  const child = spawn(
    'unshare',
    [
      ...['-n', '--', 'sh', '-c', 'ip link set lo up && exec "$@"', 'sh'],
      ...[process.execPath, vitest, 'run', '--config', 'e2e/vitest.config.ts', path.relative(repoRoot, file)],
    ],
    // Its own process group, so that a time-out ends the browser and the server with it.
    { cwd: repoRoot, env: { ...env, KAVRO_E2E_NETNS: '1' }, stdio: ['ignore', 'pipe', 'pipe'], detached: true },
  );
  let output = '';
  const keep = (chunk: Buffer) => {
    output += chunk.toString();
    process.stdout.write(chunk);
  };
  child.stdout.on('data', keep);
  child.stderr.on('data', keep);
  return new Promise((resolve) => {
    const timer = setTimeout(() => {
      output += `\n[netns] the namespaced run took over ${timeoutMs} ms and was killed\n`;
      process.kill(-child.pid!, 'SIGKILL');
    }, timeoutMs);
    child.on('exit', (code) => {
      clearTimeout(timer);
      resolve({ code, output });
    });
  });
}
