// The title-bar script in the page: binding and its retries, the window commands sent by the
// buttons and the bar, the maximise glyph, and failures written to the console.
import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { loadPage, makeApi, press, click, settle } from "./harness.mjs";

const RESTORED = "\u25A1"; // □
const MAXIMIZED = "\u2750"; // ❐

const commandNames = (calls) => calls.map((c) => c.name);

describe("binding", () => {
  test("binds at once when the API is present, and creates no timer", () => {
    const { api, calls, state } = makeApi();
    const page = loadPage({ api });
    assert.equal(page.clock.created.length, 0);
    assert.deepEqual(state.boundAt, [0]);
    click(page.window, page.byId("winMin"));
    assert.deepEqual(commandNames(calls), ["desktop_win_minimize"]);
  });

  test("binds at the third retry, about 150 ms after load, when the API appears after 120 ms", () => {
    const { api, calls, state } = makeApi();
    const page = loadPage();
    assert.equal(page.clock.created.length, 1);
    const timer = page.clock.created[0];
    assert.equal(timer.repeat, true);
    assert.equal(timer.delay, 50);

    page.clock.advance(120);
    api.clock = page.clock;
    page.window.__TRELLIS__ = api;
    page.clock.advance(1000);

    assert.deepEqual(timer.firings, [50, 100, 150]);
    assert.deepEqual(state.boundAt, [150]);
    assert.equal(page.clock.pending.size, 0, "the timer is stopped once bound");
    click(page.window, page.byId("winClose"));
    assert.deepEqual(commandNames(calls), ["desktop_win_close"]);
  });

  test("gives up after exactly 121 retries, the last at 6,050 ms, when the API never appears", () => {
    const page = loadPage();
    const timer = page.clock.created[0];
    page.clock.advance(60_000);
    assert.equal(timer.firings.length, 121);
    assert.equal(timer.firings.at(-1), 6050);
    assert.equal(page.clock.pending.size, 0);
    assert.equal(page.clock.created.length, 1, "no other timer was started");

    // Arriving late changes nothing: the script stays unbound for this page load.
    const { api, calls } = makeApi();
    page.window.__TRELLIS__ = api;
    page.clock.advance(60_000);
    click(page.window, page.byId("winMin"));
    press(page.window, page.byId("desktopChrome"));
    assert.deepEqual(calls, []);
    assert.deepEqual(page.errors, [], "giving up is silent");
  });

  test("binds at the 121st retry, the last one there is", () => {
    const { api, state } = makeApi();
    const page = loadPage();
    page.clock.advance(6040);
    api.clock = page.clock;
    page.window.__TRELLIS__ = api;
    page.clock.advance(1000);
    assert.deepEqual(state.boundAt, [6050]);
  });

  test("an API without core.invoke counts as missing", () => {
    for (const partial of [{}, { core: {} }, { core: { invoke: null } }, { window: {} }]) {
      const page = loadPage({ api: partial });
      assert.equal(page.clock.created.length, 1, JSON.stringify(partial));
    }
  });

  test("a click before binding does nothing, also once binding succeeds later", () => {
    const { api, calls } = makeApi();
    const page = loadPage();
    click(page.window, page.byId("winMin"));
    press(page.window, page.byId("desktopChrome"));
    page.window.__TRELLIS__ = api;
    page.clock.advance(50);
    assert.deepEqual(calls, []);
    click(page.window, page.byId("winMax"));
    assert.deepEqual(commandNames(calls), ["desktop_win_toggle_maximize"]);
  });

  test("the script puts nothing on the global object", () => {
    const { api } = makeApi();
    const before = loadPage();
    const names = (w) => Object.getOwnPropertyNames(w).sort();
    const bare = names(before.window);
    const page = loadPage({ api });
    const added = names(page.window).filter((n) => !bare.includes(n));
    assert.deepEqual(added, ["__TRELLIS__"]);
  });
});

