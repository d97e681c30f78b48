// The page scripts that Trellis injects, run in jsdom over a stand-in for the web-process
// extension's send function: the bridge's page side, the global script API, the opener API, the
// drag-region script and the link-click script.
import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { JSDOM, VirtualConsole } from "jsdom";

const here = dirname(fileURLToPath(import.meta.url));
const scriptsDir = process.env.TRELLIS_SCRIPTS_DIR ?? join(here, "..", "..", "trellis", "scripts");
const source = (name) => readFileSync(join(scriptsDir, name), "utf8");

// A page with the given scripts injected in order, as the GTK backend does. The send stand-in
// records each call; `answer` decides the reply ([ok, json text]) or, returning null, keeps the
// call pending in `pending`.
function page({ scripts, answer = () => [true, "null"], withSend = true, html = "" } = {}) {
  // jsdom cannot follow links; a click that is let through says so, which is expected here.
  const virtualConsole = new VirtualConsole();
  virtualConsole.on("jsdomError", (error) => {
    if (!/navigation/.test(error.message)) console.error(error);
  });
  const dom = new JSDOM(`<!doctype html><html><body>${html}</body></html>`, {
    url: "trellis://localhost/index.html",
    runScripts: "outside-only",
    virtualConsole,
  });
  const { window } = dom;
  const sent = [];
  const pending = [];
  if (withSend) {
    window.__trellis_ipc_send = (cmd, payload, headers, callback) => {
      sent.push({ cmd, payload: JSON.parse(payload), headers });
      const reply = answer(cmd, JSON.parse(payload));
      if (reply === null) pending.push(callback);
      else callback(...reply);
    };
  }
  for (const name of scripts) window.eval(source(name));
  return { window, sent, pending };
}

const withMetadata = (window, label = "main") => {
  window.__TRELLIS_INTERNALS__.metadata = {
    currentWindow: { label },
    currentWebview: { windowLabel: label, label },
  };
};

const settle = (promise) =>
  promise.then(
    (value) => ({ ok: true, value }),
    (error) => ({ ok: false, value: error }),
  );

