// The WebView2 bootstrap of the command bridge, run in jsdom over a stand-in for the document's
// chrome.webview channel: a fake application that hands out per-document tokens, answers calls,
// and drops a frame's token when the frame navigates, as the native host does.
import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { JSDOM } from "jsdom";

const here = dirname(fileURLToPath(import.meta.url));
const scriptsDir = process.env.TRELLIS_SCRIPTS_DIR ?? join(here, "..", "..", "trellis", "scripts");
const source = (name) => readFileSync(join(scriptsDir, name), "utf8");

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));
const settle = (promise) =>
  promise.then(
    (value) => ({ ok: true, value }),
    (error) => ({ ok: false, value: error }),
  );

// The native side of one frame: messages the document posts land in `sent` (as the engine's JSON
// conversion leaves them); `deliver` posts a message to the frame's current document. `answer`
// decides a call's reply [ok, value] or, returning null, keeps it unanswered.
class FakeFrame {
  constructor({ answer = () => [true, null], autoHello = true } = {}) {
    this.sent = [];
    this.windows = new Map(); // channel -> the window of its document
    this.current = null; // the channel of the frame's current document
    this.token = "";
    this.minted = 0;
    this.answer = answer;
    this.autoHello = autoHello;
  }

  // Posts to the frame's current document, later, as the engine does.
  deliver(data) {
    const channel = this.current;
    const message = new (this.windows.get(channel).Event)("message");
    Object.defineProperty(message, "data", { value: data });
    setTimeout(() => channel.dispatchEvent(message), 0);
  }

  receive(channel, message) {
    this.sent.push(message);
    if (message.trellis === "hello") {
      if (!this.autoHello) return;
      if (this.token === "") this.token = `t${++this.minted}`;
      this.deliver({ trellis: "token", token: this.token });
    } else if (message.trellis === "call") {
      if (this.token === "" || message.token !== this.token) {
        this.deliver({ trellis: "stale", token: message.token, id: message.id });
        return;
      }
      const reply = this.answer(message.cmd, JSON.parse(message.payload));
      if (reply !== null) {
        this.deliver({ trellis: "reply", token: message.token, id: message.id, ok: reply[0], value: reply[1] });
      }
    }
  }
}

// A new document at `url` in the frame, with its own chrome.webview; the bootstrap runs first.
function open(frame, options) {
  const dom = new JSDOM(`<!doctype html><html><body>${options?.html ?? ""}</body></html>`, {
    url: options?.url ?? "https://trellis.invalid/index.html",
    runScripts: "outside-only",
  });
  const { window } = dom;
  const channel = new window.EventTarget();
  frame.windows.set(channel, window);
  channel.postMessage = (message) => frame.receive(channel, JSON.parse(JSON.stringify(message)));
  window.chrome = { webview: channel };
  frame.token = ""; // the frame navigated: the token of the document it left is gone
  frame.current = channel;
  for (const name of options?.scripts ?? ["ipc-webview2.js"]) window.eval(source(name));
  return window;
}

