// Accounts, groups and messages written straight into a fresh data folder, so that a benchmark can
// have thousands of signed-in users and 100,000 stored messages without signing each one up (the
// admin command hashes a password per account). The first account is made by the admin command,
// which creates the database with the program's own schema; the rest follow it with plain SQL.
import { execFile } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);
const SESSION_LIFETIME_MS = 90 * 24 * 3600 * 1000;
// Ids of seeded accounts start here, above the one the admin command made.
const FIRST_USER_ID = 1000;

const databaseOf = (dataDir) => path.join(dataDir, 'kavro.sqlite3');

async function sqlite(dataDir, script) {
  const file = path.join(dataDir, 'seed.sql');
  writeFileSync(file, script);
  await run('sqlite3', [databaseOf(dataDir), `.read ${file}`], { maxBuffer: 64 * 1024 * 1024 });
}

// Signed-in accounts named `${prefix}0`, `${prefix}1`, ...: [{ id, name, token }].
export async function seedUsers(bin, dataDir, count, prefix = 'user') {
  await run(bin, ['admin', 'user', 'add', `${prefix}seed`, '--data-dir', dataDir]);
  const now = Date.now();
  const users = Array.from({ length: count }, (_, i) => ({
    id: FIRST_USER_ID + i,
    name: `${prefix}${i}`,
    token: randomBytes(32).toString('base64url'),
  }));
  const rows = users.map(
    (u) =>
      `INSERT INTO users (id, username, created_at) VALUES (${u.id}, '${u.name}', ${now});\n` +
      `INSERT INTO sessions (kind, user_id, token_hash, created_at, expires_at) VALUES ('chat', ${u.id}, ` +
      `'${createHash('sha256').update(u.token).digest('hex')}', ${now}, ${now + SESSION_LIFETIME_MS});`,
  );
  await sqlite(dataDir, `BEGIN;\n${rows.join('\n')}\nCOMMIT;\n`);
  return users;
}

// A group of `creator` with `members`; its id.
export async function seedGroup(dataDir, id, creator, members) {
  const now = Date.now();
  const rows = [creator, ...members].map(
    (user) => `INSERT INTO group_members (group_id, user_id, joined_at) VALUES (${id}, ${user}, ${now});`,
  );
  await sqlite(
    dataDir,
    `BEGIN;\nINSERT INTO chat_groups (id, name, creator_id, created_at) VALUES (${id}, 'group ${id}', ${creator}, ${now});\n` +
      `${rows.join('\n')}\nCOMMIT;\n`,
  );
  return id;
}

// `count` messages of about `bytes` characters, in turn to each conversation of `conversations`
// ({ direct: [a, b] } or { group: id, sender }), oldest first, one millisecond apart.
export async function seedMessages(dataDir, conversations, count, bytes = 120) {
  const start = Date.now() - count;
  const values = conversations.map((c, i) =>
    c.direct
      ? `(${i}, ${Math.min(...c.direct)}, ${Math.max(...c.direct)}, NULL, ${c.direct[0]})`
      : `(${i}, NULL, NULL, ${c.group}, ${c.sender})`,
  );
  await sqlite(
    dataDir,
    `BEGIN;
CREATE TEMP TABLE seed_conversations (slot INTEGER PRIMARY KEY, dm_low, dm_high, group_id, sender_id);
INSERT INTO seed_conversations VALUES ${values.join(', ')};
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ${count})
INSERT INTO messages (dm_low, dm_high, group_id, sender_id, content, created_at)
  SELECT c.dm_low, c.dm_high, c.group_id, c.sender_id, 'message ' || n.i || ' ' || substr(hex(zeroblob(${bytes})), 1, ${bytes}), ${start} + n.i
  FROM n JOIN seed_conversations c ON c.slot = n.i % ${conversations.length};
COMMIT;
`,
  );
}
