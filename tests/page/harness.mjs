// Loads the title-bar page into jsdom with a stand-in for the platform's global script API, a
// clock the test drives by hand, and a record of console errors, then runs the title-bar script.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { JSDOM } from "jsdom";

const here = dirname(fileURLToPath(import.meta.url));
// The build's copy of the page (with the service origin written in); the source tree otherwise.
export const pageDir = process.env.QUILLET_PAGE_DIR ?? join(here, "..", "..", "shell");
export const serviceOrigin = process.env.QUILLET_SERVICE_ORIGIN ?? "https://quillet.oskavel.com";

export function readPage(name) {
  return readFileSync(join(pageDir, name), "utf8");
}

// Timers that fire only when the test advances the clock; every timer created is recorded.
export function installClock(window) {
  const clock = { now: 0, created: [], pending: new Map(), nextId: 1 };
  const add = (callback, delay, repeat) => {
    const id = clock.nextId++;
    const timer = { id, callback, delay: Math.max(0, Number(delay) || 0), repeat, due: 0, firings: [] };
    timer.due = clock.now + timer.delay;
    clock.created.push(timer);
    clock.pending.set(id, timer);
    return id;
  };
  window.setInterval = (callback, delay) => add(callback, delay, true);
  window.setTimeout = (callback, delay) => add(callback, delay, false);
  window.clearInterval = window.clearTimeout = (id) => {
    clock.pending.delete(id);
  };
  // Runs every timer that falls due up to `ms` from now, in time order.
  clock.advance = (ms) => {
    const end = clock.now + ms;
    for (;;) {
      let next = null;
      for (const timer of clock.pending.values()) {
        if (timer.due <= end && (next === null || timer.due < next.due)) next = timer;
      }
      if (next === null) break;
      clock.now = next.due;
      if (next.repeat) next.due += Math.max(1, next.delay);
      else clock.pending.delete(next.id);
      next.firings.push(clock.now);
      next.callback();
    }
    clock.now = end;
  };
  return clock;
}

// A stand-in for the platform's API: `core.invoke` records each call and answers from `replies`
// (a value, or an Error to reject with); `window.getCurrentWindow()` gives a handle whose
// resize subscription the test can fire and whose maximised answer it sets.
export function makeApi({ replies = {}, withWindow = true } = {}) {
  const calls = [];
  const state = { maximized: false, maximizedReply: null, resizeHandlers: [], queries: 0, boundAt: [] };
  const api = {
    core: {
      invoke: function (name, ...rest) {
        calls.push({ name, args: rest, receiver: this });
        const reply = replies[name];
        return reply instanceof Error ? Promise.reject(reply.message) : Promise.resolve(reply ?? null);
      },
    },
  };
  if (withWindow) {
    api.window = {
      getCurrentWindow() {
        state.boundAt.push(api.clock?.now);
        return {
          onResized(handler) {
            state.resizeHandlers.push(handler);
            return Promise.resolve(() => {});
          },
          isMaximized() {
            state.queries += 1;
            if (state.maximizedReply) return state.maximizedReply();
            return Promise.resolve(state.maximized);
          },
        };
      },
    };
  }
  const resize = () => {
    for (const handler of state.resizeHandlers) handler({ payload: { width: 1000, height: 700 } });
  };
  return { api, calls, state, resize };
}

// The page with the title-bar script run in it. `api` (or null) is placed on the global object
// before the script runs; `edit(document)` may change the page first.
export function loadPage({ api = null, edit = null } = {}) {
  const dom = new JSDOM(readPage("index.html"), {
    url: "trellis://localhost/index.html",
    runScripts: "outside-only",
  });
  const { window } = dom;
  const clock = installClock(window);
  const errors = [];
  window.console.error = (...args) => errors.push(args);
  if (api) {
    api.clock = clock;
    window.__TRELLIS__ = api;
  }
  if (edit) edit(window.document);
  window.eval(readPage("window-chrome.js"));
  const byId = (id) => window.document.getElementById(id);
  return { dom, window, document: window.document, clock, errors, byId };
}

export function press(window, target, { button = 0, detail = 1 } = {}) {
  const event = new window.MouseEvent("mousedown", { bubbles: true, cancelable: true, button, detail });
  return target.dispatchEvent(event);
}

export function click(window, target) {
  const event = new window.MouseEvent("click", { bubbles: true, cancelable: true, button: 0, detail: 1 });
  return target.dispatchEvent(event);
}

// Lets pending promise reactions run.
export function settle() {
  return new Promise((resolve) => setImmediate(resolve));
}
