import type { BrowserContext, WebSocketRoute } from 'playwright-core';

// A browser context whose socket connections run through a route the test can cut. While it is
// cut, no new connection gets through, neither as a WebSocket nor as long-polling.
export async function networkSwitch(context: BrowserContext) {
  let offline = false;
  const sockets: WebSocketRoute[] = [];
  // Every text frame the page sent through the switch, in order.
  const sent: string[] = [];
  // The request whose acknowledgement is to be lost, and the Socket.IO ack id it went out with.
  let losing: { event: string; ackId?: string } | null = null;
  const cutNow = async (): Promise<void> => {
    offline = true;
    await context.setOffline(true);
    for (const ws of sockets.splice(0)) await ws.close();
  };
  await context.routeWebSocket(/\/socket\.io\//, (ws) => {
    if (offline) {
      void ws.close();
      return;
    }
    sockets.push(ws);
    const server = ws.connectToServer();
    // Socket.IO frames on the default namespace: "42<ack id>[event, ...]" out, "43<ack id>[...]" back.
    ws.onMessage((frame) => {
      if (typeof frame === 'string') sent.push(frame);
      if (losing && typeof frame === 'string') {
        const emitted = /^42(\d+)\["([^"]+)"/.exec(frame);
        if (emitted && emitted[2] === losing.event) losing.ackId = emitted[1];
      }
      server.send(frame);
    });
    server.onMessage((frame) => {
      if (losing?.ackId !== undefined && typeof frame === 'string' && frame.startsWith(`43${losing.ackId}[`)) {
        losing = null;
        void cutNow();
        return;
      }
      ws.send(frame);
    });
  });
  return {
    sent,
    cut: cutNow,
    async restore(): Promise<void> {
      offline = false;
      await context.setOffline(false);
    },
    // The service gets the next `event` request and answers it, but the network goes down before
    // the answer arrives: the switch is then cut, as `cut` does.
    loseNextAnswer(event: string): void {
      losing = { event };
    },
  };
}
