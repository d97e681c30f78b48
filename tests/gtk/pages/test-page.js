// The local page of the X tests: reports what it sees through the test application's
// test_report command, which prints it on the application's standard output.
'use strict';

const api = window.__TRELLIS__;
const params = new URLSearchParams(location.search);

function report(name, value) {
  return api.core.invoke('test_report', { name, value });
}

// The outcome of a call, as data: {ok, value}.
function settle(promise) {
  return promise.then(
    (value) => ({ ok: true, value }),
    (error) => ({ ok: false, value: error instanceof Error ? 'Error: ' + error.message : error }),
  );
}

// Runs a call the test driver sends (through the test application) and reports its outcome.
window.testCall = (tag, cmd, args, options) =>
  settle(api.core.invoke(cmd, args, options)).then((outcome) => report('call:' + tag, outcome));

// A call of test_probe whose one argument is `unit` repeated `count` times, made in the page so
// that a megabyte of text need not pass through the driver.
window.testSizedCall = (tag, unit, count) =>
  settle(api.core.invoke('test_probe', { s: unit.repeat(count) })).then((outcome) =>
    report('call:' + tag, outcome));

// Where an element's centre is, in the window's coordinates.
window.centreOf = (id) => {
  const box = document.getElementById(id).getBoundingClientRect();
  return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) };
};

document.addEventListener('mousedown', (event) => {
  report('mousedown', { x: event.clientX, y: event.clientY, button: event.button,
                        detail: event.detail, target: event.target.id || event.target.tagName });
});

// A second drag region that also asks for a drag itself on every primary press, before the
// platform's drag-region script sees the press: a title bar whose own script does that.
document.getElementById('chrome').addEventListener('mousedown', (event) => {
  if (event.button === 0) api.core.invoke('plugin:window|start_dragging').catch(() => {});
});

// Requests for another window, from a person's click: what window.open gave back is reported.
for (const [id, url] of [['openAdmitted', 'https://example.invalid/opened?via=script'],
                         ['openRefused', 'http://example.invalid/opened?via=script']]) {
  document.getElementById(id).addEventListener('click', () => {
    const opened = window.open(url);
    report('window.open', { id, returned: opened === null ? null : typeof opened });
  });
}

document.getElementById('readClipboard').addEventListener('click', () => {
  navigator.clipboard.readText().then(
    (text) => report('top:read', { ok: true, value: text }),
    (error) => report('top:read', { ok: false, value: error.name }));
});

window.addEventListener('hashchange', () => report('hashchange', location.href));

window.addEventListener('message', (event) => {
  if (event.data && typeof event.data.name === 'string') {
    report('remote:' + event.data.name, { from: event.origin, outcome: event.data.outcome });
  }
});

async function start() {
  const current = api.window.getCurrentWindow();
  await current.onResized((event) => report('resized', event.payload));
  await report('loaded', {
    href: location.href,
    origin: location.origin,
    label: current.label,
    internals: typeof window.__TRELLIS_INTERNALS__,
    rawSend: typeof window.__trellis_ipc_send,
    opener: typeof api.opener,
  });
  const port = params.get('port');
  if (port) {
    // Each entry: [allow attribute>][@][sandbox tokens|]path, a path of the test's HTTP server, or
    // one of this origin when it starts with "/"; with "@" the frame fills the window below the
    // drag regions. The frames get the ids frame0, frame1, ...
    const frames = (params.get('frames') || 'remote.html,granted/remote.html').split(',');
    for (const [index, item] of frames.entries()) {
      const angle = item.indexOf('>');
      const spec = item.slice(angle + 1);
      const fill = spec.startsWith('@');
      const entry = fill ? spec.slice(1) : spec;
      const bar = entry.indexOf('|');
      const path = entry.slice(bar + 1);
      const frame = document.createElement('iframe');
      frame.id = 'frame' + index;
      if (fill) frame.className = 'fill';
      if (angle >= 0) frame.setAttribute('allow', item.slice(0, angle));
      if (bar >= 0) frame.setAttribute('sandbox', entry.slice(0, bar));
      const base = (params.has('tls') ? 'https' : 'http') + '://127.0.0.1:' + port + '/';
      frame.src = path.startsWith('/') ? path : base + path;
      document.getElementById('frames').appendChild(frame);
    }
  }
}

// A copy of this page that another page framed: it tries the window's controls and tells the page
// that framed it what came back.
async function embedded() {
  const outcome = await settle(api.core.invoke('plugin:window|minimize'));
  parent.postMessage({ name: 'embedded:minimize', outcome }, '*');
}

(params.has('embedded') ? embedded() : start()).catch((error) => report('failed', String(error)));
