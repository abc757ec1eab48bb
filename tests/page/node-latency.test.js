"use strict";

// The speed test: one measure_node_delays call with the measuring core's configuration, and what the latency column
// shows for a figure, a timeout, a failure, a host that cannot measure, and no host at all.

const { test } = require("node:test");
const assert = require("node:assert/strict");
const YAML = require("yaml");
const { useBrowserAndService, openPage, settled, bridgeCalls, logs } = require("./support/harness");

const suite = useBrowserAndService();

const stateKey = "vavaze_raru_state_v2";

// The standard host whose measure_node_delays waits for window.__release and answers with window.__results(names).
function heldMeasureHost(command, args) {
  if (command !== "measure_node_delays") return window.__standardAnswer(command, args);
  if (window.__measure) return window.__measure(args);
  return new Promise((resolve) => {
    window.__release = () => resolve({ ok: true, kind: "ok", results: window.__results(args.names) });
  });
}

async function dashboardWith(state, options = {}) {
  const page = await openPage(suite.browser, suite.service, { storage: { [stateKey]: JSON.stringify(state) }, ...options });
  await settled(page);
  await page.evaluate(() => showApp());
  return page;
}

// Text and tooltip of every rendered row's latency cell, by node name.
function latencyCells(page) {
  return page.evaluate(() =>
    Object.fromEntries(
      [...document.querySelectorAll("#quickNodes .nodeItem")].map((row) => {
        const cell = row.querySelector(".nodeItemLatency");
        return [decodeURIComponent(row.dataset.node), [cell.textContent, cell.getAttribute("title")]];
      }),
    ),
  );
}

