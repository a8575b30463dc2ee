// The code samples of the bot interface's quick reference, for the chat service at `base`. Each
// reads the bot's token from KAVRO_BOT_TOKEN; none holds a real token.

export interface BotDocSamples {
  gateway: string;
  signature: string;
  commands: string;
  example: string;
}

export const authorizationLine = 'Authorization: Bot <token>';

export function botDocSamples(base: string): BotDocSamples {
  const url = JSON.stringify(base);
  return {
    gateway: `import { io } from 'socket.io-client';

const socket = io(${url}, {
  transports: ['websocket'],
  auth: { botToken: process.env.KAVRO_BOT_TOKEN },
});

socket.on('bot:ready', ({ bot, servers }) => {
  console.log(\`Ready as \${bot.username} in \${servers.length} servers\`);
});
socket.on('bot:event', (event) => {
  console.log(event.type, event.serverId, event.channelId, event.data);
});
socket.on('connect_error', (error) => console.error('Gateway refused:', error.message));
`,
    signature: `import crypto from 'node:crypto';

// rawBody: the request body exactly as received, before any JSON parsing.
function isFromKavro(rawBody, signatureHeader, secret) {
  const expected = 'sha256=' + crypto.createHmac('sha256', secret).update(rawBody).digest('hex');
  const a = Buffer.from(expected);
  const b = Buffer.from(signatureHeader ?? '');
  return a.length === b.length && crypto.timingSafeEqual(a, b);
}
`,
    commands: `await fetch(${JSON.stringify(`${base}/api/bot-api/commands`)}, {
  method: 'PUT',
  headers: {
    Authorization: \`Bot \${process.env.KAVRO_BOT_TOKEN}\`,
    'Content-Type': 'application/json',
  },
  body: JSON.stringify({
    commands: [
      {
        name: 'weather',
        description: 'Current weather for a city',
        options: [{ name: 'city', type: 'string', required: true }],
      },
      { name: 'ping', description: 'Health check' },
    ],
  }),
});
`,
    example: `import { io } from 'socket.io-client';

const BASE = ${url};
const TOKEN = process.env.KAVRO_BOT_TOKEN;

async function api(method, path, body) {
  const response = await fetch(BASE + path, {
    method,
    headers: { Authorization: \`Bot \${TOKEN}\`, 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (!response.ok) throw new Error(\`\${method} \${path}: \${response.status}\`);
  return response.json();
}

const socket = io(BASE, { transports: ['websocket'], auth: { botToken: TOKEN } });

socket.on('bot:ready', async () => {
  await api('PUT', '/api/bot-api/commands', {
    commands: [{ name: 'ping', description: 'Health check' }],
  });
});

socket.on('bot:event', async (event) => {
  if (event.type === 'message.create') {
    const message = event.data;
    if (message.bot_id || message.webhook_id) return;
    if (message.content === '!ping') {
      await api('POST', \`/api/bot-api/channels/\${message.channel_id}/messages\`, { content: 'pong' });
    }
  } else if (event.type === 'command.invoke' && event.data.command === 'ping') {
    await api('POST', \`/api/bot-api/interactions/\${event.data.interactionId}/callback\`, { content: 'pong' });
  }
});

socket.on('connect_error', (error) => console.error('Gateway refused:', error.message));
`,
  };
}
