// The global script API: window.__TRELLIS__ with the core, event and window modules, built on the
// command bridge in window.__TRELLIS_INTERNALS__.
(function () {
  'use strict';

  const internals = window.__TRELLIS_INTERNALS__;
  if (!internals || window.__TRELLIS__) {
    return;
  }

  // Never throws: a failure of any kind arrives as a rejection.
  function invoke(cmd, args = {}, options = {}) {
    try {
      return internals.invoke(cmd, args, options);
    } catch (error) {
      return Promise.reject(error);
    }
  }

  function transformCallback(callback, once = false) {
    return internals.transformCallback(callback, once);
  }

  // An event target: a plain label stands for any window or web view with that label.
  function eventTarget(target) {
    if (target === undefined) {
      return { kind: 'Any' };
    }
    if (typeof target === 'string') {
      return { kind: 'AnyLabel', label: target };
    }
    return target;
  }

  async function unlisten(event, eventId, handlerId) {
    internals.unregisterCallback(handlerId);
    await invoke('plugin:event|unlisten', { event, eventId });
  }

  // Subscribes `handler` to `event`; the promise gives the function that ends the subscription.
  async function listen(event, handler, options = {}) {
    const handlerId = internals.transformCallback(handler);
    let eventId;
    try {
      eventId = await invoke('plugin:event|listen', {
        event,
        target: eventTarget(options.target),
        handler: handlerId,
      });
    } catch (error) {
      internals.unregisterCallback(handlerId);
      throw error;
    }
    return () => unlisten(event, eventId, handlerId);
  }

  async function once(event, handler, options = {}) {
    let stop = null;
    let fired = false;
    stop = await listen(
      event,
      (e) => {
        if (fired) {
          return;
        }
        fired = true;
        if (stop) {
          stop();
        }
        handler(e);
      },
      options,
    );
    if (fired) {
      stop();
    }
    return stop;
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event, payload });
  }

  function emitTo(target, event, payload) {
    return invoke('plugin:event|emit_to', { target: eventTarget(target), event, payload });
  }

  const RESIZED = 'trellis://resize';

  // A handle of one window; every method acts on the window with this label.
  class Window {
    constructor(label) {
      this.label = label;
    }

    listen(event, handler) {
      return listen(event, handler, { target: { kind: 'Window', label: this.label } });
    }

    once(event, handler) {
      return once(event, handler, { target: { kind: 'Window', label: this.label } });
    }

    onResized(handler) {
      return this.listen(RESIZED, handler);
    }

    isMaximized() {
      return this.command('is_maximized');
    }

    minimize() {
      return this.command('minimize');
    }

    maximize() {
      return this.command('maximize');
    }

    unmaximize() {
      return this.command('unmaximize');
    }

    toggleMaximize() {
      return this.command('toggle_maximize');
    }

    close() {
      return this.command('close');
    }

    startDragging() {
      return this.command('start_dragging');
    }

    command(name) {
      return invoke('plugin:window|' + name, { label: this.label });
    }
  }

  function getCurrentWindow() {
    const metadata = internals.metadata || {};
    const current = metadata.currentWindow || {};
    return new Window(current.label);
  }

  Object.defineProperty(window, '__TRELLIS__', {
    value: {
      core: { invoke, transformCallback },
      event: { listen, once, emit, emitTo },
      window: { Window, getCurrentWindow },
    },
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