describe("window buttons", () => {
  const buttons = [
    ["winMin", "desktop_win_minimize"],
    ["winMax", "desktop_win_toggle_maximize"],
    ["winClose", "desktop_win_close"],
  ];

  for (const [id, command] of buttons) {
    test(`a click on ${id} sends exactly one ${command}, with no arguments, and goes no further`, () => {
      const { api, calls } = makeApi();
      const page = loadPage({ api });
      const beyond = [];
      page.byId("desktopChrome").addEventListener("click", () => beyond.push("title bar"));
      page.document.addEventListener("click", () => beyond.push("document"));

      const notCancelled = click(page.window, page.byId(id));
      assert.equal(notCancelled, false, "the click's default action is prevented");
      assert.equal(calls.length, 1);
      assert.equal(calls[0].name, command);
      assert.deepEqual(calls[0].args, []);
      assert.equal(calls[0].receiver, undefined, "invoke is called as a plain function");
      assert.deepEqual(beyond, []);
    });
  }

  test("an activation click, as Enter or Space on a focused button gives, sends the command", () => {
    const { api, calls } = makeApi();
    const page = loadPage({ api });
    page.byId("winClose").click();
    assert.deepEqual(commandNames(calls), ["desktop_win_close"]);
  });

  test("two quick clicks on the maximise button send two commands: no debounce", () => {
    const { api, calls } = makeApi();
    const page = loadPage({ api });
    click(page.window, page.byId("winMax"));
    click(page.window, page.byId("winMax"));
    assert.deepEqual(commandNames(calls), ["desktop_win_toggle_maximize", "desktop_win_toggle_maximize"]);
  });
});

describe("presses on the title bar", () => {
  // The platform's drag-region listener as the page meets it: bubbling, on the document, acting
  // only on the marked element itself with button 0 and click count 1 or 2.
  function platformDragRegion(page, calls) {
    page.document.addEventListener("mousedown", (event) => {
      if (event.button !== 0 || !event.target.hasAttribute?.("data-trellis-drag-region")) return;
      if (event.detail === 1) calls.push({ name: "plugin:window|start_dragging" });
      if (event.detail === 2) calls.push({ name: "plugin:window|internal_toggle_maximize" });
    });
  }

  const cases = [
    ["the bar's own surface", (p) => p.byId("desktopChrome"), 0, 1, ["desktop_win_start_drag", "plugin:window|start_dragging"]],
    ["the bar's own surface, second press", (p) => p.byId("desktopChrome"), 0, 2, ["desktop_win_start_drag", "plugin:window|internal_toggle_maximize"]],
    ["the bar's own surface, third press", (p) => p.byId("desktopChrome"), 0, 3, ["desktop_win_start_drag"]],
    ["the logo", (p) => p.document.querySelector(".qq-titlebar-logo"), 0, 1, ["desktop_win_start_drag"]],
    ["the product name", (p) => p.document.querySelector(".qq-titlebar-name"), 0, 1, ["desktop_win_start_drag"]],
    ["the product name, second press", (p) => p.document.querySelector(".qq-titlebar-name"), 0, 2, ["desktop_win_start_drag"]],
    ["the gap between the buttons", (p) => p.document.querySelector(".qq-titlebar-btns"), 0, 1, ["desktop_win_start_drag"]],
    ["the minimise button", (p) => p.byId("winMin"), 0, 1, []],
    ["the maximise button", (p) => p.byId("winMax"), 0, 1, []],
    ["the close button", (p) => p.byId("winClose"), 0, 2, []],
    ["the bar, middle button", (p) => p.byId("desktopChrome"), 1, 1, []],
    ["the bar, right button", (p) => p.byId("desktopChrome"), 2, 1, []],
    ["the product name, right button", (p) => p.document.querySelector(".qq-titlebar-name"), 2, 1, []],
    ["the frame element", (p) => p.byId("appFrame"), 0, 1, []],
  ];

  for (const [where, target, button, detail, expected] of cases) {
    test(`a press with button ${button}, count ${detail}, on ${where}`, () => {
      const { api, calls } = makeApi();
      const page = loadPage({ api });
      platformDragRegion(page, calls);
      press(page.window, target(page), { button, detail });
      assert.deepEqual(commandNames(calls), expected);
      assert.ok(calls.every((c) => c.args === undefined || c.args.length === 0));
    });
  }

  test("a press on the bar is neither cancelled nor stopped", () => {
    const { api } = makeApi();
    const page = loadPage({ api });
    let reachedDocument = 0;
    page.document.addEventListener("mousedown", () => (reachedDocument += 1));
    assert.equal(press(page.window, page.byId("desktopChrome")), true);
    assert.equal(press(page.window, page.document.querySelector(".qq-titlebar-name")), true);
    assert.equal(reachedDocument, 2);
  });

  test("a press inside a window button's content sends nothing", () => {
    const { api, calls } = makeApi();
    const page = loadPage({
      api,
      edit: (doc) => {
        const inner = doc.createElement("span");
        inner.id = "inner";
        inner.textContent = "x";
        doc.getElementById("winMin").append(inner);
      },
    });
    press(page.window, page.byId("inner"));
    assert.deepEqual(calls, []);
  });
});

