// The real quillet.exe under Wine and Xvfb on the stand-in WebView2 runtime (tests/webview2/
// standin): its window, the pages it serves, the bridge as the shipped bootstrap drives it, the
// attacks a page can make with window.chrome.webview.postMessage, and the set-up failures.
// Run inside tests/support/xsession.sh; the environment names the program and Wine (CMake).
import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { brotliDecompressSync } from "node:zlib";
import {
  APP_ORIGIN,
  RUNTIMES,
  SERVICE_ORIGIN,
  Standin,
  scriptFile,
  shellFile,
  sleep,
  waitFor,
  x,
} from "./standin/harness.mjs";

// The development server's origin, which the grants admit to every command in every build.
const DEV_ORIGIN = "http://127.0.0.1:1420";

const header = (response, name) =>
  response.headers.find(([n]) => n.toLowerCase() === name.toLowerCase())?.[1];

// The body as the page gets it: the bytes, decoded as the response's Content-Encoding says.
function body(response) {
  const bytes = Buffer.from(response.body, "base64");
  return header(response, "Content-Encoding") === "br" ? brotliDecompressSync(bytes) : bytes;
}

// Nothing the stand-in handed out is still referenced, released twice, called from another
// thread or left unfreed, and the host called nothing the stand-in does not model.
function assertCleanReport(standin) {
  const report = standin.report();
  assert.deepEqual(report.objects_live, [], "objects still referenced at exit");
  assert.equal(report.objects_ended, report.objects_made);
  assert.equal(report.over_released, 0, "references released twice");
  assert.ok(report.frees_watched, "the stand-in saw the frees");
  assert.equal(report.strings_freed, report.strings_made, "strings not freed");
  assert.deepEqual(report.wrong_thread, []);
  assert.deepEqual(report.unmodelled, []);
  figures.runs += 1;
  figures.objects += report.objects_made;
  figures.references += report.references_counted;
  return report;
}

async function run(config, body) {
  const standin = await Standin.start({ config });
  try {
    await body(standin);
  } finally {
    standin.dispose();
  }
}

const figures = { runs: 0, objects: 0, references: 0 };
process.on("exit", () => {
  // The figures the stand-in's README reports, for whoever reads the test log.
  console.log(`stand-in: ${figures.runs} runs checked at exit, ${figures.objects} objects, ` +
              `${figures.references} AddRef/Release counted`);
});