describe("ipc.js: the bridge's page side", () => {
  test("takes the raw send function off the page and defines a fixed internals object", () => {
    const { window } = page({ scripts: ["ipc.js"] });
    assert.equal(window.__trellis_ipc_send, undefined);
    assert.equal(typeof window.__TRELLIS_INTERNALS__.invoke, "function");
    const before = window.__TRELLIS_INTERNALS__;
    window.eval("window.__TRELLIS_INTERNALS__ = {}");
    assert.equal(window.__TRELLIS_INTERNALS__, before, "the page cannot replace it");
  });

  test("a second send function for a window that has the bridge is taken off the page too", () => {
    const { window } = page({ scripts: ["ipc.js"] });
    const before = window.__TRELLIS_INTERNALS__;
    window.__trellis_ipc_send = () => {};
    window.eval(source("ipc.js"));
    assert.equal(window.__trellis_ipc_send, undefined);
    assert.equal(window.__TRELLIS_INTERNALS__, before);
  });

  test("defines nothing where the extension gave no send function", () => {
    const { window } = page({ scripts: ["ipc.js"], withSend: false });
    assert.equal(window.__TRELLIS_INTERNALS__, undefined);
  });

  test("sends the command with its arguments as JSON, and headers only when given", async () => {
    const { window, sent } = page({ scripts: ["ipc.js"] });
    const { invoke } = window.__TRELLIS_INTERNALS__;
    await invoke("plain", { a: 1, b: [true, null] });
    await invoke("none");
    await invoke("headed", {}, { headers: { "X-Test": "1" } });
    assert.deepEqual(sent, [
      { cmd: "plain", payload: { a: 1, b: [true, null] }, headers: "" },
      { cmd: "none", payload: {}, headers: "" },
      { cmd: "headed", payload: {}, headers: '{"X-Test":"1"}' },
    ]);
  });

  const replies = [
    { name: "an ok reply resolves with its JSON value", reply: [true, '{"x":[1,2]}'], want: { ok: true, value: { x: [1, 2] } } },
    { name: "an ok null resolves with null", reply: [true, "null"], want: { ok: true, value: null } },
    { name: "an error reply rejects with its value", reply: [false, '"Command x not allowed by ACL"'], want: { ok: false, value: "Command x not allowed by ACL" } },
    { name: "an error object rejects with the object", reply: [false, '{"code":3}'], want: { ok: false, value: { code: 3 } } },
  ];
  for (const { name, reply, want } of replies) {
    test(name, async () => {
      const { window } = page({ scripts: ["ipc.js"], answer: () => reply });
      const outcome = await settle(window.__TRELLIS_INTERNALS__.invoke("x"));
      assert.deepEqual(JSON.parse(JSON.stringify(outcome)), want);
    });
  }

  test("arguments that are not JSON reject without sending anything", async () => {
    const { window, sent } = page({ scripts: ["ipc.js"] });
    const cyclic = window.eval("const c = {}; c.self = c; c");
    const outcome = await settle(window.__TRELLIS_INTERNALS__.invoke("x", cyclic));
    assert.equal(outcome.ok, false);
    assert.equal(sent.length, 0);
  });

  // The limit as the native side states it; the page script must refuse no less and no more.
  const header = readFileSync(join(scriptsDir, "..", "include", "trellis", "call_limit.hpp"), "utf8");
  const limit = Number(/kMaxCallBytes = 1024 \* 1024;/.test(header) ? 1048576 : NaN);
  const tooLarge = /kCallTooLargeError =\s*"([^"]*)"/.exec(header)[1];

  test("the page script's limit and error text are the native side's", () => {
    assert.equal(limit, 1048576, "call_limit.hpp states the limit this test expects");
    assert.match(source("ipc.js"), new RegExp(`MAX_CALL_BYTES = ${limit};`));
    assert.ok(tooLarge.includes(String(limit)));
  });

  // The whole call counts: the command, the arguments' JSON text and the headers' JSON text.
  const sizes = [
    { name: "arguments of exactly the limit", cmd: "c", args: () => "x".repeat(limit - 3), sent: true },
    { name: "arguments one unit above it", cmd: "c", args: () => "x".repeat(limit - 2), sent: false },
    { name: "a command name above it", cmd: "c".repeat(limit), args: () => undefined, sent: false },
    { name: "headers that take the call above it", cmd: "c", args: () => ({}), headers: { h: "x".repeat(limit - 9) }, sent: false },
    { name: "many small values above it", cmd: "c", args: () => new Array(limit).fill(0), sent: false },
    { name: "members without a value, which add nothing", cmd: "c", args: () => Object.fromEntries(Array.from({ length: 1000 }, (_, i) => ["k".repeat(2000) + i, undefined])), sent: true },
  ];
  for (const { name, cmd, args, headers, sent: expectSent } of sizes) {
    test(`size: ${name} ${expectSent ? "is sent" : "is refused with the limit's error, unsent"}`, async () => {
      const { window, sent } = page({ scripts: ["ipc.js"] });
      const options = headers ? { headers } : {};
      const outcome = await settle(window.__TRELLIS_INTERNALS__.invoke(cmd, args(), options));
      assert.equal(sent.length, expectSent ? 1 : 0);
      assert.deepEqual(outcome, expectSent ? { ok: true, value: null } : { ok: false, value: tooLarge });
    });
  }

  test("a huge string is refused before it is written out as JSON", async () => {
    const { window, sent } = page({ scripts: ["ipc.js"] });
    // Writing stops at the huge member: the member after it is never read.
    let readOn = false;
    const args = { huge: "x".repeat(limit + 1), next: { get probe() { readOn = true; return 1; } } };
    const outcome = await settle(window.__TRELLIS_INTERNALS__.invoke("c", args));
    assert.deepEqual(outcome, { ok: false, value: tooLarge });
    assert.equal(sent.length, 0);
    assert.equal(readOn, false);
  });

  test("each call settles with its own answer, in whatever order answers come", async () => {
    const { window, pending } = page({ scripts: ["ipc.js"], answer: () => null });
    const { invoke } = window.__TRELLIS_INTERNALS__;
    const first = invoke("one");
    const second = invoke("two");
    pending[1](true, '"second"');
    pending[0](false, '"first"');
    assert.deepEqual(await settle(second), { ok: true, value: "second" });
    assert.deepEqual(await settle(first), { ok: false, value: "first" });
  });

  test("callbacks run by number; once-callbacks and unregistered ones run no more", () => {
    const { window } = page({ scripts: ["ipc.js"] });
    const internals = window.__TRELLIS_INTERNALS__;
    const seen = [];
    const always = internals.transformCallback((data) => seen.push(["always", data]));
    const once = internals.transformCallback((data) => seen.push(["once", data]), true);
    assert.notEqual(always, once);
    internals.runCallback(always, 1);
    internals.runCallback(once, 2);
    internals.runCallback(once, 3);
    internals.unregisterCallback(always);
    internals.runCallback(always, 4);
    internals.runCallback(12345, 5);
    assert.deepEqual(seen, [["always", 1], ["once", 2]]);
  });
});