describe("the maximise glyph", () => {
  test("reads □ at load, also where the window is maximised then, and asks nothing", async () => {
    const { api, state } = makeApi();
    state.maximized = true;
    const page = loadPage({ api });
    await settle();
    assert.equal(page.byId("winMax").textContent, RESTORED);
    assert.equal(state.queries, 0);
    assert.equal(state.resizeHandlers.length, 1, "subscribed once to resizes");
  });

  test("follows the maximised answer after each resize; the tooltip never changes", async () => {
    const { api, state, resize } = makeApi();
    const page = loadPage({ api });
    const button = page.byId("winMax");
    for (const [maximized, glyph] of [[true, MAXIMIZED], [true, MAXIMIZED], [false, RESTORED], [true, MAXIMIZED]]) {
      state.maximized = maximized;
      resize();
      await settle();
      assert.equal(button.textContent, glyph);
      assert.equal(button.title, "最大化/还原");
      assert.equal(button.childNodes.length, 1);
    }
    assert.equal(state.queries, 4, "one query for each resize");
  });

  // A promise that has rejected, recording which handlers the script gives it: a rejection that
  // gets no handler is left to the web view to report.
  function rejectedThenable(reason, record) {
    return {
      then(onFulfilled, onRejected) {
        record.push({ then: true, onRejected: typeof onRejected === "function" });
        if (typeof onRejected === "function") onRejected(reason);
        return rejectedThenable(reason, record);
      },
      catch(onRejected) {
        record.push({ catch: true });
        onRejected(reason);
        return Promise.resolve();
      },
    };
  }

  test("a failed query leaves the glyph as it was, unhandled, and writes nothing", async () => {
    const { api, state, resize } = makeApi();
    const page = loadPage({ api });
    state.maximized = true;
    resize();
    await settle();
    const handlers = [];
    state.maximizedReply = () => rejectedThenable("failed to receive message from webview", handlers);
    resize();
    await settle();
    assert.equal(page.byId("winMax").textContent, MAXIMIZED);
    assert.deepEqual(page.errors, []);
    assert.deepEqual(handlers, [{ then: true, onRejected: false }], "no rejection handler of the script's");
  });

  test("a failed subscription is left unhandled and the glyph never changes", async () => {
    const handlers = [];
    let queries = 0;
    const { api } = makeApi({ withWindow: false });
    api.window = {
      getCurrentWindow: () => ({
        onResized: () => rejectedThenable("Command plugin:event|listen not allowed by ACL", handlers),
        isMaximized: () => (queries += 1, Promise.resolve(true)),
      }),
    };
    const page = loadPage({ api });
    await settle();
    assert.deepEqual(handlers, [], "the script does not wait on the subscription");
    assert.equal(page.byId("winMax").textContent, RESTORED);
    assert.equal(queries, 0);
    assert.deepEqual(page.errors, []);
  });

  test("a handle without onResized or isMaximized subscribes nothing; the buttons still work", () => {
    const { api, calls } = makeApi({ withWindow: false });
    api.window = { getCurrentWindow: () => ({ onResized: () => Promise.resolve(() => {}) }) };
    const page = loadPage({ api });
    click(page.window, page.byId("winMax"));
    press(page.window, page.byId("desktopChrome"));
    assert.deepEqual(commandNames(calls), ["desktop_win_toggle_maximize", "desktop_win_start_drag"]);
    assert.equal(page.clock.created.length, 0);
  });

  test("an API without a window member binds the buttons and the drag area all the same", () => {
    const { api, calls } = makeApi({ withWindow: false });
    const page = loadPage({ api });
    click(page.window, page.byId("winMin"));
    press(page.window, page.byId("desktopChrome"));
    assert.deepEqual(commandNames(calls), ["desktop_win_minimize", "desktop_win_start_drag"]);
  });

  test("a page without winMax: minimise, close and dragging still work, and resizes still query", async () => {
    const { api, calls, state, resize } = makeApi();
    const page = loadPage({ api, edit: (doc) => doc.getElementById("winMax").remove() });
    click(page.window, page.byId("winMin"));
    click(page.window, page.byId("winClose"));
    press(page.window, page.byId("desktopChrome"));
    assert.deepEqual(commandNames(calls), ["desktop_win_minimize", "desktop_win_close", "desktop_win_start_drag"]);
    state.maximized = true;
    resize();
    await settle();
    assert.equal(state.queries, 1);
    assert.deepEqual(page.errors, []);
  });
});

