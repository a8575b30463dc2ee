// Crowds of connections need a descriptor each, on both ends: benchmark processes run under a
// raised limit (prlimit). Past the hard limit that takes the right to raise it (root with
// CAP_SYS_RESOURCE); without it, the hard limit is as far as it goes, and the caller is told.
import { spawnSync } from 'node:child_process';

const MARK = 'KAVRO_BENCH_DESCRIPTORS';
const granted = new Map();

// The most descriptors a process may get, up to `count`.
export function grantableDescriptors(count) {
  if (!granted.has(count)) {
    const raised = spawnSync('prlimit', [`--nofile=${count}:${count}`, 'true']).status === 0;
    const hard = Number(spawnSync('sh', ['-c', 'ulimit -Hn']).stdout.toString().trim());
    granted.set(count, raised || !Number.isFinite(hard) ? count : Math.min(count, hard));
  }
  return granted.get(count);
}

// [command, args] that run `command` with as many of `count` descriptors as it may have.
export function withDescriptors(count, command, args) {
  const limit = grantableDescriptors(count);
  return ['prlimit', [`--nofile=${limit}:${limit}`, command, ...args]];
}

// Runs this script again under that limit, unless it already does, and exits with its code.
// Says so when the machine grants fewer than asked for.
export function reexecWithDescriptors(count) {
  if (Number(process.env[MARK] ?? 0) > 0) return;
  const limit = grantableDescriptors(count);
  if (limit < count) {
    console.error(
      `descriptors: this machine lets a process have ${limit}, not the ${count} asked for (no right to raise the hard limit): crowds past about ${limit - 4096} fail`,
    );
  }
  const [command, args] = withDescriptors(count, process.execPath, [...process.execArgv, ...process.argv.slice(1)]);
  const child = spawnSync(command, args, { stdio: 'inherit', env: { ...process.env, [MARK]: String(limit) } });
  if (child.error) {
    console.error(`cannot run under a descriptor limit of ${limit}: ${child.error.message}`);
    process.exit(1);
  }
  process.exit(child.status ?? 1);
}