describe("quillet.exe on the stand-in runtime", () => {
  for (const [major, version] of Object.entries(RUNTIMES)) {
    test(`starts on runtime ${major}: window, pages, scripts, a call, exit 0`, async () => {
      await run(`version=${version}`, async (standin) => {
        const top = await standin.document(0);
        assert.equal(top.uri, `${APP_ORIGIN}/index.html`);

        // The init scripts were all in place before the first navigation, the bootstrap first,
        // and the first document got every one of them.
        const events = standin.events;
        const navigate = events.findIndex((e) => e.event === "navigate");
        assert.ok(navigate > 0, "the host navigated");
        const added = events.filter((e) => e.event === "script-added");
        assert.ok(added.length >= 2);
        for (const script of added) {
          const ready = events.findIndex((e) => e.event === "script-ready" && e.id === script.id);
          assert.ok(ready >= 0 && ready < navigate, `${script.id} was ready before the navigation`);
        }
        assert.equal(added[0].source, scriptFile("ipc-webview2.js"));
        const first = events.find((e) => e.event === "document" && e.frame === 0);
        assert.deepEqual(first.scripts, added.map((s) => s.id));
        assert.deepEqual(top.scriptErrors, []);
        assert.equal(events.filter((e) => e.event === "navigate").length, 1);

        // The shell's files under the application's own origin, and nothing else.
        const index = first.response;
        assert.equal(index.status, 200);
        assert.match(header(index, "Content-Type"), /^text\/html/);
        assert.deepEqual(body(index), shellFile("index.html"));
        for (const [path, context, type] of [
          ["/chrome.css", "stylesheet", /^text\/css/],
          ["/window-chrome.js", "script", /^(text|application)\/javascript/],
        ]) {
          const response = await standin.send({ op: "request", uri: APP_ORIGIN + path, context });
          assert.equal(response.status, 200, path);
          assert.match(header(response, "Content-Type"), type, path);
          assert.deepEqual(body(response), shellFile(path.slice(1)), path);
        }
        // A path the table does not hold falls back to index.html, as the asset lookup does on
        // every backend (path, path + ".html", path + "/index.html", "/index.html").
        const missing = await standin.send({ op: "request", uri: `${APP_ORIGIN}/nothing-here` });
        assert.equal(missing.status, 200);
        assert.match(header(missing, "Content-Type"), /^text\/html/);
        assert.deepEqual(body(missing), shellFile("index.html"));
        const elsewhere = await standin.send({ op: "request", uri: `${SERVICE_ORIGIN}/index.html` });
        assert.equal(elsewhere.filtered, false, "the host asked for another origin's requests");
        const filters = events.filter((e) => e.event === "filter");
        assert.equal(filters.length, 1);
        assert.equal(filters[0].kinds !== 0, Number(major) >= 122, "source kinds where there are");

        // The window is on the screen and the web view fills its client area.
        await standin.window();
        const state = await standin.state();
        assert.ok(state.window.visible);
        assert.ok(state.view.exists && state.view.visible && state.view.is_child);
        assert.deepEqual(state.view.rect, state.window.client);
        assert.deepEqual(state.parent.client, state.window.client);
        const [left, topEdge, right, bottom] = state.window.client;
        assert.ok(right - left >= 960 && bottom - topEdge >= 640, "the window's size");

        // A call through the real bootstrap, on every runtime's path.
        assert.deepEqual(await top.invoke("desktop_win_toggle_maximize"), { ok: true, value: null });
        assert.equal((await standin.state()).window.zoomed, true);
        const maximised = await standin.state();
        assert.deepEqual(maximised.view.rect, maximised.window.client, "the view follows");
        assert.deepEqual(await top.invoke("desktop_win_toggle_maximize"), { ok: true, value: null });
        assert.equal((await standin.state()).window.zoomed, false);

        await standin.closeWindow();
        assert.equal(await standin.exit(), 0);
        assert.equal(standin.stderr, "");
        assertCleanReport(standin);
      });
    });
  }
});

const iconic = async (standin) => (await standin.state()).window.iconic;

describe("the stand-in without a driver", () => {
  test("a runtime whose pages make no calls: the window shows, closing it ends with 0", async () => {
    const standin = await Standin.start({ config: "", connect: false });
    try {
      const window = await standin.window();
      const geometry = x("xwininfo", "-id", window);
      assert.match(geometry, /Width: 1280\b/);
      assert.match(geometry, /Height: 820\b/);
      await standin.closeWindow();
      assert.equal(await standin.exit(), 0);
      assert.equal(standin.stderr, "");
      assertCleanReport(standin);
    } finally {
      standin.dispose();
    }
  });
});

