// The page side of the command bridge: window.__TRELLIS_INTERNALS__ over the native send function
// that Trellis's web-process extension places on every frame's window object before any script
// runs. The extension tells the application which frame called, from the engine's own record of
// the frame; nothing written here or by the page takes part in that.
(function () {
  'use strict';

  // The page gets the bridge only through invoke below, also when a window that already has one
  // (an empty frame's, kept for the document of its own origin that follows it) gets a new
  // send function.
  const send = window.__trellis_ipc_send;
  delete window.__trellis_ipc_send;
  if (typeof send !== 'function' || window.__TRELLIS_INTERNALS__) {
    return;
  }

  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const callbacks = new Map();
  let lastCallbackId = 0;

  // Sends one command; the promise settles with the native side's one answer: resolved with the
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
      send(String(cmd), payload, headers, (ok, text) => {
        let value;
        try {
          value = parse(text);
        } catch (error) {
          reject(error);
          return;
        }
        (ok ? resolve : reject)(value);
      });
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
