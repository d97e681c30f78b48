// The WebView2 host's rules, shown with the real quillet.exe on the stand-in runtime (Wine, Xvfb):
// replies only to the calling document, calls run from the loop, opaque origins, no second window,
// the application's page never in a frame, the size limit before parsing, the window definition's
// settings, the web view hidden while minimised and told of moves, and the recovery from failed
// engine processes and failed creation. Run inside tests/support/xsession.sh (CMake).
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { APP_ORIGIN, SERVICE_ORIGIN, Standin, sleep, waitFor, x } from "./standin/harness.mjs";

async function run(config, body) {
  const standin = await Standin.start({ config });
  try {
    await body(standin);
  } finally {
    standin.dispose();
  }
}

// Nothing left referenced, released twice or unfreed, no call from another thread, nothing the
// stand-in does not model.
function assertClean(standin) {
  const report = standin.report();
  assert.deepEqual(report.objects_live, [], "objects still referenced at exit");
  assert.equal(report.over_released, 0, "references released twice");
  assert.equal(report.strings_freed, report.strings_made, "strings not freed");
  assert.deepEqual(report.wrong_thread, []);
  assert.deepEqual(report.unmodelled, []);
}

async function closeAndExit(standin) {
  await standin.closeWindow();
  assert.equal(await standin.exit(), 0);
  assertClean(standin);
}

// The messages the host posted to `frame` after event index `from`.
const postedSince = (standin, frame, from) =>
  standin.events.slice(from).filter((e) => e.event === "post-message" && e.frame === frame);

const call = (token, id, cmd, extra = {}) => ({
  trellis: "call", token, id, cmd, payload: "{}", headers: "", opaque: false, ...extra,
});

