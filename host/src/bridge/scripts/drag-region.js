// The window's drag region: a press of the primary button right on an element marked
// `data-drag-region` (not on one of its children, so buttons inside it stay buttons) moves the
// window, and a double click there toggles maximise.
(() => {
  document.addEventListener('mousedown', (event) => {
    const target = event.target;
    if (event.button !== 0 || !(target instanceof Element) || !target.hasAttribute('data-drag-region')) return;
    event.preventDefault();
    const command = event.detail === 2 ? 'window.internal_toggle_maximize' : 'window.start_dragging';
    window.__KAVRO_HOST__.invoke(command, {}).catch((error) => {
      console.error('[host] moving the window failed:', error);
    });
  });
})();
