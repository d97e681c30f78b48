// The page's markup and style sheet as the script, the style sheet and the platform rely on them:
// the element tree in order with its attributes and texts, and the twelve style rules.
import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { JSDOM } from "jsdom";
import { readPage, serviceOrigin } from "./harness.mjs";

const parse = () => new JSDOM(readPage("index.html")).window.document;

// An element as [tag, [[attribute, value], ...] in file order, text or child elements].
function describeElement(el) {
  const attributes = Array.from(el.attributes, (a) => [a.name, a.value]);
  const children = Array.from(el.children, describeElement);
  const text = Array.from(el.childNodes)
    .filter((n) => n.nodeType === n.TEXT_NODE)
    .map((n) => n.data)
    .join("")
    .trim();
  return [el.localName, attributes, children.length ? children : text];
}

describe("index.html", () => {
  test("has the element tree the title bar is built from", () => {
    const logo = `${serviceOrigin}/assets/logo.png`;
    const expected = [
      "html", [["lang", "zh-CN"]], [
        ["head", [], [
          ["meta", [["charset", "UTF-8"]], ""],
          ["meta", [["name", "viewport"], ["content", "width=device-width, initial-scale=1.0"]], ""],
          ["title", [], "QuilletAI"],
          ["link", [["rel", "icon"], ["href", logo], ["type", "image/png"]], ""],
          ["link", [["rel", "stylesheet"], ["href", "chrome.css"]], ""],
        ]],
        ["body", [], [
          ["header", [["class", "qq-titlebar"], ["id", "desktopChrome"], ["data-trellis-drag-region", ""]], [
            ["img", [["class", "qq-titlebar-logo"], ["src", logo], ["width", "18"], ["height", "18"], ["alt", ""]], ""],
            ["span", [["class", "qq-titlebar-name"]], "QuilletAI"],
            ["div", [["class", "qq-titlebar-btns"]], [
              ["button", [["type", "button"], ["class", "qq-win-btn min"], ["id", "winMin"], ["title", "最小化"]], "\u2014"],
              ["button", [["type", "button"], ["class", "qq-win-btn max"], ["id", "winMax"], ["title", "最大化/还原"]], "\u25A1"],
              ["button", [["type", "button"], ["class", "qq-win-btn close"], ["id", "winClose"], ["title", "关闭"]], "\u00D7"],
            ]],
          ]],
          ["iframe", [
            ["id", "appFrame"],
            ["src", `${serviceOrigin}/?app=desktop&embed=1`],
            ["title", "QuilletAI"],
            ["allow", "clipboard-read; clipboard-write"],
          ], ""],
          ["script", [["src", "window-chrome.js"]], ""],
        ]],
      ],
    ];
    assert.deepEqual(describeElement(parse().documentElement), expected);
  });

  test("opens with the HTML document type declaration", () => {
    assert.ok(readPage("index.html").startsWith("<!DOCTYPE html>\r\n"));
    assert.equal(parse().doctype.name, "html");
  });

  test("the frame requests the origin's root with app=desktop then embed=1", () => {
    const frame = parse().getElementById("appFrame");
    const url = new URL(frame.getAttribute("src"));
    assert.equal(url.origin, serviceOrigin);
    assert.equal(url.pathname, "/");
    assert.equal(url.search, "?app=desktop&embed=1");
    assert.deepEqual([...url.searchParams], [["app", "desktop"], ["embed", "1"]]);
    assert.match(readPage("index.html"), /\?app=desktop&amp;embed=1"/, "the markup writes the ampersand as &amp;");
    assert.equal(frame.hasAttribute("sandbox"), false);
  });

  test("the page's three URLs name the service origin", () => {
    const doc = parse();
    const urls = [
      doc.querySelector('link[rel="icon"]').getAttribute("href"),
      doc.querySelector(".qq-titlebar-logo").getAttribute("src"),
      doc.getElementById("appFrame").getAttribute("src"),
    ];
    for (const u of urls) assert.equal(new URL(u).origin, serviceOrigin, u);
  });

  test("ids are unique and the button classes sit on exactly the three buttons", () => {
    const doc = parse();
    for (const id of ["desktopChrome", "winMin", "winMax", "winClose", "appFrame"]) {
      assert.equal(doc.querySelectorAll(`#${id}`).length, 1, id);
    }
    const ids = Array.from(doc.querySelectorAll("[id]"), (e) => e.id);
    assert.equal(new Set(ids).size, ids.length);
    assert.deepEqual(Array.from(doc.querySelectorAll(".qq-win-btn"), (e) => e.id), ["winMin", "winMax", "winClose"]);
    for (const [modifier, id] of [["min", "winMin"], ["max", "winMax"], ["close", "winClose"]]) {
      assert.deepEqual(Array.from(doc.querySelectorAll(`.${modifier}`), (e) => e.id), [id]);
    }
  });

  test("the bar lies above the frame and the script comes last", () => {
    const body = parse().body;
    assert.deepEqual(Array.from(body.children, (e) => e.localName), ["header", "iframe", "script"]);
  });

  test("holds no inline script, style, anchor or form, and the bar nothing interactive but the buttons", () => {
    const doc = parse();
    assert.equal(doc.querySelectorAll("script:not([src])").length, 0);
    assert.equal(doc.querySelectorAll("script[type], script[defer], script[async]").length, 0);
    assert.equal(doc.querySelectorAll("style, [style], a, form").length, 0);
    assert.equal(doc.querySelectorAll('meta[http-equiv]').length, 0, "no policy of its own");
    const bar = doc.getElementById("desktopChrome");
    const interactive = bar.querySelectorAll("a, input, select, textarea, button, [tabindex], [contenteditable], [role]");
    assert.deepEqual(Array.from(interactive, (e) => e.id), ["winMin", "winMax", "winClose"]);
  });
});

describe("chrome.css", () => {
  // The twelve rules in file order: selectors, then each declaration.
  const rules = [
    [[":root"], [
      ["--qq-title", "linear-gradient(180deg, #6eb4ff 0%, #4a9ef5 45%, #3d8ee8 100%)"],
      ["--qq-title-border", "#2d7ad4"],
      ["--qq-titlebar-h", "32px"],
    ]],
    [["*"], [["box-sizing", "border-box"]]],
    [["html", "body"], [
      ["margin", "0"],
      ["width", "100%"],
      ["height", "100%"],
      ["overflow", "hidden"],
      ["font-family", '"Microsoft YaHei", "PingFang SC", "Noto Sans SC", sans-serif'],
    ]],
    [["body"], [["display", "flex"], ["flex-direction", "column"], ["background", "#3d8ee8"]]],
    [[".qq-titlebar"], [
      ["display", "flex"],
      ["align-items", "center"],
      ["height", "var(--qq-titlebar-h)"],
      ["padding", "0 8px 0 10px"],
      ["background", "var(--qq-title)"],
      ["border-bottom", "1px solid var(--qq-title-border)"],
      ["flex-shrink", "0"],
      ["user-select", "none"],
      ["cursor", "default"],
      ["position", "relative"],
      ["z-index", "10"],
    ]],
    [[".qq-titlebar-logo"], [
      ["width", "18px"],
      ["height", "18px"],
      ["margin-right", "8px"],
      ["border-radius", "3px"],
      ["object-fit", "contain"],
    ]],
    [[".qq-titlebar-name"], [
      ["flex", "1"],
      ["font-size", "12px"],
      ["font-weight", "600"],
      ["color", "#fff"],
      ["text-shadow", "0 1px 1px rgba(0, 50, 120, 0.4)"],
    ]],
    [[".qq-titlebar-btns"], [["display", "flex"], ["gap", "2px"]]],
    [[".qq-win-btn"], [
      ["width", "28px"],
      ["height", "22px"],
      ["border", "none"],
      ["background", "transparent"],
      ["color", "#fff"],
      ["font-size", "14px"],
      ["line-height", "1"],
      ["cursor", "pointer"],
      ["border-radius", "3px"],
    ]],
    [[".qq-win-btn:hover"], [["background", "rgba(255, 255, 255, 0.2)"]]],
    [[".qq-win-btn.close:hover"], [["background", "#e81123"]]],
    [["#appFrame"], [
      ["flex", "1"],
      ["width", "100%"],
      ["border", "none"],
      ["display", "block"],
      ["background", "#f5f5f5"],
    ]],
  ];

  test("is the twelve rules laid out one declaration a line, rule 3's selectors one a line", () => {
    // Two-space indent, a blank line between rules, CR LF on every line.
    const text = rules
      .map(([selectors, declarations]) =>
        `${selectors.join(",\r\n")} {\r\n` + declarations.map(([p, v]) => `  ${p}: ${v};\r\n`).join("") + "}\r\n")
      .join("\r\n");
    const sheet = readPage("chrome.css");
    assert.equal(sheet, text);
    assert.equal(Buffer.byteLength(sheet, "utf8"), 1493);
  });

  test("parses into the same twelve rules", () => {
    const { document } = new JSDOM("<!DOCTYPE html><html><head></head><body></body></html>").window;
    const style = document.createElement("style");
    style.textContent = readPage("chrome.css");
    document.head.append(style);
    const parsed = Array.from(document.styleSheets[0].cssRules);
    assert.deepEqual(
      parsed.map((r) => r.selectorText.replace(/\s+/g, " ")),
      rules.map(([selectors]) => selectors.join(", ")),
    );
    for (let i = 0; i < rules.length; i++) {
      for (const [property] of rules[i][1]) {
        assert.notEqual(parsed[i].style.getPropertyValue(property), "", `rule ${i + 1}: ${property} is kept`);
      }
    }
  });
});
