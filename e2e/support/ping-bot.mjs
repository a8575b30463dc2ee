// A small bot, as its owner would write one against the bot interface: it connects through the
// gateway, registers "/ping", answers each invocation with "pong: <text>" (and tries a second
// answer, which must be refused), and answers "!ping" in a channel with "pong". A line
// {"post": channelId, "content": text} on stdin has it post there. Each thing it sees or does
// goes to stdout as one JSON line. Its base address and token come from KAVRO_BASE and
// KAVRO_BOT_TOKEN.
import { createInterface } from 'node:readline';
import { io } from 'socket.io-client';

const BASE = process.env.KAVRO_BASE;
const TOKEN = process.env.KAVRO_BOT_TOKEN;
const say = (line) => process.stdout.write(`${JSON.stringify(line)}\n`);

async function api(method, path, body) {
  const response = await fetch(BASE + path, {
    method,
    headers: { Authorization: `Bot ${TOKEN}`, 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return { status: response.status, body: await response.json().catch(() => null) };
}

const socket = io(BASE, { transports: ['websocket'], auth: { botToken: TOKEN }, reconnection: false });

socket.on('bot:ready', async ({ bot, servers }) => {
  const registered = await api('PUT', '/api/bot-api/commands', {
    commands: [
      { name: 'ping', description: 'Health check', options: [{ name: 'text', type: 'string', required: false }] },
    ],
  });
  say({ ready: bot.username, servers: servers.map((s) => s.id), registered: registered.status });
});

socket.on('bot:event', async (event) => {
  if (event.type === 'message.create') {
    const message = event.data;
    say({ seen: message.channel_id, content: message.content, bot_id: message.bot_id });
    if (message.bot_id || message.webhook_id) return;
    if (message.content === '!ping') {
      const posted = await api('POST', `/api/bot-api/channels/${message.channel_id}/messages`, { content: 'pong' });
      say({ posted: posted.status });
    }
  } else if (event.type === 'command.invoke' && event.data.command === 'ping') {
    const path = `/api/bot-api/interactions/${event.data.interactionId}/callback`;
    const text = event.data.options.text ?? '';
    const first = await api('POST', path, { content: `pong: ${text}` });
    const second = await api('POST', path, { content: 'pong again' });
    say({ invoked: event.data.user.username, answered: first.status, again: second.status, error: second.body?.error });
  }
});

createInterface({ input: process.stdin }).on('line', async (line) => {
  const { post, content } = JSON.parse(line);
  const posted = await api('POST', `/api/bot-api/channels/${post}/messages`, { content });
  say({ postedTo: post, status: posted.status, error: posted.body?.error });
});

socket.on('connect_error', (error) => say({ refused: error.message }));
process.on('SIGTERM', () => {
  socket.close();
  process.exit(0);
});