describe("the WebView2 host on the stand-in runtime", () => {
  describe("the bridge", () => {
    let standin;
    let top;
    before(async () => {
      standin = await Standin.start({ config: "" });
      top = await standin.document(0);
      await standin.window();
      assert.deepEqual(await top.invoke("plugin:app|version"), { ok: true, value: "1.0.0" });
    });
    after(async () => {
      try {
        await closeAndExit(standin);
      } finally {
        standin.dispose();
      }
    });

    test("a call runs once the engine's handler has returned, not inside it", async () => {
      const mark = standin.events.length;
      assert.deepEqual(await top.invoke("plugin:app|version"), { ok: true, value: "1.0.0" });
      const since = standin.events.slice(mark);
      const received = since.findIndex((e) => e.event === "message-received" && e.frame === 0);
      const replied = since.findIndex((e) => e.event === "post-message" && e.data?.trellis === "reply");
      assert.ok(received >= 0 && replied >= 0);
      assert.ok(replied > received, "the reply was posted from inside the handler");
    });

    test("a frame that calls and navigates at once: the answer never reaches the page it went to", async () => {
      const frame = await standin.frameAt(`${SERVICE_ORIGIN}/?app=desktop&embed=1`);
      const token = await standin.tokenOf(frame);
      const before = standin.events.length;
      await frame.post(call(token, 501, "plugin:app|version"), {
        navigate_after: `${SERVICE_ORIGIN}/next`,
      });
      const next = await standin.document(frame.frame, frame.id);
      await top.invoke("plugin:app|version"); // the loop has run what the call left
      await sleep(200);
      const replies = standin.events
        .slice(before)
        .filter((e) => (e.event === "post-message" || e.event === "message") && e.frame === frame.frame)
        .filter((e) => e.data?.trellis === "reply" && e.data.id === 501);
      assert.deepEqual(
        replies.filter((e) => e.document !== frame.id),
        [],
        `the reply went to document ${next.id}, not the caller ${frame.id}`,
      );
    });

    test("a document the bootstrap said is opaque stays so, whatever the page posts after", async () => {
      const sandboxed = await standin.frameAt(`${SERVICE_ORIGIN}/sandboxed`);
      await sandboxed.post({ trellis: "hello", opaque: true });
      const forged = await standin.tokenOf(sandboxed); // the page's own hello, claiming nothing
      let start = standin.events.length;
      await sandboxed.post(call(forged, 7, "plugin:app|version"));
      const refusal = await waitFor("the answer", () =>
        postedSince(standin, sandboxed.frame, start).find((e) => e.data?.id === 7),
      );
      assert.equal(refusal.data.ok, false);
      assert.match(String(refusal.data.value), /not allowed by ACL/);
      // The same URL without that word is the service's.
      const plain = await standin.frameAt(`${SERVICE_ORIGIN}/plain`);
      const token = await standin.tokenOf(plain);
      start = standin.events.length;
      await plain.post(call(token, 8, "plugin:app|version"));
      const answer = await waitFor("the answer", () =>
        postedSince(standin, plain.frame, start).find((e) => e.data?.id === 8),
      );
      assert.deepEqual([answer.data.ok, answer.data.value], [true, "1.0.0"]);
    });

    test("a message no call within the limit could make is dropped unread; the program goes on", async () => {
      const plain = await standin.frameAt(`${SERVICE_ORIGIN}/sizes`);
      const token = await standin.tokenOf(plain);
      const start = standin.events.length;
      await plain.post(call(token, 9, "plugin:app|version", { payload: "a".repeat(7 * 1048576) }));
      await plain.post(call(token, 10, "plugin:app|version", { payload: "b".repeat(1048577) }));
      const tooLarge = await waitFor("the refusal", () =>
        postedSince(standin, plain.frame, start).find((e) => e.data?.id === 10),
      );
      assert.equal(tooLarge.data.ok, false);
      assert.match(tooLarge.data.value, /more than 1048576 bytes/);
      assert.deepEqual(
        postedSince(standin, plain.frame, start).filter((e) => e.data?.id === 9),
        [],
        "the oversized message was read",
      );
      assert.deepEqual(await top.invoke("plugin:app|version"), { ok: true, value: "1.0.0" });
    });
  });

  test("no second window, and the application's page never in a frame", async () => {
    await run("", async (standin) => {
      const top = await standin.document(0);
      await standin.window();
      for (const [uri, user] of [
        [`${SERVICE_ORIGIN}/popup`, false],
        ["file:///C:/Windows/system32/calc.exe", true],
        [`${APP_ORIGIN}/index.html`, true],
      ]) {
        const outcome = await standin.send({ op: "new-window", uri, user });
        assert.deepEqual(outcome, { handled: true, new_window: false, popup: false, reply: outcome.reply }, uri);
      }

      const made = await standin.send({ op: "frame-create", name: "copy" });
      const mark = standin.events.length;
      await standin.send({ op: "navigate", frame: made.frame, uri: `${APP_ORIGIN}/index.html` });
      const started = await waitFor("the frame's navigation", () =>
        standin.events.slice(mark).find((e) => e.event === "navigation-starting" && e.frame === made.frame),
      );
      assert.equal(started.cancelled, true, "a frame loaded the application's page");
      await sleep(200);
      assert.equal(
        standin.events.slice(mark).filter((e) => e.event === "document" && e.frame === made.frame).length,
        0,
      );
      assert.deepEqual(await top.invoke("plugin:app|version"), { ok: true, value: "1.0.0" });
      await closeAndExit(standin);
    });
  });

  test("settings, minimised and moved windows", async () => {
    await run("", async (standin) => {
      const top = await standin.document(0);
      const window = await standin.window();
      const { settings } = (await standin.state()).webview;
      assert.equal(settings.AreDevToolsEnabled, false);
      assert.equal(settings.IsScriptEnabled, true);
      assert.equal(settings.IsZoomControlEnabled, false, "zoom keys the definition leaves off");
      assert.equal(settings.AreBrowserAcceleratorKeysEnabled, false, "F5, Ctrl+R, Ctrl+P, F12");
      // The only web view of its profile filters the application's documents and its workers,
      // by name (DOCUMENT | SHARED_WORKER | SERVICE_WORKER).
      const filters = standin.events.filter((e) => e.event === "filter");
      assert.deepEqual(filters.map((f) => f.kinds), [7]);

      let mark = standin.events.length;
      assert.deepEqual(await top.invoke("desktop_win_minimize"), { ok: true, value: null });
      await waitFor("the hidden web view", () =>
        standin.events.slice(mark).find((e) => e.event === "visible" && e.visible === false),
      );
      assert.equal((await standin.state()).window.iconic, true);
      mark = standin.events.length;
      await standin.send({ op: "restore" });
      await waitFor("the shown web view", () =>
        standin.events.slice(mark).find((e) => e.event === "visible" && e.visible === true),
      );

      mark = standin.events.length;
      x("xdotool", "windowmove", window, "40", "60");
      x("xdotool", "windowmove", window, "90", "110");
      await waitFor("the moves told", () =>
        standin.events.slice(mark).filter((e) => e.event === "parent-moved").length >= 2,
      );
      await closeAndExit(standin);
    });
  });

  test("a failed renderer reloads the page a few times, then standard error says it gave up", async () => {
    await run("", async (standin) => {
      await standin.document(0);
      await standin.window();
      const RENDER_PROCESS_EXITED = 1;
      for (let i = 0; i < 4; i += 1) {
        await standin.send({ op: "process-failed", kind: RENDER_PROCESS_EXITED });
        await sleep(300);
      }
      await waitFor("three reloads", () => standin.events.filter((e) => e.event === "reload").length === 3);
      await sleep(300);
      assert.equal(standin.events.filter((e) => e.event === "reload").length, 3);
      await closeAndExit(standin);
      assert.match(standin.stderr, /renderer process ended again: the page is not loaded any more/);
    });
  });

  test("a browser process that ended is replaced by a new web view with the page", async () => {
    await run("", async (standin) => {
      const first = await standin.document(0);
      await standin.window();
      const BROWSER_PROCESS_EXITED = 0;
      await standin.send({ op: "process-failed", kind: BROWSER_PROCESS_EXITED });
      await waitFor("a new environment", () =>
        standin.events.filter((e) => e.event === "create-environment").length === 2,
      );
      const again = await standin.document(0, first.id);
      assert.equal(again.uri, `${APP_ORIGIN}/index.html`);
      assert.deepEqual(await again.invoke("plugin:app|version"), { ok: true, value: "1.0.0" });
      const state = await standin.state();
      assert.deepEqual(state.view.rect, state.window.client, "the new web view fills the window");
      await closeAndExit(standin);
      assert.match(standin.stderr, /browser process ended: the web view is made anew/);
    });
  });

  test("controller creation is tried again from a new environment, but not for an invalid state", async () => {
    for (const [code, tries] of [
      ["0x80004005", 3], // E_FAIL
      ["0x8007139F", 1], // HRESULT_FROM_WIN32(ERROR_INVALID_STATE)
    ]) {
      await run(`controller=fail:${code}`, async (standin) => {
        assert.equal(await standin.exit(), 101);
        assert.match(standin.stderr, /Failed to setup app: The web view could not be created/);
        assert.equal(standin.events.filter((e) => e.event === "create-controller").length, tries, code);
        assert.equal(standin.events.filter((e) => e.event === "create-environment").length, tries, code);
      });
    }
  });
});
