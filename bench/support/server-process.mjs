// Starts a benchmark server as a child process and stops it again by its pid.
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { withDescriptors } from './descriptors.mjs';

// The line the fan-out's echo mode prints; other benchmarks name the listener they wait for.
const ECHO_LISTEN_LINE = /: protocol-echo (http:\/\/\S+)/;
const START_TIMEOUT_MS = 15_000;
const STOP_GRACE_MS = 5_000;
// /proc reports process times in USER_HZ, which Linux fixes at 100.
const TICKS_PER_SECOND = 100;

const running = new Set();

// Thrown when the program cannot serve the benchmark at all (missing, or without the echo mode),
// as opposed to a server that started and then failed.
export class ServerUnavailable extends Error {}

// Resolves to { url, pid, stop(), exited() } once the server prints its address.
export function startServer({ command, args, label, listenLine = ECHO_LISTEN_LINE }) {
  return new Promise((resolve, reject) => {
    let child;
    try {
      child = spawn(command, args, { stdio: ['pipe', 'pipe', 'pipe'] });
    } catch (error) {
      reject(new ServerUnavailable(`${label}: cannot start ${command}: ${error.message}`));
      return;
    }
    running.add(child);
    let out = '';
    let err = '';
    let settled = false;
    const settle = (fn, value) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      fn(value);
    };
    const timer = setTimeout(() => {
      stopChild(child);
      const output = `${out}${err}`.trim();
      settle(reject, new Error(`${label} printed no address within ${START_TIMEOUT_MS} ms: ${output}`));
    }, START_TIMEOUT_MS);

    child.on('error', (error) => {
      running.delete(child);
      settle(reject, new ServerUnavailable(`${label}: cannot start ${command}: ${error.message}`));
    });
    // Only the tail: a server under attack may log without end.
    child.stderr.on('data', (chunk) => (err = (err + chunk).slice(-4000)));
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const url = out.match(listenLine)?.[1];
      if (!url) return;
      settle(resolve, { url, pid: child.pid, stop: () => stopChild(child), exited: () => exited(child) });
    });
    child.on('exit', (code, signal) => {
      running.delete(child);
      const how = signal ? `signal ${signal}` : `exit code ${code}`;
      // Exiting before listening means the flags were refused (for the fan-out: a build without its echo mode).
      settle(reject, new ServerUnavailable(`${label} exited before listening (${how}: ${firstLine(err || out)})`));
    });
  });
}

const CHAT_LISTEN_LINE = /kavro-server: chat (http:\/\/\S+)\//;

// A kavro-server on loopback with every listener on a free port, over the given data folder;
// with `descriptors`, under a descriptor limit that high.
export function startKavroServer(program, dataDir, { descriptors } = {}) {
  const args = [
    '--data-dir',
    dataDir,
    '--host',
    '127.0.0.1',
    '--chat-port',
    '0',
    '--voice-port',
    '0',
    '--account-port',
    '0',
  ];
  const [command, limited] = descriptors ? withDescriptors(descriptors, program, args) : [program, args];
  return startServer({ command, args: limited, label: program, listenLine: CHAT_LISTEN_LINE });
}

const exited = (child) => child.exitCode !== null || child.signalCode !== null;

export function stopChild(child) {
  if (exited(child)) return Promise.resolve();
  return new Promise((resolve) => {
    const force = setTimeout(() => process.kill(child.pid, 'SIGKILL'), STOP_GRACE_MS);
    child.once('exit', () => {
      clearTimeout(force);
      resolve();
    });
    process.kill(child.pid, 'SIGTERM');
  });
}

// For the signal and error paths: every child still running, by pid.
export function stopAllServers() {
  return Promise.all([...running].map(stopChild));
}

// User plus system CPU time of a process, in seconds; null once it is gone.
export function cpuSeconds(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    // The command name may hold spaces; the fields after it are fixed.
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return (Number(fields[11]) + Number(fields[12])) / TICKS_PER_SECOND;
  } catch {
    return null;
  }
}

function firstLine(text) {
  return text.trim().split('\n')[0] || 'no output';
}
