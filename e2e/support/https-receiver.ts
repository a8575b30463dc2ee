import { createServer, type Server } from 'node:https';
import { readFileSync } from 'node:fs';
import type { AddressInfo } from 'node:net';
import { makeCertificate } from './fixture-process';

export interface ReceivedPost {
  path: string;
  headers: Record<string, string | string[] | undefined>;
  // The body exactly as it came, which a signature covers.
  body: Buffer;
}

export interface HttpsReceiver {
  readonly url: string;
  // The certificate file of its own authority, for the service to trust.
  readonly caFile: string;
  readonly posts: ReceivedPost[];
  close(): Promise<void>;
}

// Where the receiver sends a request for `redirectPath` on to, with a 307.
export const redirectPath = '/moved';
export const redirectTarget = '/landed';

// An https server on loopback with a certificate made for this test alone, recording every
// request and answering 204, or a redirect to `redirectTarget` for `redirectPath`.
export async function startHttpsReceiver(): Promise<HttpsReceiver> {
  const certificate = makeCertificate();
  const posts: ReceivedPost[] = [];
  const server: Server = createServer(
    { key: readFileSync(certificate.key), cert: readFileSync(certificate.cert) },
    (request, response) => {
      const chunks: Buffer[] = [];
      request.on('data', (chunk: Buffer) => chunks.push(chunk));
      request.on('end', () => {
        posts.push({ path: request.url ?? '', headers: request.headers, body: Buffer.concat(chunks) });
        if (request.url === redirectPath) response.writeHead(307, { Location: redirectTarget }).end();
        else response.writeHead(204).end();
      });
    },
  );
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  return {
    url: `https://127.0.0.1:${port}`,
    caFile: certificate.cert,
    posts,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(() => {
          certificate.remove();
          resolve();
        });
      }),
  };
}
