"use strict";

// The page watching the core while connected: core_health every 2 s, one question at a time, only while connected
// with a host; a core that ended takes the page back to disconnected with the reason in the status card.

const { test } = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const { useBrowserAndService, openPage, settled, bridgeCalls, logs, screenshotDir } = require("./support/harness");

const suite = useBrowserAndService();

const stateKey = "vavaze_raru_state_v2";
const exitedMessage = "内核已退出（退出码 1）：level=fatal msg=\"Start TUN listening error: configure tun interface: operation not permitted\"";

// A host whose core runs for two health questions and has exited at the third. The first answer is slow, so a
// question asked while it is pending would show as overlap.
function exitingHost(command, args, calls) {
  if (command !== "core_health") return window.__standardAnswer(command, args);
  window.__healthInFlight = (window.__healthInFlight || 0) + 1;
  window.__healthMaxInFlight = Math.max(window.__healthMaxInFlight || 0, window.__healthInFlight);
  const asked = calls.filter((call) => call.command === "core_health").length;
  const reply =
    asked <= 2
      ? { state: asked === 1 ? "starting" : "running", pid: asked === 1 ? null : 4242, exit_code: null, message: "内核运行中" }
      : { state: "exited", pid: 4242, exit_code: 1, message: window.__exitedMessage };
  return new Promise((resolve) => setTimeout(resolve, asked === 1 ? 2500 : 0)).then(() => {
    window.__healthInFlight -= 1;
    return reply;
  });
}

test("a core that exits while connected takes the page back to disconnected with its message", async () => {
  const page = await openPage(suite.browser, suite.service, {
    bridge: exitingHost,
    storage: { [stateKey]: JSON.stringify({ nodes: [{ name: "香港 01", server: "a" }] }) },
    init: `window.__exitedMessage = ${JSON.stringify(exitedMessage)};`,
  });
  await settled(page);
  await page.evaluate(() => showApp());
  const cardHeight = () => page.evaluate(() => document.querySelector(".statusCard").getBoundingClientRect().height);
  const heightBefore = await cardHeight();

  await page.waitForTimeout(2300);
  assert.equal((await bridgeCalls(page, "core_health")).length, 0, "no question while disconnected");

  await page.click("#connectBtn");
  await page.waitForFunction(() => !state.connected, null, { timeout: 15000 });
  const view = await page.evaluate(() => ({
    text: document.getElementById("connectStateText").textContent,
    node: document.getElementById("statusText").textContent,
    message: document.getElementById("coreMessage").textContent,
    tooltip: document.getElementById("coreMessage").title,
    failed: document.getElementById("statusDot").classList.contains("failed"),
    online: document.getElementById("statusDot").classList.contains("online"),
    button: document.getElementById("connectBtn").textContent,
    saved: JSON.parse(localStorage.getItem("vavaze_raru_state_v2")).connected,
    row: (() => {
      const row = document.getElementById("coreMessage").parentElement;
      return { clipped: row.scrollWidth > row.clientWidth, ellipsis: getComputedStyle(row).textOverflow };
    })(),
    maxInFlight: window.__healthMaxInFlight,
  }));
  assert.deepEqual(view, {
    text: "未连接",
    node: "香港 01",
    message: exitedMessage,
    tooltip: exitedMessage,
    failed: true,
    online: false,
    button: "启动连接",
    saved: false,
    row: { clipped: true, ellipsis: "ellipsis" },
    maxInFlight: 1,
  });
  assert.ok((await logs(page)).includes(exitedMessage));
  assert.equal(await cardHeight(), heightBefore, "the card does not grow");
  await page.screenshot({ path: path.join(screenshotDir(), "core-exited.png") });

  const asked = (await bridgeCalls(page, "core_health")).length;
  assert.equal(asked, 3);
  await page.waitForTimeout(2300);
  assert.equal((await bridgeCalls(page, "core_health")).length, asked, "no question once disconnected");

  // The connect button starts again as usual and clears the reason.
  await page.click("#connectBtn");
  assert.equal(await page.textContent("#connectStateText"), "已连接");
  assert.equal(await page.textContent("#coreMessage"), "");
  assert.equal(await page.evaluate(() => document.getElementById("statusDot").classList.contains("failed")), false);
  assert.equal((await bridgeCalls(page, "start_core")).length, 2);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("without a host nothing is asked and connecting stays as it was", async () => {
  const page = await openPage(suite.browser, suite.service, {
    storage: { [stateKey]: JSON.stringify({ nodes: [{ name: "A" }] }) },
  });
  await settled(page);
  await page.evaluate(() => showApp());
  await page.click("#connectBtn");
  await page.waitForTimeout(2300);
  const view = await page.evaluate(() => ({
    connected: state.connected,
    timer: healthTimer,
    message: document.getElementById("coreMessage").textContent,
  }));
  assert.deepEqual(view, { connected: true, timer: null, message: "" });
  await page.context().close();
});
