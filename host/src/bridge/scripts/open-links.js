// Links meant for a new window (target "_blank") open in the system browser. Only the innermost
// link around the click counts; other clicks are left to the page.
(() => {
  const external = ['http://', 'https://', 'mailto:'];

  function onClick(event) {
    const link = event.target instanceof Element ? event.target.closest('a') : null;
    if (!link) return;
    const address = link.href;
    if (!address || link.target !== '_blank' || !external.some((prefix) => address.startsWith(prefix))) return;
    event.preventDefault();
    window.__KAVRO_HOST__.invoke('shell.open', { url: address }).catch((error) => {
      console.error('[host] opening a link failed:', error);
    });
  }

  const install = () => document.body && document.body.addEventListener('click', onClick);
  if (document.readyState === 'interactive' || document.readyState === 'complete') install();
  else document.addEventListener('DOMContentLoaded', install, { once: true });
})();