test("测速 measures the first 20 nodes in one call and shows figures, timeouts and failures", async () => {
  const nodes = Array.from({ length: 25 }, (_, index) => ({
    name: `Node ${index + 1}`,
    server: `n${index + 1}.example.net`,
    port: "443",
    latency: "old",
  }));
  nodes[3].name = "HK 10ms";
  const page = await dashboardWith(
    { nodes, activeNode: "Node 2", mode: "global", settings: { mixedPort: 7890, controlPort: 9090 } },
    {
      bridge: heldMeasureHost,
      init: `window.__results = (names) => names.map((name, index) => {
        if (index === 1) return { name, delay_ms: null, message: name + "：超时", outcome: "timeout" };
        if (index === 2) return { name, delay_ms: null, message: name + "：失败（connection refused）", outcome: "failed" };
        if (index === 3) return { name, delay_ms: 12, message: name + "：12 ms", outcome: "ok" };
        if (index === 4) return { name, delay_ms: 3.5, message: "", outcome: "ok" };
        if (index === 5) return { name: "someone else", delay_ms: 9, message: "x：9 ms", outcome: "ok" };
        if (index === 6) return { name, delay_ms: null, message: name + "：no answer", outcome: "timeout" };
        if (index === 7) return { name, delay_ms: null, message: name + "：失败（超时）", outcome: "failed" };
        return { name, delay_ms: 57 + index, message: name + "：" + (57 + index) + " ms", outcome: "ok" };
      });`,
    },
  );
  assert.deepEqual(Object.values(await latencyCells(page)).slice(0, 3), [["old", null], ["old", null], ["old", null]]);

  await page.click("#testAllBtn");
  await page.waitForFunction(() => typeof window.__release === "function");
  const busy = await page.evaluate(async () => {
    const button = document.getElementById("testAllBtn");
    const seen = { disabled: button.disabled, text: button.textContent, ariaBusy: button.getAttribute("aria-busy") };
    // A second measurement while one runs returns without waiting for it: the first is still held.
    await testAll();
    seen.second = measuring && typeof window.__release === "function" ? "returned at once" : "waited";
    return seen;
  });
  await page.click("#testAllBtn", { force: true });
  assert.deepEqual(busy, { disabled: true, text: "测速中…", ariaBusy: "true", second: "returned at once" });
  const calls = await bridgeCalls(page, "measure_node_delays");
  assert.equal(calls.length, 1, "a second click while measuring does nothing");
  await page.evaluate(() => window.__release());
  await page.waitForFunction(() => state.logs[0] && state.logs[0].endsWith("已完成前 20 个节点测速"));

  const { config, names, url, timeout_ms: timeout, ...rest } = calls[0].args;
  assert.deepEqual(rest, {});
  assert.deepEqual(names, nodes.slice(0, 20).map((node) => node.name));
  assert.equal(url, "http://www.gstatic.com/generate_204");
  assert.ok(Number.isInteger(timeout) && timeout > 0 && timeout <= 10000, String(timeout));
  // The measuring core's configuration: the running one's nodes and groups, no TUN, DNS, local port or control address.
  const probe = YAML.parse(config);
  const running = YAML.parse(await page.evaluate(() => buildRedaConfig()));
  assert.deepEqual(Object.keys(probe), ["mixed-port", "allow-lan", "mode", "log-level", "ipv6", "proxies", "proxy-groups", "rules"]);
  assert.equal(probe["mixed-port"], 0);
  assert.deepEqual(probe.proxies, running.proxies);
  assert.deepEqual(probe["proxy-groups"], running["proxy-groups"]);
  assert.deepEqual(probe.rules, ["MATCH,节点选择"]);
  assert.ok(running.tun && running.dns && running["external-controller"], "the running configuration is unchanged");

  const cells = await latencyCells(page);
  assert.deepEqual(cells["Node 1"], ["57 ms", null]);
  assert.deepEqual(cells["Node 2"], ["超时", "Node 2：超时"]);
  assert.deepEqual(cells["Node 3"], ["失败", "Node 3：失败（connection refused）"]);
  assert.deepEqual(cells["HK 10ms"], ["12 ms", null]);
  assert.deepEqual(cells["Node 5"], ["失败", "没有测速结果"], "a figure that is not a whole number is no figure");
  assert.deepEqual(cells["Node 6"], ["失败", "没有测速结果"], "a result for another name is not taken");
  // The host's outcome decides between 超时 and 失败, never the words of its message.
  assert.deepEqual(cells["Node 7"], ["超时", "Node 7：no answer"]);
  assert.deepEqual(cells["Node 8"], ["失败", "Node 8：失败（超时）"]);
  const view = await page.evaluate(() => ({
    button: [document.getElementById("testAllBtn").disabled, document.getElementById("testAllBtn").textContent],
    status: [document.getElementById("nodeLatency").textContent, document.getElementById("nodeLatency").title],
    latencies: state.nodes.map((node) => node.latency),
    failedColour: getComputedStyle(document.querySelector('.nodeItem[data-node="Node%203"] .nodeItemLatency')).color,
  }));
  assert.deepEqual(view.button, [false, "测速"]);
  assert.deepEqual(view.status, ["超时", "Node 2：超时"], "the status card shows the chosen node's outcome");
  assert.deepEqual(view.latencies.slice(20), ["old", "old", "old", "old", "old"]);
  assert.equal(view.failedColour, "rgb(199, 67, 56)");
  await page.evaluate(() => afterPaintSettled());
  const stored = await page.evaluate((key) => JSON.parse(localStorage.getItem(key)).nodes.slice(0, 3), stateKey);
  assert.deepEqual(
    stored.map((node) => [node.latency, node.latencyNote]),
    [["57 ms", undefined], ["超时", "Node 2：超时"], ["失败", "Node 3：失败（connection refused）"]],
  );
  assert.equal((await bridgeCalls(page, "test_proxy_node")).length, 0, "figures come from measurements only");
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("a host that cannot measure marks every tested node 失败 with its reason", async () => {
  const cases = [
    ["rejected", `window.__measure = () => { throw "unknown command: measure_node_delays"; };`, "unknown command: measure_node_delays"],
    ["refused", `window.__measure = () => ({ ok: false, kind: "start", message: "测速内核未能启动" });`, "测速内核未能启动"],
    ["no results", `window.__measure = () => ({ ok: true, kind: "ok", results: [] });`, "没有测速结果"],
  ];
  for (const [label, init, note] of cases) {
    const page = await dashboardWith({ nodes: [{ name: "A", latency: "80 ms" }, { name: "B" }] }, { bridge: heldMeasureHost, init });
    await page.evaluate(() => testAll());
    const cells = await latencyCells(page);
    assert.deepEqual(cells, { A: ["失败", note], B: ["失败", note] }, label);
    assert.equal(await page.evaluate(() => document.getElementById("testAllBtn").disabled), false, label);
    await page.context().close();
  }
});

test("without a host nothing is measured and the column says so", async () => {
  const page = await dashboardWith({ nodes: [{ name: "A" }, { name: "B" }, { name: "C", latency: "" }] });
  const listText = () => page.evaluate(() => document.getElementById("quickNodes").textContent);
  assert.doesNotMatch(await listText(), /\d\s*ms/, "no figure before a measurement");
  await page.click("#testAllBtn");
  const cells = await latencyCells(page);
  for (const name of ["A", "B", "C"]) assert.deepEqual(cells[name], ["未测速", "未测速：测速需要桌面客户端"]);
  assert.doesNotMatch(await listText(), /\d\s*ms/);
  assert.equal(await page.textContent("#nodeLatency"), "未测速");
  await page.evaluate(() => afterPaintSettled());
  const stored = await page.evaluate((key) => JSON.parse(localStorage.getItem(key) || "{}").nodes, stateKey);
  assert.ok(!stored || stored.every((node) => !node.latency), "nothing is saved as a latency");
  assert.ok((await logs(page)).includes("未测速：测速需要桌面客户端"));
  await page.context().close();
});
