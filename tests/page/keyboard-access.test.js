"use strict";

// Reaching the page by keyboard and assistive technology: nothing of the application behind the login screen, all
// of the dashboard once signed in, and an automated accessibility audit (axe-core) of both screens.

const { test } = require("node:test");
const assert = require("node:assert/strict");
const { useBrowserAndService, openPage, settled, bridgeCalls } = require("./support/harness");
const { filledState } = require("./support/screenshots");

const suite = useBrowserAndService();

const axeScript = require.resolve("axe-core/axe.min.js");
const sessionKey = "vavaze_raru_session_v2";
const stateKey = "vavaze_raru_state_v2";

function host(command, args) {
  return window.__standardAnswer(command, args);
}

function signedInStorage(service, state) {
  const subscription = `${service.origin}/s/demo-sub?token=${service.demo.token}`;
  const session = { id: "10001", account: "demo", subscription_url: subscription };
  const storage = { [sessionKey]: JSON.stringify(session) };
  if (state) storage[stateKey] = JSON.stringify(state);
  return storage;
}

// Presses `key` up to `presses` times (stopping once focus reaches the element of id `until`) and describes where
// focus is after each press: the element's id (or mode), whether it belongs to the application behind the login
// screen, and whether it shows a focus mark (for the node list, the mark on its row).
async function focusTrail(page, key, presses, until) {
  const trail = [];
  for (let press = 0; press < presses; press += 1) {
    await page.keyboard.press(key);
    trail.push(
      await page.evaluate(() => {
        const focused = document.activeElement;
        if (!focused || focused === document.body) return { at: "body", inApp: false, ring: false };
        const marked = focused.id === "quickNodes" ? focused.querySelector(".nodeItem.cursor") : focused;
        const ring = marked !== null && getComputedStyle(marked).outlineStyle !== "none";
        return {
          at: focused.id || `mode:${focused.dataset.mode}`,
          inApp: !focused.closest("#loginScreen, .appTitle"),
          ring,
        };
      }),
    );
    if (trail[trail.length - 1].at === until) break;
  }
  return trail;
}

// The names the browser's accessibility tree offers (ignored nodes left out), as a screen reader would meet them.
async function accessibleNames(page) {
  const session = await page.context().newCDPSession(page);
  const { nodes } = await session.send("Accessibility.getFullAXTree");
  await session.detach();
  return new Set(nodes.filter((node) => !node.ignored && node.name && node.name.value).map((node) => node.name.value));
}

async function assertApplicationOutOfReach(page) {
  const forward = await focusTrail(page, "Tab", 14);
  const backward = await focusTrail(page, "Shift+Tab", 14);
  const stops = [...forward, ...backward];
  assert.deepEqual(stops.filter((stop) => stop.inApp), [], "Tab reached the application behind the login screen");
  const reached = new Set(stops.map((stop) => stop.at));
  const loginStops = ["loginAccount", "loginPassword", "loginBtn", "registerLink", "portalLoginLink"];
  for (const id of [...loginStops, "minimizeBtn", "maximizeBtn", "closeBtn"]) {
    assert.ok(reached.has(id), `${id} not reached: ${[...reached].join(", ")}`);
  }
  const names = await accessibleNames(page);
  for (const name of ["退出", "立即充值", "启动连接", "全局代理", "测速", "节点列表"]) {
    assert.ok(!names.has(name), `${name} is offered to assistive technology behind the login screen`);
  }
  for (const name of ["账号登录", "登录并读取代理", "最小化", "关闭"]) {
    assert.ok(names.has(name), `${name} missing from the accessibility tree`);
  }
}