describe("the bridge as the shipped bootstrap drives it", () => {
  test("hello, token, call, one reply on the calling channel; window commands; the service is refused", async () => {
    await run(`version=${RUNTIMES[122]}`, async (standin) => {
      const top = await standin.document(0);
      await standin.window();

      assert.deepEqual(await top.invoke("desktop_win_minimize"), { ok: true, value: null });
      assert.equal(await iconic(standin), true, "minimised before the reply came");
      await standin.send({ op: "restore" });
      await waitFor("the window restored", async () => !(await iconic(standin)));
      const before = (await standin.state()).window.client;
      assert.deepEqual(await top.invoke("desktop_win_toggle_maximize"), { ok: true, value: null });
      assert.equal((await standin.state()).window.zoomed, true);
      assert.deepEqual(await top.invoke("desktop_win_toggle_maximize"), { ok: true, value: null });
      const restored = await standin.state();
      assert.equal(restored.window.zoomed, false);
      assert.deepEqual(restored.window.client, before, "back to where it was");
      // No button is held: the drag asked for starts nothing, and the reply is still null.
      assert.deepEqual(await top.invoke("desktop_win_start_drag"), { ok: true, value: null });
      assert.deepEqual((await standin.state()).window.client, before);

      // The messages of the top document: one hello, one token back, and each call's reply
      // exactly once, on the top document's channel, to the document that made it.
      const received = standin.events.filter((e) => e.event === "message-received");
      assert.ok(received.every((e) => e.frame === 0 && e.document === top.id));
      const posted = standin.posted(0).map((e) => e.data);
      assert.equal(posted.filter((d) => d.trellis === "token").length, 1);
      const replies = posted.filter((d) => d.trellis === "reply");
      assert.deepEqual(replies.map((d) => d.id), [1, 2, 3, 4]);
      assert.ok(standin.posted(0).every((e) => e.document === top.id));

      // The service's page in its frame may not use the window commands; its answer goes to it.
      const service = await standin.frameAt(`${SERVICE_ORIGIN}/?app=desktop&embed=1`);
      assert.deepEqual(service.scriptErrors, []);
      assert.deepEqual(await service.invoke("desktop_win_minimize"), {
        ok: false,
        value: "Command desktop_win_minimize not allowed by ACL",
      });
      assert.equal(await iconic(standin), false);
      assert.equal(standin.posted(0).filter((e) => e.data.trellis === "reply").length, 4);
      assert.equal(standin.posted(service.frame).filter((e) => e.data.trellis === "reply").length, 1);

      // Close: the host posts the reply, then the window goes and the process ends with 0. (The
      // page may never see it: a message to a web view that closes before delivery is lost.)
      top.invoke("desktop_win_close").catch(() => {});
      assert.equal(await standin.exit(), 0);
      const events = standin.events;
      const reply = events.findIndex((e) => e.event === "post-message" && e.data.id === 5);
      assert.ok(reply >= 0, "the close's reply was posted");
      const { trellis, token, ok, value } = events[reply].data;
      assert.deepEqual({ trellis, token, ok, value }, { trellis: "reply", token: replies[0].token, ok: true, value: null });
      assert.ok(reply < events.findIndex((e) => e.event === "closed"), "replied before closing");
      assertCleanReport(standin);
    });
  });
});

describe("the title bar, clicked", () => {
  test("the shell's own page: maximise, its glyph, minimise, close", async () => {
    await run(`version=${RUNTIMES[122]}`, async (standin) => {
      const top = await standin.document(0);
      const served = standin.events.find((e) => e.event === "document" && e.document === top.id);
      await top.loadPage(served.response);
      await standin.window();
      const page = top.window.document;
      const button = (id) => page.getElementById(id);
      await waitFor("the page bound its buttons", () => top.window.__TRELLIS__?.core);
      await sleep(200);

      button("winMax").click();
      await waitFor("maximised", async () => (await standin.state()).window.zoomed);
      // The resize reaches the page as an event; it asks and shows the restore glyph.
      await waitFor("the glyph", () => button("winMax").textContent === "❐");
      button("winMax").click();
      await waitFor("restored", async () => !(await standin.state()).window.zoomed);
      await waitFor("the glyph", () => button("winMax").textContent === "□");

      button("winMin").click();
      await waitFor("minimised", () => iconic(standin));
      await standin.send({ op: "restore" });
      await waitFor("shown again", async () => !(await iconic(standin)));

      button("winClose").click();
      assert.equal(await standin.exit(), 0);
      assert.deepEqual(top.scriptErrors, []);
      assertCleanReport(standin);
    });
  });
});

