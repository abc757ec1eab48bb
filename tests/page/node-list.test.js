"use strict";

// The node list with a long subscription: only the rows in view exist, the list scrolls to and marks the right node,
// a click updates rows in place, and the work a click causes (configuration text, saving, host call) waits until the
// click has been painted while still carrying the state of that instant.

const { test } = require("node:test");
const assert = require("node:assert/strict");
const { useBrowserAndService, openPage, settled, bridgeCalls } = require("./support/harness");

const suite = useBrowserAndService();

const stateKey = "vavaze_raru_state_v2";
const nodeName = (index) => `Node ${String(index + 1).padStart(5, "0")}`;

function manyNodes(count) {
  return Array.from({ length: count }, (_, index) => ({
    name: nodeName(index),
    type: "hysteria2",
    server: `n${index}.example.net`,
    port: "443",
    latency: `${40 + (index % 100)} ms`,
  }));
}

async function tenThousand(activeIndex, options = {}) {
  const page = await openPage(suite.browser, suite.service, {
    storage: { [stateKey]: JSON.stringify({ nodes: manyNodes(10000), activeNode: nodeName(activeIndex) }) },
    ...options,
  });
  await settled(page);
  await page.evaluate(() => showApp());
  return page;
}

// The rows present, each with the node it shows, where it stands and whether it is in the list's visible box.
function rows(page) {
  return page.evaluate(() => {
    const list = document.getElementById("quickNodes");
    const box = list.getBoundingClientRect();
    const rowsBox = list.querySelector(".nodeRows").getBoundingClientRect();
    return [...list.querySelectorAll(".nodeItem")].map((row) => {
      const rect = row.getBoundingClientRect();
      return {
        name: decodeURIComponent(row.dataset.node),
        text: row.querySelector(".nodeItemName").textContent,
        latency: row.querySelector(".nodeItemLatency").textContent,
        position: Math.round((rect.top - rowsBox.top) / 31),
        height: rect.height,
        visible: rect.top >= box.top - 0.5 && rect.bottom <= box.bottom + 0.5,
        active: row.classList.contains("active"),
      };
    });
  });
}

async function scrollTo(page, top) {
  await page.evaluate(async (value) => {
    document.getElementById("quickNodes").scrollTop = value;
    // Scroll events are delivered before the next frame's callbacks.
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  }, top);
}

test("a 10,000-node list keeps a few rows, shows and marks the chosen node, and scrolls to either end", async () => {
  const page = await tenThousand(6999);
  const height = await page.evaluate(() => document.getElementById("quickNodes").scrollHeight);
  assert.equal(height, 10000 * 31);

  // Opened with the chosen node far down: it is scrolled into view and marked.
  let shown = await rows(page);
  assert.ok(shown.length > 0 && shown.length <= 20, `${shown.length} rows`);
  const chosen = shown.find((row) => row.name === nodeName(6999));
  assert.ok(chosen && chosen.visible && chosen.active, JSON.stringify(chosen));
  assert.equal(chosen.text, `✓${nodeName(6999)}当前`);
  assert.equal(shown.filter((row) => row.active).length, 1);
  // Every row stands where its node stands in the list, with the same height.
  for (const row of shown) {
    assert.equal(row.name, nodeName(row.position));
    assert.equal(row.height, 31);
    assert.equal(row.latency, `${40 + (row.position % 100)} ms`);
  }

  // Rows wholly inside the list's box at a time.
  const fit = Math.floor((await page.evaluate(() => document.getElementById("quickNodes").clientHeight)) / 31);
  assert.ok(fit >= 3, `${fit} rows fit`);
  for (const [top, first, last] of [
    [0, 0, fit - 1],
    [Number.MAX_SAFE_INTEGER, 10000 - fit, 9999],
    [4999 * 31, 4999, 4999 + fit - 1],
  ]) {
    await scrollTo(page, top);
    shown = await rows(page);
    const visible = shown.filter((row) => row.visible).map((row) => row.position);
    assert.equal(visible[0], first, `scrolled to ${top}`);
    assert.equal(visible[visible.length - 1], last, `scrolled to ${top}`);
    assert.ok(shown.length <= 20);
    for (const row of shown) assert.equal(row.name, nodeName(row.position));
    assert.equal(shown.some((row) => row.active), top !== 0 && first <= 6999 && 6999 <= last);
  }
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("a click at 10,000 nodes marks the clicked row and updates the rows in place", async () => {
  const page = await tenThousand(0, {
    bridge: function (command, args) {
      return window.__standardAnswer(command, args);
    },
  });
  await scrollTo(page, 4999 * 31);
  await page.evaluate(() => {
    window.__rowsBefore = [...document.querySelectorAll("#quickNodes .nodeItem")];
  });
  await page.click(`#quickNodes .nodeItem[data-node="${encodeURIComponent(nodeName(5001))}"]`);
  const view = await page.evaluate(() => {
    const now = [...document.querySelectorAll("#quickNodes .nodeItem")];
    return {
      active: state.activeNode,
      status: document.getElementById("statusText").textContent,
      marked: [...document.querySelectorAll("#quickNodes .nodeItem.active")].map((row) => row.textContent),
      sameRows: now.length === window.__rowsBefore.length && now.every((row, index) => row === window.__rowsBefore[index]),
    };
  });
  assert.deepEqual(view, {
    active: nodeName(5001),
    status: nodeName(5001),
    // "Node" holds "de": every row of this list is described 德国访问线路.
    marked: [`✓${nodeName(5001)}当前德国访问线路${40 + (5001 % 100)} ms`],
    sameRows: true,
  });
  // The earlier choice, at the top, lost its mark.
  await scrollTo(page, 0);
  assert.deepEqual((await rows(page)).filter((row) => row.active), []);
  await page.context().close();
});

test("a click paints before the host call and the save, which still carry the state of that instant", async () => {
  const page = await tenThousand(0, {
    bridge: function (command, args) {
      return window.__standardAnswer(command, args);
    },
  });
  const atClick = await page.evaluate(() => {
    document.getElementById("connectBtn").click();
    selectNode("Node 00002");
    setMode("global");
    return {
      starts: window.__bridgeCalls.filter((call) => call.command === "start_core").length,
      stored: JSON.parse(localStorage.getItem("vavaze_raru_state_v2")).activeNode,
      shown: document.getElementById("connectStateText").textContent,
    };
  });
  assert.deepEqual(atClick, { starts: 0, stored: "Node 00001", shown: "连接中…" });
  await page.evaluate(() => afterPaintSettled());
  const starts = await bridgeCalls(page, "start_core");
  // In the order of the clicks, each with the choice and mode of its own instant.
  assert.deepEqual(
    starts.map((call) => [/^mode: (\w+)$/m.exec(call.args.config)[1], /proxies:\n {6}- '([^']+)'/.exec(call.args.config)[1]]),
    [
      ["rule", "Node 00001"],
      ["rule", "Node 00002"],
      ["global", "Node 00002"],
    ],
  );
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("vavaze_raru_state_v2")));
  assert.deepEqual([stored.activeNode, stored.mode, stored.connected, stored.nodes.length], ["Node 00002", "global", true, 10000]);
  await page.context().close();
});
