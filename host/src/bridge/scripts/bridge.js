// The page's side of the host bridge: window.__KAVRO_HOST__, defined before any module runs.
//   invoke(command, args) -> Promise: the command's result, or a rejection with the host's text
//   listen(event, handler) -> Promise<unlisten>: handler({ event, payload }) for each event
// Runs right after qwebchannel.js, inside the same function, so QWebChannel stays private.
(() => {
  if (window.__KAVRO_HOST__) return;
  // Replies carry the call's id; the session part keeps a reloaded page from taking the
  // replies meant for the page before it.
  const session = crypto.randomUUID();
  let calls = 0;
  const pending = new Map();
  const listeners = new Map();

  function deliver(name, payloadJson) {
    const handlers = listeners.get(name);
    if (!handlers) return;
    const payload = JSON.parse(payloadJson);
    for (const handler of [...handlers]) {
      try {
        handler({ event: name, payload });
      } catch (error) {
        console.error('[host] event handler failed:', error);
      }
    }
  }

  function settle(id, ok, json) {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    const value = JSON.parse(json);
    if (ok) call.resolve(value);
    else call.reject(value);
  }

  const endpoint = new Promise((resolve, reject) => {
    const open = () => {
      const transport = window.qt && window.qt.webChannelTransport;
      if (!transport) return false;
      new QWebChannel(transport, (channel) => {
        const host = channel.objects.kavro;
        host.reply.connect(settle);
        host.event.connect(deliver);
        resolve(host);
      });
      return true;
    };
    if (!open()) {
      document.addEventListener('DOMContentLoaded', () => open() || reject('the desktop host bridge is unavailable'), {
        once: true,
      });
    }
  });
  endpoint.catch(() => {});

  // The window appears with the page's first content, so the host waits to hear of it.
  new PerformanceObserver((entries, observer) => {
    if (!entries.getEntriesByName('first-contentful-paint').length) return;
    observer.disconnect();
    endpoint.then(
      (host) => host.painted(),
      () => {},
    );
  }).observe({ type: 'paint', buffered: true });

  function invoke(command, args) {
    return endpoint.then(
      (host) =>
        new Promise((resolve, reject) => {
          let json;
          try {
            json = JSON.stringify(args === undefined ? {} : args);
          } catch (error) {
            reject(`invalid args for command \`${command}\`: ${error && error.message}`);
            return;
          }
          const id = `${session}:${++calls}`;
          pending.set(id, { resolve, reject });
          host.invoke(id, String(command), json);
        }),
    );
  }

  function listen(event, handler) {
    return endpoint.then(() => {
      const name = String(event);
      if (!listeners.has(name)) listeners.set(name, new Set());
      const entry = (e) => handler(e);
      listeners.get(name).add(entry);
      return () => {
        listeners.get(name)?.delete(entry);
      };
    });
  }

  Object.defineProperty(window, '__KAVRO_HOST__', {
    value: Object.freeze({ invoke, listen }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
