import { spawn } from 'node:child_process';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

// A local stand-in for a third-party service, run as a process of its own from fixtures/: what it
// speaks is that service's protocol, on a free loopback port.
export interface FixtureProcess {
  port: number;
  url: string;
  // Everything it printed so far.
  output(): string;
  // Stops answering, as a service that hangs does, until `resume`.
  pause(): void;
  resume(): void;
  stop(): Promise<void>;
}

export function startFixture(
  script: string,
  args: string[],
  scheme: 'http' | 'https' = 'http',
): Promise<FixtureProcess> {
  const child = spawn(process.execPath, [path.join(import.meta.dirname, 'fixtures', script), ...args], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  return new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`${script} did not start in time\n${out}`));
    }, 10_000);
    child.stderr.on('data', (chunk: Buffer) => (out += chunk.toString()));
    child.stdout.on('data', (chunk: Buffer) => {
      out += chunk.toString();
      const port = /listening (\d+)/.exec(out)?.[1];
      if (!port) return;
      clearTimeout(timer);
      resolve({
        port: Number(port),
        url: `${scheme}://127.0.0.1:${port}`,
        output: () => out,
        pause: () => void child.kill('SIGSTOP'),
        resume: () => void child.kill('SIGCONT'),
        stop: () =>
          new Promise<void>((done) => {
            if (child.exitCode !== null) return done();
            child.once('exit', () => done());
            child.kill('SIGCONT');
            child.kill('SIGTERM');
          }),
      });
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`${script} exited with ${code}\n${out}`));
    });
  });
}

// A certificate for 127.0.0.1 of the test's own, for a fixture that speaks TLS; the service is
// told to trust it and the browser to accept it.
export interface TestCertificate {
  cert: string;
  key: string;
  remove(): void;
}

export function makeCertificate(): TestCertificate {
  const dir = mkdtempSync(path.join(tmpdir(), 'kavro-cert-'));
  const cert = path.join(dir, 'cert.pem');
  const key = path.join(dir, 'key.pem');
  execFileSync(
    'openssl',
    [
      'req',
      '-x509',
      '-newkey',
      'ec',
      '-pkeyopt',
      'ec_paramgen_curve:prime256v1',
      '-nodes',
      '-days',
      '1',
      '-subj',
      '/CN=127.0.0.1',
      '-addext',
      'subjectAltName=IP:127.0.0.1',
      '-addext',
      'basicConstraints=critical,CA:TRUE',
      '-keyout',
      key,
      '-out',
      cert,
    ],
    { stdio: 'ignore' },
  );
  return { cert, key, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

// A configuration file for kavro-server with the given settings; removed with `remove`.
export function configFile(settings: Record<string, string>): { path: string; remove(): void } {
  const dir = mkdtempSync(path.join(tmpdir(), 'kavro-config-'));
  const file = path.join(dir, 'config.json');
  writeFileSync(file, JSON.stringify(settings));
  return { path: file, remove: () => rmSync(dir, { recursive: true, force: true }) };
}
