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
} from "./standin/harness.mjs";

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

const figures = { runs: 0, references: 0 };
process.on("exit", () => {
  // The figures the stand-in's README reports, for whoever reads the test log.
  console.log(`stand-in: ${figures.runs} clean exits, ${figures.references} references counted`);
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
        const report = assertCleanReport(standin);
        figures.runs += 1;
        figures.references += report.references_counted;
      });
    });
  }
});