describe("a page's attacks with window.chrome.webview.postMessage", () => {
  test("foreign, stale, replayed and dead tokens, oversized and malformed messages: refused", async () => {
    await run(`version=${RUNTIMES[122]}`, async (standin) => {
      const top = await standin.document(0);
      await standin.window();
      // Frames of the development server's origin may use every command: only the token rule
      // stands between them and another document's calls.
      const a = await standin.frameAt(`${DEV_ORIGIN}/a.html`);
      const b = await standin.frameAt(`${DEV_ORIGIN}/b.html`);
      const tokens = {
        top: await standin.tokenOf(top),
        a: await standin.tokenOf(a),
        b: await standin.tokenOf(b),
      };
      assert.equal(new Set(Object.values(tokens)).size, 3, "a token per document");
      let id = 1000;
      const call = (token, extra = {}) => ({
        trellis: "call",
        token,
        id: ++id,
        cmd: "desktop_win_minimize",
        payload: "{}",
        headers: "",
        ...extra,
      });

      // Posts `message` from `doc` and waits until the host has handled it; then nothing ran and
      // the host answered, on that document's channel only, with `answer` ("stale", "error",
      // "none").
      async function refused(doc, message, answer, extra = {}) {
        const mark = standin.events.length;
        const sent = await doc.post(message, extra);
        assert.equal(sent.ok, true, JSON.stringify(sent));
        await standin.waitEvent("the host got it", (e) =>
          e.event === "message-received" && standin.events.indexOf(e) >= mark);
        const answers = standin.events
          .slice(mark)
          .filter((e) => e.event === "post-message")
          .map((e) => ({ frame: e.frame, ...e.data }));
        assert.equal(await iconic(standin), false, "the command ran");
        assert.ok(answers.every((m) => m.frame === doc.frame), "answered another channel");
        assert.ok(!answers.some((m) => m.trellis === "reply" && m.ok === true), "a call succeeded");
        if (answer === "stale") {
          assert.deepEqual(answers.map((m) => m.trellis), ["stale"]);
        } else if (answer === "none") {
          assert.deepEqual(answers, []);
        } else {
          assert.ok(answers.every((m) => m.trellis === "reply" && m.ok === false));
        }
      }

      // Another frame's token.
      await refused(a, call(tokens.top), "stale");
      await refused(a, call(tokens.b), "stale");
      await refused(top, call(tokens.a), "stale");

      // A stale token once the frame has started navigating (its document still shows).
      await standin.send({ op: "navigate", frame: a.frame, uri: `${DEV_ORIGIN}/a2.html`, hold: true });
      await standin.waitEvent("the navigation held", (e) =>
        e.event === "navigation-held" && e.frame === a.frame);
      await refused(a, call(tokens.a), "stale");
      await standin.send({ op: "commit", frame: a.frame });
      const a2 = await standin.document(a.frame, a.id);
      // Its bootstrap asks for its own token first thing; that answer is not the refusal's.
      await waitFor("the new document's own token", () =>
        standin.posted(a.frame).find((e) => e.document === a2.id && e.data?.trellis === "token"),
      );

      // A token replayed by the next document of the frame.
      await refused(a2, call(tokens.a), "stale");

      // A message that arrives from a frame that is gone.
      await standin.send({ op: "frame-destroy", frame: b.frame });
      await standin.waitEvent("the frame gone", (e) =>
        e.event === "frame-destroyed" && e.frame === b.frame);
      await refused(b, call(tokens.b), "none", { late: true });

      // More than the 1 MiB a call may carry, with the document's own valid token.
      const padding = "x".repeat(1024 * 1024 + 16);
      await refused(top, call(tokens.top, { payload: JSON.stringify({ padding }) }), "error");

      // What is not one of the bridge's messages, or not a whole one.
      await refused(top, JSON.stringify(JSON.stringify(call(tokens.top))), "none");
      for (const junk of ["[1,2,3]", "null", "42", '{"trellis":7}']) await refused(top, junk, "none");
      await refused(top, call(tokens.top, { payload: "{not json" }), "error");
      await refused(top, call(tokens.top, { id: undefined }), "none");
      await refused(top, call(tokens.top, { id: 0 }), "none");
      await refused(top, call(tokens.top, { id: -3 }), "none");
      await refused(top, call(tokens.top, { cmd: 12 }), "none");
      await refused(top, call(tokens.top, { token: 12 }), "none");

      // The program is up, and its own page's calls still work.
      assert.deepEqual(await top.invoke("desktop_win_minimize"), { ok: true, value: null });
      assert.equal(await iconic(standin), true);
      await standin.send({ op: "restore" });
      await standin.closeWindow();
      assert.equal(await standin.exit(), 0);
      assert.equal(standin.stderr, "");
      assertCleanReport(standin);
    });
  });

  test("a reply never reaches the document that came after the caller", async () => {
    await run(`version=${RUNTIMES[122]}`, async (standin) => {
      const top = await standin.document(0);
      const a = await standin.frameAt(`${DEV_ORIGIN}/a.html`);
      const token = await standin.tokenOf(a);
      // The page calls and at once navigates its frame to another page.
      const mark = standin.events.length;
      await a.post(
        { trellis: "call", token, id: 7, cmd: "plugin:window|is_maximized", payload: "{}", headers: "" },
        { navigate_after: `${SERVICE_ORIGIN}/next.html` },
      );
      const next = await standin.document(a.frame, a.id);
      await sleep(500);
      const delivered = standin.events
        .slice(mark)
        .filter((e) => e.event === "message" && e.frame === a.frame && e.data.trellis === "reply");
      assert.ok(delivered.every((e) => e.document !== next.id), "the next document got the reply");
      assert.equal(next.uri, `${SERVICE_ORIGIN}/next.html`);
      await standin.closeWindow();
      assert.equal(await standin.exit(), 0);
      void top;
    });
  });
});

