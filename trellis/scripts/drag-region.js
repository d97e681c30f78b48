// Caption drags from the page: a primary press on an element that carries the
// data-trellis-drag-region attribute itself (not on one of its children) starts a window drag;
// the second press of a double press toggles maximise instead.
(function () {
  'use strict';

  const internals = window.__TRELLIS_INTERNALS__;
  if (!internals) {
    return;
  }

  document.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || (event.detail !== 1 && event.detail !== 2)) {
      return;
    }
    const target = event.target;
    if (!target || typeof target.hasAttribute !== 'function') {
      return;
    }
    if (!target.hasAttribute('data-trellis-drag-region')) {
      return;
    }
    event.preventDefault();
    event.stopImmediatePropagation();
    const command =
      event.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging';
    internals.invoke(command).catch((error) => console.error(error));
  });
})();