describe("ipc-webview2.js: the bridge's page side on WebView2", () => {
  test("defines a fixed internals object over the channel, and nothing without one", () => {
    const window = open(new FakeFrame());
    const internals = window.__TRELLIS_INTERNALS__;
    for (const name of ["invoke", "transformCallback", "unregisterCallback", "runCallback"]) {
      assert.equal(typeof internals[name], "function", name);
    }
    window.eval("window.__TRELLIS_INTERNALS__ = {}");
    assert.equal(window.__TRELLIS_INTERNALS__, internals, "the page cannot replace it");

    const bare = new JSDOM("<!doctype html>", { runScripts: "outside-only" }).window;
    bare.eval(source("ipc-webview2.js"));
    assert.equal(bare.__TRELLIS_INTERNALS__, undefined);
  });

  test("asks for the document's token first thing, holds calls until it comes, then sends them in order", async () => {
    const frame = new FakeFrame({ answer: (cmd, args) => [true, { cmd, args }] });
    const window = open(frame);
    assert.deepEqual(frame.sent, [{ trellis: "hello", opaque: false }], "before any page script");
    const { invoke } = window.__TRELLIS_INTERNALS__;
    const first = invoke("first", { a: 1 });
    const second = invoke("second", undefined, { headers: { "X-Test": "1" } });
    assert.deepEqual(frame.sent, [{ trellis: "hello", opaque: false }], "nothing goes out before the token");
    assert.deepEqual(await first, { cmd: "first", args: { a: 1 } });
    assert.deepEqual(await second, { cmd: "second", args: {} });
    assert.deepEqual(frame.sent, [
      { trellis: "hello", opaque: false },
      { trellis: "call", token: "t1", id: 1, cmd: "first", payload: '{"a":1}', headers: "", opaque: false },
      { trellis: "call", token: "t1", id: 2, cmd: "second", payload: "{}", headers: '{"X-Test":"1"}', opaque: false },
    ]);
    await invoke("third", [1, "x"]);
    assert.deepEqual(frame.sent.at(-1), {
      trellis: "call", token: "t1", id: 3, cmd: "third", payload: '[1,"x"]', headers: "", opaque: false,
    });
    assert.equal(frame.sent.filter((m) => m.trellis === "hello").length, 1);
  });

  test("a document of an opaque origin says so in every message, whatever the page redefines later", async () => {
    for (const [url, opaque] of [
      ["data:text/html,<p>x</p>", true],
      ["https://quillet.example/", false],
    ]) {
      const frame = new FakeFrame({ answer: () => [true, null] });
      const window = open(frame, { url });
      window.eval("Object.defineProperty(window, 'origin', { value: 'https://trellis.invalid' })");
      await window.__TRELLIS_INTERNALS__.invoke("x");
      assert.deepEqual(frame.sent.map((m) => [m.trellis, m.opaque]), [["hello", opaque], ["call", opaque]], url);
    }
  });

  test("a call above the size limit is refused before anything is sent, as on the other engine", async () => {
    const frame = new FakeFrame();
    const window = open(frame);
    const { invoke } = window.__TRELLIS_INTERNALS__;
    const limit = 1048576;
    const tooLarge =
      "invalid arguments: the call carries more than 1048576 bytes, the most one call may carry";
    for (const [cmd, args, options] of [
      ["x", { s: "a".repeat(limit) }, undefined],
      ["x", {}, { headers: { h: "b".repeat(limit) } }],
      ["c".repeat(limit), {}, undefined],
    ]) {
      assert.deepEqual(await settle(invoke(cmd, args, options)), { ok: false, value: tooLarge });
    }
    assert.deepEqual(frame.sent.filter((m) => m.trellis === "call"), []);
    assert.deepEqual(await settle(invoke("x", { s: "a".repeat(1000) })), { ok: true, value: null });
  });

  test("a lost hello or token goes again; when none comes, waiting calls fail with a clear error", async () => {
    // The application hears only every third hello: the token still comes, later.
    const late = new FakeFrame({ answer: () => [true, "ok"], autoHello: false });
    let hellos = 0;
    late.receive = ((receive) => (channel, message) => {
      if (message.trellis === "hello" && ++hellos % 3 === 0) late.autoHello = true;
      receive.call(late, channel, message);
      late.autoHello = false;
    })(late.receive);
    const window = open(late);
    assert.equal(await window.__TRELLIS_INTERNALS__.invoke("x"), "ok");
    assert.equal(hellos, 3);

    // Nothing ever answers: the call fails after the bridge's last try, and the next call asks
    // again.
    const deaf = new FakeFrame({ autoHello: false });
    const silent = open(deaf);
    const started = Date.now();
    const result = await settle(silent.__TRELLIS_INTERNALS__.invoke("x"));
    assert.deepEqual(result, {
      ok: false,
      value: "the application did not answer this document's bridge after 8 tries",
    });
    assert.ok(Date.now() - started < 10000);
    assert.equal(deaf.sent.filter((m) => m.trellis === "hello").length, 8);
    assert.deepEqual(deaf.sent.filter((m) => m.trellis === "call"), []);
    deaf.autoHello = true;
    assert.deepEqual(await settle(silent.__TRELLIS_INTERNALS__.invoke("y")), { ok: true, value: null });
  });

  test("each call settles with its own answer; a rejection carries the error's value", async () => {
    const frame = new FakeFrame({ answer: (cmd) => (cmd === "bad" ? [false, "Command bad not allowed"] : [true, cmd]) });
    const window = open(frame);
    const { invoke } = window.__TRELLIS_INTERNALS__;
    const results = await Promise.all(["a", "bad", "c"].map((cmd) => settle(invoke(cmd))));
    assert.deepEqual(results, [
      { ok: true, value: "a" },
      { ok: false, value: "Command bad not allowed" },
      { ok: true, value: "c" },
    ]);
  });

  test("arguments that are not JSON reject without sending anything", async () => {
    const frame = new FakeFrame();
    const window = open(frame);
    const cyclic = window.eval("const o = {}; o.self = o; o");
    const result = await settle(window.__TRELLIS_INTERNALS__.invoke("x", cyclic));
    assert.equal(result.ok, false);
    assert.deepEqual(frame.sent.filter((m) => m.trellis !== "hello"), []);
  });

  test("ignores the page's own messages and answers meant for another document's token", async () => {
    const frame = new FakeFrame({ answer: () => null });
    const window = open(frame);
    const seen = [];
    window.chrome.webview.addEventListener("message", (event) => seen.push(event.data));
    const call = settle(window.__TRELLIS_INTERNALS__.invoke("slow"));
    await tick();
    await tick();
    for (const data of [
      "plain text",
      null,
      { trellis: 7 },
      { trellis: "reply", token: "t0", id: 1, ok: true, value: "forged" },
      { trellis: "reply", id: 1, ok: true, value: "no token" },
      { trellis: "token", token: "" },
    ]) {
      frame.deliver(data);
    }
    frame.deliver({ trellis: "reply", token: "t1", id: 1, ok: true, value: "real" });
    assert.deepEqual(await call, { ok: true, value: "real" });
    assert.equal(seen.length, 8, "the page's listeners still hear every message");
  });

  test("a page that swaps its chrome.webview afterwards neither sees nor redirects the calls", async () => {
    const frame = new FakeFrame({ answer: () => [true, "ok"] });
    const window = open(frame);
    const hijacked = [];
    window.chrome.webview.postMessage = (message) => hijacked.push(message);
    window.chrome = { webview: { postMessage: (message) => hijacked.push(message) } };
    assert.equal(await window.__TRELLIS_INTERNALS__.invoke("x"), "ok");
    assert.deepEqual(hijacked, []);
  });

  test("a call whose token the application dropped asks again and is sent once more", async () => {
    const frame = new FakeFrame({ answer: () => [true, "done"] });
    const window = open(frame);
    const { invoke } = window.__TRELLIS_INTERNALS__;
    await invoke("warm-up");
    frame.token = ""; // the frame began a navigation that left the document in place
    assert.equal(await invoke("again"), "done");
    assert.deepEqual(
      frame.sent.slice(2).map((m) => [m.trellis, m.token, m.id]),
      [
        ["call", "t1", 2],
        ["hello", undefined, undefined],
        ["call", "t2", 2],
      ],
    );
  });

  test("every call that went with a dropped token goes again, and late answers to it still count", async () => {
    const held = [];
    const frame = new FakeFrame({
      answer: (cmd) => (cmd === "slow" ? (held.push(frame.sent.at(-1)), null) : [true, cmd]),
    });
    const window = open(frame);
    const { invoke } = window.__TRELLIS_INTERNALS__;
    await invoke("warm-up");
    const slow = invoke("slow"); // answered later, on its first token
    frame.token = "";
    const calls = Promise.all([invoke("a"), invoke("b"), invoke("c")]);
    assert.deepEqual(await calls, ["a", "b", "c"]);
    assert.equal(frame.sent.filter((m) => m.trellis === "hello").length, 2, "one new token for all");
    frame.deliver({ trellis: "reply", token: held[0].token, id: held[0].id, ok: true, value: "late" });
    assert.equal(await slow, "late");
  });

  test("a call refused twice for its token is rejected, not retried for ever", async () => {
    const frame = new FakeFrame();
    const window = open(frame);
    const { invoke } = window.__TRELLIS_INTERNALS__;
    await invoke("warm-up");
    // Every token goes stale at once: the application never accepts this document again.
    frame.receive = ((receive) => (channel, message) => {
      if (message.trellis === "call") frame.token = "";
      receive.call(frame, channel, message);
    })(frame.receive);
    const result = await settle(invoke("x"));
    assert.deepEqual(result, {
      ok: false,
      value: "the document that made this call is no longer its frame's document",
    });
    assert.equal(frame.sent.filter((m) => m.trellis === "call" && m.id === 2).length, 2);
  });

  test("a function stashed from a document its frame has left is refused, the new document's calls are not", async () => {
    const frame = new FakeFrame({ answer: (cmd) => (cmd === "hold" ? null : [true, cmd]) });
    const old = open(frame, { url: "https://remote.example/" });
    const stashed = old.__TRELLIS_INTERNALS__.invoke;
    assert.equal(await stashed("before"), "before");
    // The frame navigates to the application's own page; the old document lingers in the
    // attacker's hands with its channel and its token.
    const fresh = open(frame);
    const { invoke } = fresh.__TRELLIS_INTERNALS__;
    assert.equal(await invoke("mine"), "mine");
    const held = settle(invoke("hold")); // the new document's call 2, still unanswered
    let attempt = "pending";
    stashed("plugin:window|minimize").then(
      () => (attempt = "resolved"),
      () => (attempt = "rejected"),
    );
    for (let i = 0; i < 5; i += 1) await tick();
    const forwarded = frame.sent.filter((m) => m.cmd === "plugin:window|minimize");
    assert.deepEqual(forwarded.map((m) => [m.token, m.id]), [["t1", 2]], "it bears the old token");
    assert.equal(frame.token, "t2");
    // Its refusal reaches only the frame's current document, which takes it for another's: the
    // new document's own call 2 stays pending, and nobody asks for a token again.
    assert.equal(attempt, "pending");
    assert.equal(frame.sent.filter((m) => m.trellis === "hello").length, 2);
    frame.deliver({ trellis: "reply", token: "t2", id: 2, ok: true, value: "held" });
    assert.deepEqual(await held, { ok: true, value: "held" });
  });

  test("callbacks run by number; once-callbacks and unregistered ones run no more", () => {
    const window = open(new FakeFrame());
    const { transformCallback, unregisterCallback, runCallback } = window.__TRELLIS_INTERNALS__;
    const calls = [];
    const kept = transformCallback((data) => calls.push(["kept", data]));
    const once = transformCallback((data) => calls.push(["once", data]), true);
    const dropped = transformCallback((data) => calls.push(["dropped", data]));
    unregisterCallback(dropped);
    for (const id of [kept, once, dropped, kept, once, 999]) runCallback(id, id);
    assert.deepEqual(calls, [["kept", kept], ["once", once], ["kept", kept]]);
  });

  test("an event runs the listeners' callbacks of the document whose token it bears, and only there", async () => {
    const frame = new FakeFrame({ answer: (cmd) => [true, cmd] });
    const old = open(frame, { url: "https://remote.example/" });
    const seen = [];
    const oldCallback = old.__TRELLIS_INTERNALS__.transformCallback((e) => seen.push(["old", e]));
    await old.__TRELLIS_INTERNALS__.invoke("plugin:event|listen"); // the document gets token t1
    const fresh = open(frame);
    const internals = fresh.__TRELLIS_INTERNALS__;
    const first = internals.transformCallback((e) => seen.push(["first", e]));
    const second = internals.transformCallback((e) => {
      seen.push(["second", e]);
      throw new Error("a listener that fails");
    });
    const third = internals.transformCallback((e) => seen.push(["third", e]));
    assert.equal(oldCallback, 1);
    assert.equal(first, 1, "the same number as the old document's callback");
    await internals.invoke("plugin:event|listen"); // token t2
    const uncaught = [];
    fresh.addEventListener("error", (event) => {
      uncaught.push(event.error.message);
      event.preventDefault();
    });
    // The old document's event reaches the frame's new document: its token is not this one's.
    frame.deliver({ trellis: "event", token: "t1", event: "note", listeners: [[1, 7]], payload: "for the old" });
    frame.deliver({
      trellis: "event", token: "t2", event: "note", listeners: [[first, 8], [second, 9], [third, 10]],
      payload: { n: 1 },
    });
    for (let i = 0; i < 5; i += 1) await tick();
    assert.deepEqual(JSON.parse(JSON.stringify(seen)), [
      ["first", { event: "note", id: 8, payload: { n: 1 } }],
      ["second", { event: "note", id: 9, payload: { n: 1 } }],
      ["third", { event: "note", id: 10, payload: { n: 1 } }],
    ]);
    assert.deepEqual(uncaught, ["a listener that fails"], "reported, after the others ran");
  });

  test("the shared global script API runs over it unchanged", async () => {
    const frame = new FakeFrame({ answer: (cmd, args) => [true, { cmd, args }] });
    const window = open(frame, { scripts: ["ipc-webview2.js", "core.js"] });
    const answer = await window.__TRELLIS__.core.invoke("plugin:app|version");
    assert.equal(answer.cmd, "plugin:app|version");
  });
});

describe("ipc-webview2.js in frames", () => {
  test("the top document and its own child frames get the bridge; frames nested deeper do not", () => {
    const dom = new JSDOM(
      "<!doctype html><iframe id=a></iframe>",
      { url: "https://trellis.invalid/", runScripts: "outside-only" },
    );
    const top = dom.window;
    const child = top.document.getElementById("a").contentWindow;
    const inner = child.document.createElement("iframe");
    child.document.body.appendChild(inner);
    const grandchild = inner.contentWindow;
    const frame = new FakeFrame();
    for (const window of [top, child, grandchild]) {
      const channel = new window.EventTarget();
      frame.windows.set(channel, window);
      channel.postMessage = () => {};
      window.chrome = { webview: channel };
      window.eval(source("ipc-webview2.js"));
    }
    assert.equal(typeof top.__TRELLIS_INTERNALS__, "object");
    assert.equal(typeof child.__TRELLIS_INTERNALS__, "object");
    assert.equal(grandchild.__TRELLIS_INTERNALS__, undefined);
  });
});
