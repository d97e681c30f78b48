// The page side of the command bridge on WebView2: window.__TRELLIS_INTERNALS__ over the
// document's own chrome.webview channel. The application names the caller by the engine's record
// of the sending document (the message's source), never by anything written here. Each document
// asks the application for a token of its own and sends it with every call: the application
// drops a frame's token whenever that frame navigates, so a function or object stashed from a
// document that its frame has left is refused, whatever channel its messages would reach.
(function () {
  'use strict';

  const chrome = window.chrome;
  const webview = chrome && chrome.webview;
  if (!webview || typeof webview.postMessage !== 'function' || window.__TRELLIS_INTERNALS__) {
    return;
  }
  // The application keeps a channel for the top document and for each of its own child frames;
  // frames nested deeper have none, so they get no bridge rather than calls that never end.
  if (window !== window.top && window.parent !== window.top) {
    return;
  }

  // Taken now, before any page script runs: this document's own channel.
  const postMessage = webview.postMessage;
  const apply = Reflect.apply;
  const stringify = JSON.stringify;
  const post = (message) => apply(postMessage, webview, [message]);
  const setTimer = window.setTimeout;
  // An error of a listener, reported as uncaught once the event's other listeners have run.
  const report = (error) =>
    apply(setTimer, window, [
      () => {
        throw error;
      },
      0,
    ]);

  const pending = new Map(); // call id -> { message, resolve, reject, sent, retried }
  const callbacks = new Map();
  let token = null;
  // The last token this document received: the application sends the document's events with it.
  let lastToken = null;
  let asked = false;
  let lastCallId = 0;
  let lastCallbackId = 0;

  function askForToken() {
    if (asked) return;
    asked = true;
    post({ trellis: 'hello' });
  }

  function send(entry) {
    entry.sent = true;
    entry.message.token = token;
    post(entry.message);
  }

  // The calls that waited for a token go out once it is there, in the order they were made.
  function flush() {
    for (const entry of pending.values()) {
      if (!entry.sent) send(entry);
    }
  }

  function settle(id, ok, value) {
    const entry = pending.get(id);
    if (!entry) return;
    pending.delete(id);
    (ok ? entry.resolve : entry.reject)(value);
  }

  function onMessage(event) {
    const data = event.data;
    if (data === null || typeof data !== 'object' || typeof data.trellis !== 'string') return;
    const kind = data.trellis;
    if (kind === 'token') {
      if (typeof data.token !== 'string' || data.token === '') return;
      token = data.token;
      lastToken = data.token;
      asked = false;
      flush();
    } else if (kind === 'reply') {
      // Answers to another document's calls may reach this one after a navigation: a call's
      // answer bears the token the call was sent with.
      const entry = pending.get(data.id);
      if (!entry || !entry.sent || entry.message.token !== data.token) return;
      settle(data.id, data.ok === true, data.value);
    } else if (kind === 'event') {
      // An event for this document's listeners; one for another document (which reaches this one
      // only after a navigation) bears a token this document never received.
      if (lastToken === null || data.token !== lastToken || !Array.isArray(data.listeners)) return;
      for (const listener of data.listeners) {
        if (!Array.isArray(listener)) continue;
        try {
          runCallback(listener[0], { event: data.event, id: listener[1], payload: data.payload });
        } catch (error) {
          // One listener's failure leaves the others to run.
          report(error);
        }
      }
    } else if (kind === 'stale') {
      // The application no longer holds the token the call went with (its frame started a
      // navigation that kept this document, or the token was asked for in the middle of one):
      // the call goes once more, with a new token.
      const entry = pending.get(data.id);
      if (!entry || !entry.sent || entry.message.token !== data.token) return;
      if (entry.retried) {
        settle(data.id, false, "the document that made this call is no longer its frame's document");
        return;
      }
      entry.retried = true;
      entry.sent = false;
      if (token === data.token) token = null;
      if (token === null) {
        askForToken();
      } else {
        send(entry);
      }
    }
  }
  webview.addEventListener('message', onMessage);

  // Sends one command; the promise settles with the application's one answer: resolved with the
  // reply's JSON value, or rejected with the error's JSON value (a string for error texts).
  function invoke(cmd, args = {}, options = {}) {
    return new Promise((resolve, reject) => {
      let payload;
      let headers = '';
      try {
        payload = stringify(args === undefined ? {} : args);
        if (options && options.headers) {
          headers = stringify(options.headers);
        }
      } catch (error) {
        reject(error);
        return;
      }
      if (payload === undefined) {
        payload = 'null';
      }
      lastCallId += 1;
      const id = lastCallId;
      const message = { trellis: 'call', token: null, id, cmd: String(cmd), payload, headers };
      const entry = { message, resolve, reject, sent: false, retried: false };
      pending.set(id, entry);
      if (token === null) {
        askForToken();
      } else {
        send(entry);
      }
    });
  }

  // Registers a function the native side can call later by number (events, channels).
  function transformCallback(callback, once = false) {
    lastCallbackId += 1;
    callbacks.set(lastCallbackId, { callback, once });
    return lastCallbackId;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function runCallback(id, data) {
    const entry = callbacks.get(id);
    if (!entry) {
      return;
    }
    if (entry.once) {
      callbacks.delete(id);
    }
    if (typeof entry.callback === 'function') {
      entry.callback(data);
    }
  }

  Object.defineProperty(window, '__TRELLIS_INTERNALS__', {
    value: { invoke, transformCallback, unregisterCallback, runCallback },
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
