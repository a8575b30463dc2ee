// Drives the host from inside: every line it reports is "kavro-test <kind> <json>" on the
// console, which the host writes to its standard error stream.
const hostAtStart = typeof window.__KAVRO_HOST__;
const host = window.__KAVRO_HOST__;

function report(kind, value) {
  console.warn(`kavro-test ${kind} ${JSON.stringify(value)}`);
}

async function outcome(command, args) {
  try {
    return { ok: true, value: await host.invoke(command, args) };
  } catch (error) {
    return { ok: false, type: typeof error, value: error };
  }
}

function click(html) {
  const holder = document.createElement('div');
  holder.innerHTML = html;
  document.body.append(holder);
  holder.querySelector('[data-click]').click();
  holder.remove();
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function main() {
  if (localStorage.getItem('kavro-test-run') === 'confirm-quit') {
    localStorage.removeItem('kavro-test-run');
    report('confirm-quit', null);
    host.invoke('confirm_quit', {}).then(() => report('confirm-quit-answered', null));
    return;
  }
  window.addEventListener('focus', () => report('focus', null));

  let evalRefused = false;
  try {
    eval('1');
  } catch {
    evalRefused = true;
  }
  report('page', {
    hostAtStart,
    secure: window.isSecureContext,
    charset: document.characterSet,
    title: document.title,
    firstHeadElement: document.head.firstElementChild.getAttribute('http-equiv'),
    services: JSON.parse(document.querySelector('meta[name="kavro-services"]').content),
    evalRefused,
    permissionAtStart: Notification.permission,
    channelPrivate: typeof QWebChannel,
    url: location.href,
  });

  const response = await fetch('/data.json');
  report('fetch', {
    data: await response.json(),
    status: response.status,
    type: response.headers.get('content-type'),
    missing: await fetch('/missing.json').then(
      () => 'resolved',
      (error) => error.name,
    ),
    aborted: await fetch('/data.json', { signal: AbortSignal.abort() }).then(
      () => 'resolved',
      (error) => error.name,
    ),
  });

  const stop = await host.listen('app:quit', (e) => report('event', e));
  const off = await host.listen('app:quit', () => report('event-after-unlisten', null));
  off();

  const calls = [
    ['get_os', {}],
    ['get_running_activity', {}],
    ['get_autostart_enabled', {}],
    ['set_autostart_enabled', { enabled: true }],
    ['get_autostart_enabled', {}],
    ['set_autostart_enabled', { enabled: 'yes' }],
    ['set_autostart_enabled', {}],
    ['set_autostart_enabled', { enabled: false }],
    ['get_autostart_enabled', {}],
    ['set_autostart_enabled', { enabled: false }],
    ['set_autostart_enabled', { enabled: true }],
    ['download_and_run_update', { url: 'https://kavro.example/KavroSetup.exe', expectedVersion: null }],
    ['download_and_run_update', {}],
    ['no_such_command', {}],
    ['app.version', {}],
    ['window.set_always_on_top', { value: true }],
    ['shell.open', { url: 'javascript:alert(1)' }],
    ['shell.open', { url: 'file:///etc/passwd' }],
  ];
  const results = [];
  for (const [command, args] of calls) results.push({ command, args, ...(await outcome(command, args)) });
  // With no argument object at all, the host sees an empty one.
  results.push({ command: 'get_os', args: 'none', ...(await outcome('get_os')) });
  report('commands', { unlisten: typeof stop, results });

  // The host grants capture to its own pages without a prompt (the whole screen: no picker).
  const media = async (request) => {
    try {
      const stream = await request();
      stream.getTracks().forEach((track) => track.stop());
      return 'granted';
    } catch (error) {
      return error.name;
    }
  };
  let worklet;
  try {
    const audio = new AudioContext();
    await audio.audioWorklet.addModule('/worklet.js');
    new AudioWorkletNode(audio, 'kavro-test-silence');
    worklet = 'loaded';
    await audio.close();
  } catch (error) {
    worklet = String(error);
  }
  report('media', {
    screen: await media(() => navigator.mediaDevices.getDisplayMedia({ video: true })),
    worklet,
  });

  const asked = await Notification.requestPermission();
  report('notification', { asked, permission: Notification.permission });
  const shown = new Notification('Kavro test', { body: 'hello from the page' });
  shown.onclick = () => report('notification-click', { title: shown.title, focused: document.hasFocus() });

  click('<a data-click href="https://example.com/blank" target="_blank">blank</a>');
  click('<a data-click href="tel:+905551112233" target="_blank">tel</a>');
  click('<a data-click href="mailto:help@kavro.example" target="_blank">mail</a>');
  // The parser never nests links, so this one is built by hand.
  const outer = Object.assign(document.createElement('a'), { href: 'https://example.com/outer', target: '_blank' });
  const inner = Object.assign(document.createElement('a'), { href: 'https://example.com/inner' });
  const span = document.createElement('span');
  inner.append(span);
  outer.append(inner);
  document.body.append(outer);
  span.click();
  outer.remove();
  click('<a data-click href="https://example.com/plain">plain</a>');
  await pause(1000);
  report('links', { url: location.href });

  localStorage.setItem('kavro-test-run', 'confirm-quit');
  report('done', null);
}

main().catch((error) => report('failed', String(error && error.stack ? error.stack : error)));