describe("failures", () => {
  test("a command refused by the grants writes its reason with console.error, once", async () => {
    const refusals = {
      desktop_win_minimize: new Error("Command desktop_win_minimize not allowed by ACL"),
      desktop_win_start_drag: new Error("Command desktop_win_start_drag not allowed by ACL"),
    };
    const { api, calls } = makeApi({ replies: refusals });
    const page = loadPage({ api });
    click(page.window, page.byId("winMin"));
    await settle();
    assert.deepEqual(page.errors, [["Command desktop_win_minimize not allowed by ACL"]]);
    press(page.window, page.byId("desktopChrome"));
    await settle();
    assert.deepEqual(page.errors.at(-1), ["Command desktop_win_start_drag not allowed by ACL"]);
    assert.equal(page.errors.length, 2);
    assert.equal(calls.length, 2, "nothing is retried");
  });

  test("a command that succeeds writes nothing", async () => {
    const { api } = makeApi();
    const page = loadPage({ api });
    click(page.window, page.byId("winClose"));
    await settle();
    assert.deepEqual(page.errors, []);
  });

  const vanishings = [
    ["the API removed", (w) => delete w.__TRELLIS__],
    ["its core member removed", (w) => delete w.__TRELLIS__.core],
    ["core.invoke removed", (w) => delete w.__TRELLIS__.core.invoke],
  ];
  for (const [what, vanish] of vanishings) {
    test(`with ${what} after binding, a click writes that the command bridge is unavailable and sends nothing`, async () => {
      const { api, calls } = makeApi();
      const page = loadPage({ api });
      vanish(page.window);
      click(page.window, page.byId("winMin"));
      await settle();
      assert.deepEqual(calls, []);
      assert.equal(page.errors.length, 1);
      const [reason] = page.errors[0];
      assert.ok(reason instanceof page.window.Error, "an Error of the page");
      assert.match(reason.message, /command bridge is unavailable/);
      press(page.window, page.byId("desktopChrome"));
      await settle();
      assert.equal(page.errors.length, 2);
      assert.deepEqual(calls, []);
    });
  }

  test("the bridge is looked up afresh at every call", async () => {
    const { api, calls } = makeApi();
    const page = loadPage({ api });
    const replacement = makeApi();
    page.window.__TRELLIS__ = replacement.api;
    click(page.window, page.byId("winMin"));
    assert.deepEqual(calls, []);
    assert.deepEqual(commandNames(replacement.calls), ["desktop_win_minimize"]);
  });
});