describe("core.js: the global script API", () => {
  const core = (options = {}) => {
    const p = page({ scripts: ["ipc.js", "core.js"], ...options });
    withMetadata(p.window, options.label);
    return p;
  };

  test("is absent without the bridge", () => {
    const { window } = page({ scripts: ["ipc.js", "core.js"], withSend: false });
    assert.equal(window.__TRELLIS__, undefined);
  });

  test("core.invoke goes through the bridge and never throws", async () => {
    const { window, sent } = core({ answer: () => [true, "7"] });
    assert.equal(await window.__TRELLIS__.core.invoke("cmd", { a: 1 }), 7);
    assert.deepEqual(sent, [{ cmd: "cmd", payload: { a: 1 }, headers: "" }]);
    const cyclic = window.eval("const c = {}; c.c = c; c");
    const outcome = await settle(window.__TRELLIS__.core.invoke("cmd", cyclic));
    assert.equal(outcome.ok, false);
  });

  test("listen subscribes a callback, delivers events to it and unlistens", async () => {
    const { window, sent } = core({ answer: (cmd) => (cmd === "plugin:event|listen" ? [true, "41"] : [true, "null"]) });
    const heard = [];
    const stop = await window.__TRELLIS__.event.listen("some-event", (event) => heard.push(event));
    const handler = sent[0].payload.handler;
    assert.deepEqual(sent[0], {
      cmd: "plugin:event|listen",
      payload: { event: "some-event", target: { kind: "Any" }, handler },
      headers: "",
    });
    window.__TRELLIS_INTERNALS__.runCallback(handler, { event: "some-event", id: 41, payload: 5 });
    await stop();
    window.__TRELLIS_INTERNALS__.runCallback(handler, { event: "some-event", id: 41, payload: 6 });
    assert.deepEqual(heard.map((e) => e.payload), [5]);
    assert.deepEqual(sent[1], { cmd: "plugin:event|unlisten", payload: { event: "some-event", eventId: 41 }, headers: "" });
  });

  test("a refused subscription rejects and leaves no callback behind", async () => {
    const { window, sent } = core({ answer: () => [false, '"Command plugin:event|listen not allowed by ACL"'] });
    const heard = [];
    const outcome = await settle(window.__TRELLIS__.event.listen("e", () => heard.push(1)));
    assert.deepEqual(outcome, { ok: false, value: "Command plugin:event|listen not allowed by ACL" });
    window.__TRELLIS_INTERNALS__.runCallback(sent[0].payload.handler, {});
    assert.deepEqual(heard, []);
  });

  test("emit and emitTo name their targets", async () => {
    const { window, sent } = core();
    await window.__TRELLIS__.event.emit("e", { n: 1 });
    await window.__TRELLIS__.event.emitTo("other", "e", 2);
    await window.__TRELLIS__.event.emitTo({ kind: "Window", label: "w" }, "e");
    assert.deepEqual(sent.map((s) => [s.cmd, s.payload]), [
      ["plugin:event|emit", { event: "e", payload: { n: 1 } }],
      ["plugin:event|emit_to", { target: { kind: "AnyLabel", label: "other" }, event: "e", payload: 2 }],
      ["plugin:event|emit_to", { target: { kind: "Window", label: "w" }, event: "e" }],
    ]);
  });

  test("getCurrentWindow answers at once with the page's window, sending nothing", () => {
    const { window, sent } = core({ label: "side" });
    const current = window.__TRELLIS__.window.getCurrentWindow();
    assert.equal(current.label, "side");
    assert.equal(sent.length, 0);
  });

  test("onResized listens to the resize event of this window and hands over its size", async () => {
    const { window, sent } = core({ answer: (cmd) => (cmd === "plugin:event|listen" ? [true, "3"] : [true, "null"]) });
    const sizes = [];
    const stop = await window.__TRELLIS__.window.getCurrentWindow().onResized((e) => sizes.push(e.payload));
    assert.equal(typeof stop, "function");
    const { event, target, handler } = sent[0].payload;
    assert.deepEqual({ event, target }, { event: "trellis://resize", target: { kind: "Window", label: "main" } });
    window.__TRELLIS_INTERNALS__.runCallback(handler, { event, id: 3, payload: { width: 1000, height: 700 } });
    assert.deepEqual(sizes, [{ width: 1000, height: 700 }]);
  });

  const methods = [
    ["isMaximized", "plugin:window|is_maximized"],
    ["minimize", "plugin:window|minimize"],
    ["maximize", "plugin:window|maximize"],
    ["unmaximize", "plugin:window|unmaximize"],
    ["toggleMaximize", "plugin:window|toggle_maximize"],
    ["close", "plugin:window|close"],
    ["startDragging", "plugin:window|start_dragging"],
  ];
  for (const [method, cmd] of methods) {
    test(`window.${method}() sends ${cmd} for this window`, async () => {
      const { window, sent } = core({ answer: () => [true, "true"] });
      assert.equal(await window.__TRELLIS__.window.getCurrentWindow()[method](), true);
      assert.deepEqual(sent, [{ cmd, payload: { label: "main" }, headers: "" }]);
    });
  }
});