describe("set-up failures", () => {
  // Each ends with exactly one panic report, "Failed to setup app: " and the error, and 101.
  // The environment's codes are those CreateCoreWebView2EnvironmentWithOptions documents
  // (ERROR_FILE_NOT_FOUND, ERROR_FILE_EXISTS, E_ACCESSDENIED, ERROR_NOT_SUPPORTED,
  // ERROR_INVALID_STATE, ERROR_DISK_FULL, ERROR_PRODUCT_UNINSTALLED, E_FAIL), returned at once or
  // through the completion handler; the controller's those of CreateCoreWebView2Controller
  // (ERROR_INVALID_STATE, which is not to be retried; E_UNEXPECTED; E_FAIL).
  const cases = [
    ["environment=fail:0x80070002", "No WebView2 runtime was found (0x80070002)"],
    ["environment=fail:0x80070050", "0x80070050"],
    ["environment=fail:0x80070005", "0x80070005"],
    ["environment=fail:0x80070032", "0x80070032"],
    ["environment=fail-async:0x8007139F", "0x8007139F"],
    ["environment=fail-async:0x80070070", "0x80070070"],
    ["environment=fail-async:0x8007064E", "0x8007064E"],
    ["environment=fail-async:0x80004005", "0x80004005"],
    ["controller=fail:0x80004005", "0x80004005"],
    ["controller=fail:0x8007139F", "0x8007139F"],
    ["controller=fail:0x8000FFFF", "0x8000FFFF"],
    ["controller=fail-sync:0x80004005", "0x80004005"],
  ];
  for (const [config, names] of cases) {
    test(`${config}: "Failed to setup app: " and 101`, async () => {
      const standin = await Standin.start({ config: `version=${RUNTIMES[122]};${config}`, connect: false });
      try {
        assert.equal(await standin.exit(60000), 101);
        const lines = standin.stderr.split("\n");
        assert.equal(lines.length, 3, `exactly one panic report: ${standin.stderr}`);
        assert.match(lines[0], /^thread 'main' panicked at (\.\.\/)*trellis\/[\w/]+\.cpp:\d+:\d+:$/);
        assert.ok(lines[1].startsWith("Failed to setup app: "), lines[1]);
        assert.ok(lines[1].includes(names), lines[1]);
        assert.equal(lines[2], "");
      } finally {
        standin.dispose();
      }
    });
  }

  for (const [config, held] of [
    ["environment=hold", "environment-held"],
    ["controller=hold", "controller-held"],
  ]) {
    test(`the window closed while creation is under way (${config}): exit 0`, async () => {
      await run(`version=${RUNTIMES[122]};${config}`, async (standin) => {
        await standin.waitEvent("creation under way", (e) => e.event === held);
        await standin.closeWindow();
        assert.equal(await standin.exit(), 0);
        assert.equal(standin.stderr, "");
        if (config.startsWith("controller")) {
          // "The creation will fail with `E_ABORT` if `parentWindow` is destroyed".
          const created = standin.events.find((e) => e.event === "controller-created");
          assert.equal(created?.result, 0x80004004 | 0);
        }
        assertCleanReport(standin);
      });
    });
  }
});
