// The page's Notification goes through the host's notification service. Permission starts
// "denied" without asking the host; requesting it stores the host's answer ("prompt" answers
// read as "default"). The page cannot set the permission itself. Each notification carries a
// number of its own; the host names it when the user clicks it, and the notification fires
// "click".
(() => {
  let permission = 'denied';
  const host = () => window.__KAVRO_HOST__;
  let shown = 0;
  // The latest notifications by number, for their clicks.
  const live = new Map();
  const kMaxLive = 64;
  let listening = false;

  function listenForClicks() {
    if (listening) return;
    listening = true;
    host()
      .listen('notification:clicked', ({ payload }) => {
        const clicked = live.get(payload && payload.id);
        if (!clicked) return;
        live.delete(payload.id);
        clicked.dispatchEvent(new Event('click'));
      })
      .catch(() => {
        listening = false;
      });
  }

  class HostNotification extends EventTarget {
    constructor(title, options = {}) {
      super();
      this.title = String(title);
      this.body = options.body === undefined ? '' : String(options.body);
      this.tag = options.tag === undefined ? '' : String(options.tag);
      this.icon = options.icon === undefined ? '' : String(options.icon);
      this.data = options.data === undefined ? null : options.data;
      this.silent = Boolean(options.silent);
      this.onclick = null;
      this.onclose = null;
      this.onerror = null;
      this.onshow = null;
      const id = ++shown;
      live.set(id, this);
      if (live.size > kMaxLive) live.delete(live.keys().next().value);
      listenForClicks();
      host()
        .invoke('notification.notify', { title: this.title, body: this.body, id })
        .then(() => this.dispatchEvent(new Event('show')))
        .catch((error) => {
          console.error('[notifications] the host could not show a notification:', error);
          this.dispatchEvent(new Event('error'));
        });
    }

    dispatchEvent(event) {
      const handler = this['on' + event.type];
      if (typeof handler === 'function') handler.call(this, event);
      return super.dispatchEvent(event);
    }

    close() {}

    static get permission() {
      return permission;
    }

    static async requestPermission(callback) {
      const answer = await host().invoke('notification.request_permission', {});
      permission = answer === 'prompt' || answer === 'prompt-with-rationale' ? 'default' : String(answer);
      if (typeof callback === 'function') callback(permission);
      return permission;
    }
  }

  Object.defineProperty(window, 'Notification', { value: HostNotification, writable: true, configurable: true });
})();
