// Qt WebEngine 6.4 refuses fetch() of a custom scheme but serves XMLHttpRequest on it, so
// fetches of the application's own pages go through XMLHttpRequest. Every other URL keeps the
// browser's own fetch.
(() => {
  const nativeFetch = window.fetch.bind(window);

  function responseHeaders(text) {
    const headers = new Headers();
    for (const line of text.split(/\r?\n/)) {
      const colon = line.indexOf(':');
      if (colon > 0) headers.append(line.slice(0, colon).trim(), line.slice(colon + 1).trim());
    }
    return headers;
  }

  function abortReason(signal) {
    if (signal && signal.reason !== undefined) return signal.reason;
    return new DOMException('The operation was aborted.', 'AbortError');
  }

  function viaXhr(url, input, init) {
    const fromRequest = input instanceof Request ? input : null;
    const method = (init && init.method) || (fromRequest && fromRequest.method) || 'GET';
    const headers = new Headers((init && init.headers) || (fromRequest && fromRequest.headers) || undefined);
    const signal = (init && init.signal) || (fromRequest && fromRequest.signal) || null;
    const body = init && init.body !== undefined ? init.body : null;
    return new Promise((resolve, reject) => {
      if (signal && signal.aborted) {
        reject(abortReason(signal));
        return;
      }
      const xhr = new XMLHttpRequest();
      const abort = () => xhr.abort();
      const settle = () => signal && signal.removeEventListener('abort', abort);
      xhr.open(method, url);
      xhr.responseType = 'arraybuffer';
      headers.forEach((value, name) => xhr.setRequestHeader(name, value));
      xhr.onload = () => {
        settle();
        resolve(
          new Response(xhr.response, {
            status: xhr.status >= 200 && xhr.status <= 599 ? xhr.status : 200,
            statusText: xhr.statusText,
            headers: responseHeaders(xhr.getAllResponseHeaders()),
          }),
        );
      };
      xhr.onerror = () => {
        settle();
        reject(new TypeError('Failed to fetch'));
      };
      xhr.onabort = () => {
        settle();
        reject(abortReason(signal));
      };
      if (signal) signal.addEventListener('abort', abort, { once: true });
      xhr.send(method === 'GET' || method === 'HEAD' ? null : body);
    });
  }

  window.fetch = function fetch(input, init) {
    let url;
    try {
      url = new URL(input instanceof Request ? input.url : String(input), document.baseURI);
    } catch {
      return nativeFetch(input, init);
    }
    if (url.protocol !== 'kavro:') return nativeFetch(input, init);
    return viaXhr(url.href, input, init);
  };
})();
