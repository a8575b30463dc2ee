import type { BrowserContext, WebSocketRoute } from 'playwright-core';

// A browser context whose socket connections run through a route the test can cut. While it is
// cut, no new connection gets through, neither as a WebSocket nor as long-polling.
export async function networkSwitch(context: BrowserContext) {
  let offline = false;
  const sockets: WebSocketRoute[] = [];
  await context.routeWebSocket(/\/socket\.io\//, (ws) => {
    if (offline) {
      ws.close();
      return;
    }
    sockets.push(ws);
    ws.connectToServer();
  });
  return {
    async cut(): Promise<void> {
      offline = true;
      await context.setOffline(true);
      for (const ws of sockets.splice(0)) await ws.close();
    },
    async restore(): Promise<void> {
      offline = false;
      await context.setOffline(false);
    },
  };
}
