// The opener plugin's part of the global script API: __TRELLIS__.opener, added only where the
// global script API exists.
(function () {
  'use strict';

  const api = window.__TRELLIS__;
  if (!api) {
    return;
  }
  const invoke = api.core.invoke;

  api.opener = {
    openPath: (path, openWith) => invoke('plugin:opener|open_path', { path, with: openWith }),
    openUrl: (url, openWith) => invoke('plugin:opener|open_url', { url, with: openWith }),
    revealItemInDir: (path) => invoke('plugin:opener|reveal_item_in_dir', { path }),
  };
})();