describe("opener.js: the opener's API", () => {
  test("is added only where the global API exists", () => {
    const { window } = page({ scripts: ["ipc.js", "opener.js"] });
    assert.equal(window.__TRELLIS__, undefined);
  });

  const calls = [
    ["openUrl", ["https://a.example/x"], "plugin:opener|open_url", { url: "https://a.example/x" }],
    ["openUrl", ["https://a.example/x", "firefox"], "plugin:opener|open_url", { url: "https://a.example/x", with: "firefox" }],
    ["openPath", ["/tmp/f"], "plugin:opener|open_path", { path: "/tmp/f" }],
    ["revealItemInDir", ["/tmp/f"], "plugin:opener|reveal_item_in_dir", { path: "/tmp/f" }],
  ];
  for (const [method, args, cmd, payload] of calls) {
    test(`${method}(${args.join(", ")}) sends ${cmd}`, async () => {
      const { window, sent } = page({ scripts: ["ipc.js", "core.js", "opener.js"] });
      await window.__TRELLIS__.opener[method](...args);
      assert.deepEqual(sent, [{ cmd, payload, headers: "" }]);
    });
  }
});

describe("drag-region.js: presses on a marked element", () => {
  const html = '<header id="bar" data-trellis-drag-region><span id="child">name</span></header><div id="other"></div>';
  const cases = [
    { name: "a single primary press on the marked element starts a drag", target: "bar", button: 0, detail: 1, want: "plugin:window|start_dragging" },
    { name: "the second press of a double press toggles maximise", target: "bar", button: 0, detail: 2, want: "plugin:window|internal_toggle_maximize" },
    { name: "a third quick press does nothing", target: "bar", button: 0, detail: 3, want: null },
    { name: "a press on a child of the marked element does nothing", target: "child", button: 0, detail: 1, want: null },
    { name: "a press elsewhere does nothing", target: "other", button: 0, detail: 1, want: null },
    { name: "a secondary press does nothing", target: "bar", button: 2, detail: 1, want: null },
    { name: "a middle press does nothing", target: "bar", button: 1, detail: 1, want: null },
  ];
  for (const { name, target, button, detail, want } of cases) {
    test(name, () => {
      const { window, sent } = page({ scripts: ["ipc.js", "drag-region.js"], html });
      const reached = [];
      window.document.addEventListener("mousedown", () => reached.push("later listener"));
      const event = new window.MouseEvent("mousedown", { bubbles: true, cancelable: true, button, detail });
      window.document.getElementById(target).dispatchEvent(event);
      assert.deepEqual(sent.map((s) => s.cmd), want ? [want] : []);
      assert.equal(event.defaultPrevented, want !== null);
      assert.deepEqual(reached, want ? [] : ["later listener"], "a handled press stops there");
    });
  }

  test("listeners on the element itself run first and may let the press bubble to it", () => {
    const { window, sent } = page({ scripts: ["ipc.js", "drag-region.js"], html });
    const order = [];
    window.document.getElementById("bar").addEventListener("mousedown", () => order.push("bar"));
    window.document.getElementById("bar").dispatchEvent(
      new window.MouseEvent("mousedown", { bubbles: true, cancelable: true, button: 0, detail: 1 }),
    );
    assert.deepEqual(order, ["bar"]);
    assert.deepEqual(sent.map((s) => s.cmd), ["plugin:window|start_dragging"]);
  });
});

