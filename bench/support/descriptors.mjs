// Crowds of connections need a descriptor each, on both ends: benchmark processes run under a
// raised limit (prlimit; past the hard limit it takes root).
import { spawnSync } from 'node:child_process';

const MARK = 'KAVRO_BENCH_DESCRIPTORS';

// [command, args] that run `command` with at least `count` descriptors.
export function withDescriptors(count, command, args) {
  return ['prlimit', [`--nofile=${count}:${count}`, command, ...args]];
}

// Runs this script again under a limit of `count` descriptors, unless it already does, and exits
// with its code.
export function reexecWithDescriptors(count) {
  if (Number(process.env[MARK] ?? 0) >= count) return;
  const [command, args] = withDescriptors(count, process.execPath, [...process.execArgv, ...process.argv.slice(1)]);
  const child = spawnSync(command, args, { stdio: 'inherit', env: { ...process.env, [MARK]: String(count) } });
  if (child.error) {
    console.error(`cannot raise the descriptor limit to ${count}: ${child.error.message}`);
    process.exit(1);
  }
  process.exit(child.status ?? 1);
}
