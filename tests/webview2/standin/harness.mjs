// Drives the real quillet.exe under Wine on the stand-in WebView2 runtime: the program is started
// with the stand-in as its loader, the stand-in connects back to this process, and each document
// it reports becomes a jsdom window that runs the scripts the host injected (the real bootstrap
// among them) and talks to the host through its own window.chrome.webview.
import { spawn, execFileSync } from "node:child_process";
import { createServer } from "node:net";
import { closeSync, mkdtempSync, openSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { brotliDecompressSync } from "node:zlib";
import { JSDOM } from "jsdom";

export const PROGRAM = process.env.STANDIN_PROGRAM;
export const WINE = JSON.parse(process.env.STANDIN_WINE ?? "[]");
export const SHELL_DIR = process.env.STANDIN_SHELL_DIR;
export const SCRIPTS_DIR = process.env.STANDIN_SCRIPTS_DIR;
export const SERVICE_ORIGIN = process.env.STANDIN_SERVICE_ORIGIN ?? "https://quillet.oskavel.com";
export const APP_ORIGIN = "https://trellis.invalid";

export const RUNTIMES = {
  86: "86.0.616.0",
  92: "92.0.902.49",
  98: "98.0.1108.44",
  122: "122.0.2365.46",
};

export function x(...args) {
  try {
    return execFileSync(args[0], args.slice(1), { encoding: "utf8", timeout: 20000 });
  } catch (error) {
    return error.stdout ?? "";
  }
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Rejects with `message` after `ms`, without keeping the process alive for it.
const deadline = (ms, message) =>
  new Promise((_, reject) => setTimeout(() => reject(new Error(message)), ms).unref());

export async function waitFor(what, condition, timeout = 30000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

const headerOf = (response, name) =>
  response.headers?.find(([n]) => n.toLowerCase() === name.toLowerCase())?.[1];

// A response's body as the page gets it: its bytes, decoded as its Content-Encoding says.
export function bodyOf(response) {
  const bytes = Buffer.from(response.body ?? "", "base64");
  return headerOf(response, "Content-Encoding") === "br" ? brotliDecompressSync(bytes) : bytes;
}

export function visibleWindows(name) {
  return x("xdotool", "search", "--onlyvisible", "--name", name).split(/\s+/).filter(Boolean);
}

// A document of the stand-in in jsdom: the injected scripts run first, in the order the host
// added them, then whatever the test runs in it.
class PageDocument {
  constructor(standin, event) {
    this.standin = standin;
    this.frame = event.frame;
    this.id = event.document;
    this.uri = event.uri;
    this.scriptErrors = [];
    const url = /^https?:/.test(event.uri) ? event.uri : "about:blank";
    this.dom = new JSDOM("<!doctype html><html><head></head><body></body></html>", {
      url,
      runScripts: "outside-only",
    });
    const window = this.dom.window;
    this.window = window;
    const channel = new window.EventTarget();
    // "the object parameter is converted to a JSON string and is posted asynchronously".
    channel.postMessage = (message) => {
      const json = JSON.stringify(message);
      standin.send({ op: "post", frame: this.frame, document: this.id, json });
    };
    this.channel = channel;
    window.chrome = { webview: channel };
    for (const id of event.scripts ?? []) {
      try {
        window.eval(standin.scripts.get(id));
      } catch (error) {
        this.scriptErrors.push(`${id}: ${error}`);
      }
    }
  }

  // The page the host served for this document, with its own scripts (fetched through the
  // host as the engine would), after the injected ones.
  async loadPage(response) {
    const html = bodyOf(response).toString("utf8");
    const document = this.window.document;
    document.documentElement.innerHTML = html
      .replace(/^[\s\S]*?<html[^>]*>/i, "")
      .replace(/<\/html>[\s\S]*$/i, "");
    for (const script of [...document.querySelectorAll("script[src]")]) {
      const uri = new URL(script.getAttribute("src"), this.uri).href;
      const answer = await this.standin.send({ op: "request", uri, frame: this.frame, context: "script" });
      this.window.eval(bodyOf(answer).toString("utf8"));
    }
    document.dispatchEvent(new this.window.Event("DOMContentLoaded"));
  }

  // A script the host ran in this document (ExecuteScript): evaluated here, its result unused.
  evaluate(source) {
    try {
      this.window.eval(source);
    } catch (error) {
      this.scriptErrors.push(`executed: ${error}`);
    }
  }

  deliver(data) {
    const event = new this.window.MessageEvent("message", { data });
    this.channel.dispatchEvent(event);
  }

  // A call through the bootstrap; its answer, or a failure after 20 s without one.
  invoke(cmd, args = {}) {
    const call = this.window.__TRELLIS_INTERNALS__.invoke(cmd, args).then(
      (value) => ({ ok: true, value }),
      (value) => ({ ok: false, value }),
    );
    return Promise.race([call, deadline(20000, `${cmd} got no answer`)]);
  }

  // What the page itself could post, raw.
  post(message, extra = {}) {
    return this.standin.send({
      op: "post",
      frame: this.frame,
      document: this.id,
      json: typeof message === "string" ? message : JSON.stringify(message),
      ...extra,
    });
  }
}

export class Standin {
  // Starts quillet.exe on the stand-in with `config` (TRELLIS_STANDIN_CONFIG).
  static async start({ config = "", connect = true } = {}) {
    const standin = new Standin();
    await standin.#start(config, connect);
    return standin;
  }

  constructor() {
    this.events = [];
    this.documents = new Map();
    this.scripts = new Map();
    this.replies = new Map();
    this.nextId = 1;
    this.stderr = "";
    this.exitCode = undefined;
  }

  async #start(config, connect) {
    this.dir = mkdtempSync(join(tmpdir(), "standin-"));
    this.reportPath = join(this.dir, "report.json");
    const env = {
      ...process.env,
      TRELLIS_STANDIN_CONFIG: config,
      TRELLIS_STANDIN_REPORT: "Z:" + this.reportPath.replaceAll("/", "\\"),
    };
    let connected;
    if (connect) {
      this.server = createServer((socket) => this.#attach(socket));
      await new Promise((resolve) => this.server.listen(0, "127.0.0.1", resolve));
      env.TRELLIS_STANDIN_DRIVER = `127.0.0.1:${this.server.address().port}`;
      connected = new Promise((resolve) => (this.onConnected = resolve));
    }
    // Standard error goes to a file: Wine's server inherits the descriptor and outlives the
    // program, so a pipe would stay open after it.
    this.stderrPath = join(this.dir, "stderr.txt");
    const stderr = openSync(this.stderrPath, "w");
    this.process = spawn(WINE[0], [...WINE.slice(1), PROGRAM], {
      env,
      stdio: ["ignore", "ignore", stderr],
    });
    closeSync(stderr);
    this.exited = new Promise((resolve) =>
      this.process.on("exit", (code) => {
        this.exitCode = code;
        this.stderr = readFileSync(this.stderrPath, "utf8");
        resolve(code);
      }),
    );
    if (connect) {
      const first = await Promise.race([connected, this.exited.then(() => null)]);
      if (first === null) throw new Error(`the program ended before the stand-in connected: ${this.stderr}`);
    }
  }

  #attach(socket) {
    this.socket = socket;
    let buffer = "";
    socket.setEncoding("utf8");
    socket.on("data", (chunk) => {
      buffer += chunk;
      let newline;
      while ((newline = buffer.indexOf("\n")) >= 0) {
        const line = buffer.slice(0, newline);
        buffer = buffer.slice(newline + 1);
        this.#receive(JSON.parse(line));
      }
    });
    socket.on("error", () => {});
    this.onConnected?.();
  }

  #receive(message) {
    if ("reply" in message) {
      const resolve = this.replies.get(message.reply);
      this.replies.delete(message.reply);
      resolve?.(message);
      return;
    }
    this.events.push(message);
    if (message.event === "script-added") this.scripts.set(message.id, message.source);
    if (message.event === "document") {
      this.documents.set(message.document, new PageDocument(this, message));
    }
    if (message.event === "execute-script") {
      this.documents.get(message.document)?.evaluate(message.source);
    }
    if (message.event === "message") {
      this.documents.get(message.document)?.deliver(message.data);
    }
  }

  send(op) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no answer to ${op.op}`)), 20000).unref();
      this.replies.set(id, (answer) => {
        clearTimeout(timer);
        resolve(answer);
      });
      this.socket.write(JSON.stringify({ ...op, id }) + "\n");
    });
  }

  state() {
    return this.send({ op: "state" });
  }

  waitEvent(what, predicate, timeout = 30000) {
    return waitFor(what, () => this.events.find(predicate), timeout);
  }

  // The document the stand-in made last in `frame` (after `after`, a document id).
  async document(frame = 0, after = 0) {
    const event = await this.waitEvent(
      `a document in frame ${frame}`,
      (e) => e.event === "document" && e.frame === frame && e.document > after,
    );
    return this.documents.get(event.document);
  }

  // A child frame at `uri`: created, navigated, and its first document.
  async frameAt(uri, name = "") {
    const made = await this.send({ op: "frame-create", name });
    await this.send({ op: "navigate", frame: made.frame, uri });
    return this.document(made.frame);
  }

  // The messages the host posted to a frame (its documents), in order.
  posted(frame) {
    return this.events.filter((e) => e.event === "post-message" && e.frame === frame);
  }

  // The token the host gave `doc` in answer to its hello.
  async tokenOf(doc) {
    const start = this.posted(doc.frame).length;
    await doc.post({ trellis: "hello" });
    const event = await waitFor("a token", () =>
      this.posted(doc.frame)
        .slice(start)
        .find((e) => e.data?.trellis === "token"),
    );
    return event.data.token;
  }

  window() {
    return waitFor("the program's window", () => {
      const found = visibleWindows("^QuilletAI$");
      return found.length === 1 ? found[0] : null;
    }, 60000);
  }

  // Closes the window as a person would, with Alt+F4.
  async closeWindow() {
    const window = await this.window();
    x("xdotool", "windowactivate", "--sync", window);
    x("xdotool", "key", "--clearmodifiers", "alt+F4");
  }

  async exit(timeout = 30000) {
    try {
      return await Promise.race([this.exited, deadline(timeout, "timeout")]);
    } catch (error) {
      this.process.kill("SIGKILL");
      throw new Error(`the program did not end within ${timeout} ms`);
    }
  }

  report() {
    return JSON.parse(readFileSync(this.reportPath, "utf8"));
  }

  dispose() {
    if (this.exitCode === undefined) this.process.kill("SIGKILL");
    this.server?.close();
    this.socket?.destroy();
    rmSync(this.dir, { recursive: true, force: true });
  }
}

export function shellFile(name) {
  return readFileSync(join(SHELL_DIR, name));
}

export function scriptFile(name) {
  return readFileSync(join(SCRIPTS_DIR, name), "utf8");
}