test("signed out, Tab and Shift+Tab keep to the login form and window buttons; no host call follows", async () => {
  const page = await openPage(suite.browser, suite.service, { bridge: host });
  await settled(page);
  const callsBefore = await bridgeCalls(page);
  await page.focus("#loginAccount");
  await assertApplicationOutOfReach(page);
  await page.evaluate(() => afterPaintSettled());
  assert.deepEqual(await bridgeCalls(page), callsBefore);
  assert.equal(await page.evaluate(() => state.connected), false);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("signed in by keyboard: the dashboard in order; a node, the mode, connect and disconnect by keys", async () => {
  const page = await openPage(suite.browser, suite.service, { bridge: host });
  await settled(page);
  await page.focus("#loginAccount");
  await page.keyboard.type("demo");
  await page.keyboard.press("Tab");
  await page.keyboard.type("pw");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => state.customerDetail !== null && state.nodes.length === 6);
  assert.equal(await page.evaluate(() => document.activeElement.id), "connectBtn", "focus leaves the vanished form");

  // One round of the tab order, from the connect button back to it.
  const round = await focusTrail(page, "Tab", 16, "connectBtn");
  const stops = round.filter((stop) => stop.at !== "body");
  assert.deepEqual(
    stops.map((stop) => stop.at),
    [
      ...["mode:rule", "mode:global", "testAllBtn", "quickNodes"],
      ...["minimizeBtn", "maximizeBtn", "closeBtn", "logoutBtn", "rechargeBtn", "connectBtn"],
    ],
  );
  assert.deepEqual(stops.filter((stop) => !stop.ring), [], "every stop shows where focus is");

  // The node list: down two rows, Enter chooses; the third node becomes the chosen one.
  await focusTrail(page, "Tab", 4);
  assert.equal(await page.evaluate(() => document.activeElement.id), "quickNodes");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("Enter");
  const chosen = await page.evaluate(() => ({
    active: state.activeNode,
    third: state.nodes[2].name,
    selected: [...document.querySelectorAll('#quickNodes [aria-selected="true"]')].map((row) => row.dataset.node),
    pointed: document.getElementById("quickNodes").getAttribute("aria-activedescendant"),
  }));
  assert.equal(chosen.active, chosen.third);
  assert.deepEqual(chosen.selected, [encodeURIComponent(chosen.third)]);
  assert.equal(chosen.pointed, "nodeOption2");

  // Back to the mode switch: Space chooses the global mode; back to the connect button: Enter connects.
  await focusTrail(page, "Shift+Tab", 2);
  await page.keyboard.press("Space");
  assert.equal(await page.getAttribute('[data-mode="global"]', "aria-pressed"), "true");
  await focusTrail(page, "Shift+Tab", 2);
  assert.equal(await page.evaluate(() => document.activeElement.id), "connectBtn");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => window.__bridgeCalls.some((call) => call.command === "start_core"));
  const [start] = await bridgeCalls(page, "start_core");
  assert.match(start.args.config, /^mode: global$/m);
  assert.ok(start.args.config.includes(`proxies:\n      - '${chosen.third}'`), "the chosen node leads the group");
  await page.waitForFunction(() => document.getElementById("connectStateText").textContent === "已连接");

  // Focus stays on the button, which now disconnects.
  assert.equal(await page.evaluate(() => document.activeElement.id), "connectBtn");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => window.__bridgeCalls.some((call) => call.command === "stop_core"));
  assert.equal(await page.evaluate(() => state.connected), false);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("the node list follows the keyboard through a long list, and a scrolled list keeps its mark in view", async () => {
  const nodes = Array.from({ length: 300 }, (_, index) => ({ name: `N${index}`, server: "s", port: "1" }));
  const page = await openPage(suite.browser, suite.service, {
    bridge: host,
    storage: signedInStorage(suite.service, { nodes, activeNode: "N0" }),
  });
  await settled(page);
  await page.focus("#testAllBtn");
  await page.keyboard.press("Tab");
  // The row the list points at, after a key: its index, and whether it is marked and wholly in view.
  const markAfter = async (key) => {
    if (key) await page.keyboard.press(key);
    return page.evaluate(() => {
      const list = document.getElementById("quickNodes");
      const row = document.getElementById(list.getAttribute("aria-activedescendant"));
      const box = row.getBoundingClientRect();
      const view = list.getBoundingClientRect();
      const inView = box.top >= view.top && box.bottom <= view.bottom;
      return { index: Number(row.dataset.node.slice(1)), marked: row.classList.contains("cursor"), inView };
    });
  };
  const seen = (index) => ({ index, marked: true, inView: true });
  assert.deepEqual(await markAfter(null), seen(0));
  assert.deepEqual(await markAfter("ArrowUp"), seen(0));
  const step = (await markAfter("PageDown")).index;
  assert.ok(step > 1, `PageDown moved to ${step}`);
  assert.deepEqual(await markAfter("ArrowDown"), seen(step + 1));
  assert.deepEqual(await markAfter("End"), seen(299));
  assert.deepEqual(await markAfter("ArrowDown"), seen(299));
  assert.deepEqual(await markAfter("PageUp"), seen(299 - step));
  assert.deepEqual(await markAfter("Home"), seen(0));

  await page.evaluate(() => {
    document.getElementById("quickNodes").scrollTop = 150 * 31;
  });
  await page.waitForFunction(
    () => document.getElementById("quickNodes").getAttribute("aria-activedescendant") === "nodeOption150",
  );
  assert.deepEqual(await markAfter(null), seen(150));
  await page.keyboard.press("Space");
  assert.equal(await page.evaluate(() => state.activeNode), "N150");
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("signing out by keyboard puts focus on the account field and the dashboard out of reach again", async () => {
  const page = await openPage(suite.browser, suite.service, { bridge: host, storage: signedInStorage(suite.service) });
  await settled(page);
  await page.focus("#logoutBtn");
  await page.keyboard.press("Enter");
  assert.equal(await page.evaluate(() => document.activeElement.id), "loginAccount");
  const callsBefore = await bridgeCalls(page);
  await assertApplicationOutOfReach(page);
  await page.evaluate(() => afterPaintSettled());
  assert.deepEqual(await bridgeCalls(page), callsBefore);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

// A host whose subscription download fails: the dashboard keeps an empty node list.
function hostWithoutNodes(command, args) {
  if (command === "fetch_subscription") return { ok: false, kind: "http", status: 404, profile_title: "", text: "", message: "" };
  return window.__standardAnswer(command, args);
}

async function focusNodeListByKeyboard(page) {
  await page.click("#connectBtn");
  await page.focus("#testAllBtn");
  await page.keyboard.press("Tab");
  await page.keyboard.press("ArrowDown");
}

// The palette's colour contrast is a design decision of its own and is left out here.
test("an accessibility audit finds nothing but colour contrast on the login screen and the dashboard", async () => {
  const filled = signedInStorage(suite.service, filledState(suite.service.origin));
  const screens = [
    ["login screen", host, undefined, null],
    ["filled dashboard", host, filled, null],
    ["connected dashboard, node list focused", host, filled, focusNodeListByKeyboard],
    ["dashboard without nodes", hostWithoutNodes, signedInStorage(suite.service, { nodes: [] }), null],
  ];
  for (const [label, bridge, storage, prepare] of screens) {
    const page = await openPage(suite.browser, suite.service, { bridge, storage });
    await settled(page);
    if (prepare) await prepare(page);
    const signedIn = await page.evaluate(() => document.body.classList.contains("loggedIn"));
    assert.equal(signedIn, label !== "login screen", label);
    await page.addScriptTag({ path: axeScript });
    const violations = await page.evaluate(async () => {
      const result = await axe.run(document);
      return result.violations.map((violation) => ({
        id: violation.id,
        targets: violation.nodes.map((node) => node.target.join(" ")),
      }));
    });
    assert.deepEqual(violations.filter((violation) => violation.id !== "color-contrast"), [], label);
    await page.context().close();
  }
});
