// Links that would open a new browsing context (target "_blank", or a click with Ctrl or Shift
// held) open with the system's handler through the opener plugin instead of inside the web view.
(function () {
  'use strict';

  const internals = window.__TRELLIS_INTERNALS__;
  if (!internals) {
    return;
  }

  // On the window, so that the page's own click handlers have had their say first.
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0) {
      return;
    }
    const origin = event.target;
    if (!origin || typeof origin.closest !== 'function') {
      return;
    }
    const link = origin.closest('a[href]');
    if (!link || typeof link.href !== 'string' || link.href === '') {
      return;
    }
    if (link.target !== '_blank' && !event.ctrlKey && !event.shiftKey) {
      return;
    }
    event.preventDefault();
    internals
      .invoke('plugin:opener|open_url', { url: link.href })
      .catch((error) => console.error(error));
  });
})();
