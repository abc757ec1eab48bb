"use strict";

// The host's own bridge script in the page, with a stand-in for the webview's message channel: the long-lived listen
// through which the host tells the page each change of the core's state must keep going when the host refuses it or
// drops it unanswered, and must not hammer a host that refuses every listen.

const { test } = require("node:test");
const assert = require("node:assert/strict");
const { useBrowserAndService, openPage, settled } = require("./support/harness");
const { bridgeScript } = require("./support/bridge-script");

const suite = useBrowserAndService();

// Runs before the bridge script: the channel to the host. Every listen is kept in window.__listens (when it was made,
// whether it asked for the latest of everything, and how to settle it); the test answers, refuses or drops it. The
// first window.__refusedListens listens the host refuses as they come. The page's commands get plain answers.
const channel = `
  window.__listens = [];
  window.__refusedListens = 0;
  window.__hostPost = (text) => {
    const message = JSON.parse(text);
    if (message.call === "listen") {
      return new Promise((resolve, reject) => {
        window.__listens.push({ first: message.first, at: performance.now(), resolve, reject });
        if (window.__listens.length <= window.__refusedListens) resolve({ reject: "the host refuses" });
      });
    }
    if (message.call === "invoke" && message.command === "core_status")
      return Promise.resolve({ resolve: { ok: true, kind: "ok", dry_run: true, message: "Mihomo Meta v1.18.0" } });
    if (message.call === "invoke") return Promise.resolve({ reject: "command " + message.command + " not found" });
    return Promise.resolve({ resolve: null });
  };
`;

const running = { state: "running", message: "内核运行中", pid: 4242, exit_code: null, kind: null, order: 1 };

async function bridgedPage(extraInit = "") {
  const page = await openPage(suite.browser, suite.service, {
    init: channel + extraInit + bridgeScript("window.__hostPost"),
  });
  await settled(page);
  return page;
}

function listens(page, count) {
  return page
    .waitForFunction((n) => window.__listens.length >= n, count, { timeout: 20000 })
    .then(() => page.evaluate(() => window.__listens.map(({ first, at }) => ({ first, at }))));
}

// How the n-th listen ends: "answer" with a core record, "refuse" as the host does, or "drop" (the webview releases
// the call without an answer, which the page sees as a failed call).
function settleListen(page, n, how, record) {
  return page.evaluate(
    ([i, way, value]) => {
      const listen = window.__listens[i];
      if (way === "answer") listen.resolve(JSON.stringify({ resolve: { event: "core_health", record: value } }));
      else if (way === "refuse") listen.resolve({ reject: "listen refused" });
      else listen.reject(new Error("the reply was released unanswered"));
    },
    [n, how, record],
  );
}

function showing(page, text) {
  return page.waitForFunction((t) => document.getElementById("connectStateText").textContent === t, text);
}

test("a listen the host refuses or drops is made again, asking for the latest, and the page hears the next record", async () => {
  for (const how of ["refuse", "drop"]) {
    const page = await bridgedPage();
    const [first] = await listens(page, 1);
    assert.equal(first.first, true, how);
    await settleListen(page, 0, how);
    const [, again] = await listens(page, 2);
    assert.equal(again.first, true, how);
    await settleListen(page, 1, "answer", running);
    await showing(page, "已连接");
    assert.equal(await page.textContent("#connectBtn"), "停止连接", how);
    // Heard: the next listen waits for what comes after.
    const [, , next] = await listens(page, 3);
    assert.equal(next.first, false, how);
    assert.deepEqual(page.errors, [], how);
    await page.context().close();
  }
});

test("a host that refuses listen after listen is asked less and less often, and heard once it answers", async () => {
  const page = await bridgedPage("window.__refusedListens = 5;");
  const made = await listens(page, 5);
  const gaps = made.slice(1).map((listen, i) => listen.at - made[i].at);
  // Each pause doubles from a quarter of a second; timers never fire early (a little slack for clock rounding).
  [250, 500, 1000, 2000].forEach((least, i) => {
    assert.ok(gaps[i] >= least - 5, `pause ${i + 1} was ${Math.round(gaps[i])} ms, below ${least} ms`);
  });
  await listens(page, 6);
  await settleListen(page, 5, "answer", running);
  await showing(page, "已连接");
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
