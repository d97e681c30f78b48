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
  // The most one call may carry (trellis/call_limit.hpp): the UTF-8 bytes of its command, arguments
  // and headers. The extension counts the bytes after its conversion and refuses more; a string's
  // length in UTF-16 units is never above its UTF-8 size, so what these checks refuse the extension
  // would refuse too, only later and at the cost of converting the text.
  const MAX_CALL_BYTES = 1048576;
  const TOO_LARGE =
    'invalid arguments: the call carries more than ' + MAX_CALL_BYTES +
    ' bytes, the most one call may carry';
  const tooLarge = {};

  // Writes the arguments' JSON text, giving up as soon as the text is sure to pass the limit, before
  // a large string is ever written out: each value that is written adds at least its string's
  // length or one byte, and each member name its length.
  function stringifyWithin(value) {
    let least = 0;
    return stringify(value, function (key, item) {
      const kind = typeof item;
      if (kind === 'undefined' || kind === 'function' || kind === 'symbol') {
        return item;
      }
      least += (kind === 'string' ? item.length : 1) + (Array.isArray(this) ? 0 : key.length);
      if (least > MAX_CALL_BYTES) {
        throw tooLarge;
      }
      return item;
    });
  }

  const callbacks = new Map();
  let lastCallbackId = 0;

  // Sends one command; the promise settles with the native side's one answer: resolved with the
  // reply's JSON value, or rejected with the error's JSON value (a string for error texts).
  function invoke(cmd, args = {}, options = {}) {
    return new Promise((resolve, reject) => {
      let command;
      let payload;
      let headers = '';
      try {
        command = String(cmd);
        payload = stringifyWithin(args === undefined ? {} : args);
        if (options && options.headers) {
          headers = stringifyWithin(options.headers);
        }
      } catch (error) {
        reject(error === tooLarge ? TOO_LARGE : error);
        return;
      }
      if (payload === undefined) {
        payload = 'null';
      }
      if (typeof headers !== 'string') {
        headers = '';
      }
      if (command.length + payload.length + headers.length > MAX_CALL_BYTES) {
        reject(TOO_LARGE);
        return;
      }
      send(command, payload, headers, (ok, text) => {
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
