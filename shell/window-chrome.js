// The title bar's behaviour: the three window buttons and the drag area send the window commands,
// and the maximise button's glyph follows the window's maximised state after each resize.
(function () {
  "use strict";

  var RETRY_PERIOD_MS = 50;
  var RETRY_LIMIT = 120;
  var PRIMARY_BUTTON = 0;
  var GLYPH_MAXIMIZED = "❐";
  var GLYPH_RESTORED = "□";

  var maxButton = null;
  var titleBar = null;
  var currentWindow = null;

  // The platform's command bridge, looked up afresh each time: it may appear after this script
  // runs, and a page may remove it.
  function bridgeInvoke() {
    var api = window.__TRELLIS__;
    var core = api && api.core;
    var send = core && core.invoke;
    return typeof send === "function" ? send : null;
  }

  function invoke(name) {
    var send = bridgeInvoke();
    if (!send) {
      return Promise.reject(new Error("the command bridge is unavailable: " + name + " was not sent"));
    }
    return send(name);
  }

  function report(reason) {
    console.error(reason);
  }

  function sendOnClick(element, name) {
    if (!element) {
      return;
    }
    element.addEventListener("click", function (event) {
      event.preventDefault();
      event.stopPropagation();
      invoke(name).catch(report);
    });
  }

  function insideWindowButton(target) {
    return !!target && typeof target.closest === "function" && target.closest(".qq-win-btn") !== null;
  }

  function showMaximized(maximized) {
    if (maxButton) {
      maxButton.textContent = maximized ? GLYPH_MAXIMIZED : GLYPH_RESTORED;
    }
  }

  function bind() {
    if (!bridgeInvoke()) {
      return false;
    }
    maxButton = document.getElementById("winMax");
    titleBar = document.getElementById("desktopChrome");

    sendOnClick(document.getElementById("winMin"), "desktop_win_minimize");
    sendOnClick(maxButton, "desktop_win_toggle_maximize");
    sendOnClick(document.getElementById("winClose"), "desktop_win_close");

    if (titleBar) {
      // Sent at the press itself, while the button is held, so the native side can start the
      // caption drag; the press goes on to the platform's own drag-region listener.
      titleBar.addEventListener("mousedown", function (event) {
        if (event.button !== PRIMARY_BUTTON || insideWindowButton(event.target)) {
          return;
        }
        invoke("desktop_win_start_drag").catch(report);
      });
    }

    var windowApi = window.__TRELLIS__.window;
    if (windowApi && typeof windowApi.getCurrentWindow === "function") {
      currentWindow = windowApi.getCurrentWindow();
    }
    if (
      currentWindow &&
      typeof currentWindow.onResized === "function" &&
      typeof currentWindow.isMaximized === "function"
    ) {
      currentWindow.onResized(function () {
        currentWindow.isMaximized().then(showMaximized);
      });
    }
    return true;
  }

  if (bind()) {
    return;
  }
  var retries = 0;
  var timer = setInterval(function () {
    if (bind()) {
      clearInterval(timer);
      return;
    }
    retries += 1;
    if (retries > RETRY_LIMIT) {
      clearInterval(timer);
    }
  }, RETRY_PERIOD_MS);
})();
