// A small stand-in for an OpenAI-compatible chat-completions server (the protocol llama.cpp's
// server, Ollama and vLLM speak): POST /v1/chat/completions with "stream": true answers as
// server-sent chat.completion.chunk events, then "data: [DONE]". What it answers depends on the
// last question, so a test picks the case it needs:
//   "cut"    two pieces, then the connection ends without [DONE]
//   "fail"   a piece, then an error event
//   "split"  a character sent in two writes
//   "slow"   many pieces, 400 ms apart
//   other    "You asked: <question>" a word at a time, 60 ms apart
// It listens on loopback only, prints "listening <port>" and records every request body at
// GET /requests.
import http from 'node:http';

const requests = [];
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const chunk = (content) =>
  `data: ${JSON.stringify({ object: 'chat.completion.chunk', choices: [{ index: 0, delta: { content }, finish_reason: null }] })}\n\n`;

async function answer(response, question) {
  response.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' });
  const send = (text) => !response.destroyed && response.write(text);
  if (question.includes('cut')) {
    send(chunk('Half '));
    await sleep(50);
    send(chunk('an answer'));
    await sleep(50);
    response.socket?.destroy();
    return;
  }
  if (question.includes('fail')) {
    send(chunk('Trying'));
    await sleep(50);
    send(`data: ${JSON.stringify({ error: { message: 'model overloaded', type: 'server_error' } })}\n\n`);
    response.end();
    return;
  }
  if (question.includes('split')) {
    const bytes = Buffer.from(chunk('Merhaba dünya'));
    const at = bytes.indexOf(0xc3) + 1;
    send(bytes.subarray(0, at));
    await sleep(50);
    send(bytes.subarray(at));
  } else {
    const slow = question.includes('slow');
    const words = slow
      ? 'Kavro keeps **servers**, direct messages and calls in one place. You can `/set think` for deeper answers, and every reply streams in as it is written, word by word, so you never wait for the whole thing.'.split(' ')
      : `You asked: ${question}`.split(' ');
    for (const [i, word] of words.entries()) {
      if (response.destroyed) return;
      send(chunk(i === 0 ? word : ` ${word}`));
      await sleep(slow ? 400 : 60);
    }
  }
  send('data: [DONE]\n\n');
  response.end();
}

const server = http.createServer((request, response) => {
  if (request.method === 'GET' && request.url === '/requests') {
    response.writeHead(200, { 'Content-Type': 'application/json' });
    response.end(JSON.stringify(requests));
    return;
  }
  if (request.method !== 'POST' || request.url !== '/v1/chat/completions') {
    response.writeHead(404).end();
    return;
  }
  let body = '';
  request.setEncoding('utf8');
  request.on('data', (piece) => (body += piece));
  request.on('end', () => {
    let parsed;
    try {
      parsed = JSON.parse(body);
    } catch {
      response.writeHead(400, { 'Content-Type': 'application/json' }).end('{"error":{"message":"bad json"}}');
      return;
    }
    requests.push({ body: parsed, authorization: request.headers.authorization ?? null });
    const last = parsed.messages?.at(-1)?.content ?? '';
    void answer(response, String(last));
  });
});

server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`listening ${server.address().port}\n`);
});
process.on('SIGTERM', () => server.close(() => process.exit(0)));