describe("open-links.js: links that leave the page", () => {
  const html =
    '<a id="blank" href="https://a.example/b" target="_blank"><span id="inner">b</span></a>' +
    '<a id="plain" href="/local/page">p</a><a id="nohref">n</a>';
  const cases = [
    { name: "a link with target _blank opens with the system", id: "blank", init: {}, want: "https://a.example/b" },
    { name: "a click on an element inside such a link counts as one on the link", id: "inner", init: {}, want: "https://a.example/b" },
    { name: "Ctrl opens an ordinary link, resolved against the page", id: "plain", init: { ctrlKey: true }, want: "trellis://localhost/local/page" },
    { name: "Shift opens an ordinary link", id: "plain", init: { shiftKey: true }, want: "trellis://localhost/local/page" },
    { name: "an ordinary click stays in the page", id: "plain", init: {}, want: null },
    { name: "Alt alone stays in the page", id: "plain", init: { altKey: true }, want: null },
    { name: "a non-primary button is not a link click", id: "blank", init: { button: 1 }, want: null },
    { name: "an anchor without href is no link", id: "nohref", init: { ctrlKey: true }, want: null },
  ];
  for (const { name, id, init, want } of cases) {
    test(name, () => {
      const { window, sent } = page({ scripts: ["ipc.js", "open-links.js"], html });
      const event = new window.MouseEvent("click", { bubbles: true, cancelable: true, button: 0, ...init });
      window.document.getElementById(id).dispatchEvent(event);
      assert.deepEqual(sent, want ? [{ cmd: "plugin:opener|open_url", payload: { url: want }, headers: "" }] : []);
      assert.equal(event.defaultPrevented, want !== null);
    });
  }

  test("a click the page has handled itself is left alone", () => {
    const { window, sent } = page({ scripts: ["ipc.js", "open-links.js"], html });
    window.document.getElementById("blank").addEventListener("click", (e) => e.preventDefault());
    window.document.getElementById("blank").dispatchEvent(
      new window.MouseEvent("click", { bubbles: true, cancelable: true, button: 0 }),
    );
    assert.deepEqual(sent, []);
  });
});
