"use strict";

// Node delays measured by the real core: through a short-lived measuring core when not connected, through the
// running core's control interface when connected; a slow path (a relay holding each datagram 50 ms), a wrong
// password, a node that never answers and a name with awkward characters; a stop that arrives meanwhile wins.

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { Lab, addresses, eventually, missingPrerequisites } = require("./support/lab");
const { signedInPage } = require("./support/host");
const { paths, nodeA, nodeB, startWorld, coreProcesses } = require("./support/world");

const missing = missingPrerequisites() || (!fs.existsSync(paths.core) ? `no core at ${paths.core}` : "");
const skip = missing && process.env.REDA_ALLOW_SKIP === "1" ? missing : false;

const url = "http://www.gstatic.com/generate_204";
const silentAddress = "198.51.100.40"; // the router drops everything sent there

test.describe("node delays through the real core", { skip }, () => {
  let lab, world, host, browser, page, nodes;
  const slow = () => nodes[1].name;

  async function measure(names, timeout_ms = 2000) {
    const config = await page.evaluate(() => buildProbeConfig());
    const started = Date.now();
    const answer = await host.call("measure_node_delays", { config, names, url, timeout_ms });
    assert.ok(answer.resolve, JSON.stringify(answer));
    const byName = new Map(answer.resolve.results.map((r) => [r.name, r]));
    return { results: answer.resolve.results, byName, ms: Date.now() - started };
  }

  test.before(async () => {
    if (missing) throw new Error(missing);
    lab = new Lab().up();
    lab.exec(lab.ns.router, "ip", ["route", "add", "blackhole", `${silentAddress}/32`]);
    world = await startWorld(lab);
    const slowPath = await lab.startSlowPath(50);
    nodes = [
      nodeA,
      { ...nodeA, name: "慢速 A（加 50 ms）", ...slowPath },
      { ...nodeA, name: "密码错误", password: "wrong" },
      { ...nodeA, name: "无响应", server: silentAddress },
      { ...nodeA, name: "节点 '甲' | 测 速" },
      nodeB,
    ];
    world.setNodes(nodes);
    ({ host, browser, page } = await signedInPage(lab, world, paths.bridge));
  });

  test.after(async () => {
    if (browser) await browser.close().catch(() => {});
    if (lab) lab.down();
  });

  test("not connected: a measuring core answers for every kind of node, then ends", async () => {
    // The names as the page read them from the subscription (the awkward one keeps its quotes doubled).
    const names = await page.evaluate(() => state.nodes.map((n) => n.name));
    const awkward = names[4];
    assert.match(awkward, /'.*\|.* /);
    const { results, byName } = await measure(names);
    for (const r of results) console.log(`# ${r.message}`);
    assert.deepEqual(results.map((r) => r.name), names);
    for (const name of [nodeA.name, awkward, nodeB.name]) {
      assert.ok(Number.isInteger(byName.get(name).delay_ms), byName.get(name).message);
      assert.equal(byName.get(name).message, `${name}：${byName.get(name).delay_ms} ms`);
    }
    const delayed = byName.get(slow()).delay_ms;
    assert.ok(delayed >= 50 && delayed <= 250, `slow path measured ${delayed} ms`);
    assert.equal(byName.get("密码错误").delay_ms, null);
    assert.match(byName.get("密码错误").message, /^密码错误：失败（.+）$/);
    assert.equal(byName.get("无响应").message, "无响应：超时");
    assert.ok(await eventually(() => coreProcesses(lab).length === 0, 3000), "the measuring core was left running");
    assert.equal(lab.clientRouting().tun, false, "measuring made a TUN device");
  });

  test("connected: measured through the running core, which keeps running; a silent node times out in time", async () => {
    await page.evaluate(() => toggleConnect());
    assert.ok(await eventually(() => lab.clientRouting().tun, 10000));
    const core = coreProcesses(lab);
    const { byName } = await measure([slow(), nodeA.name]);
    const delayed = byName.get(slow()).delay_ms;
    assert.ok(delayed >= 50 && delayed <= 250, `slow path measured ${delayed} ms: ${byName.get(slow()).message}`);
    const silent = await measure(["无响应"], 2000);
    assert.equal(silent.results[0].message, "无响应：超时");
    assert.ok(silent.ms <= 2000 + 1000, `the time-out answered after ${silent.ms} ms`);
    assert.deepEqual(coreProcesses(lab), core, "measuring disturbed the running core");
    const p = "/still-through-a";
    lab.fetchFromClient(`http://${addresses.web}${p}`);
    assert.equal(lab.requests().find((r) => r.path === p).from, addresses.nodeA);
    await page.evaluate(() => toggleConnect());
    assert.ok(await eventually(() => coreProcesses(lab).length === 0 && !lab.clientRouting().tun, 5000));
  });

  test("a stop sent during a ten-node measurement answers within 200 ms, and the measurement ends", async () => {
    const names = Array.from({ length: 10 }, (_, i) => (i % 2 ? "无响应" : nodes[i % nodes.length].name));
    const config = await page.evaluate(() => buildProbeConfig());
    const measuring = host.call("measure_node_delays", { config, names, url, timeout_ms: 8000 });
    assert.ok(await eventually(() => coreProcesses(lab).length === 1, 5000), "no measuring core started");
    const sent = Date.now();
    const stop = await host.call("stop_core");
    const stopMs = Date.now() - sent;
    assert.equal(stop.resolve.message, "代理正在后台停止");
    assert.ok(stopMs <= 200, `stop_core answered after ${stopMs} ms`);
    const answer = await measuring;
    const endedMs = Date.now() - sent;
    console.log(`# stop answered in ${stopMs} ms; the measurement answered ${endedMs} ms after the stop`);
    assert.equal(answer.resolve.results.length, 10);
    assert.ok(endedMs < 3000, `the measurement went on for ${endedMs} ms after the stop`);
    assert.ok(answer.resolve.results.some((r) => /测速已中断/.test(r.message)));
    assert.ok(await eventually(() => coreProcesses(lab).length === 0, 3000));
  });

  test("the page's speed test shows figures, 超时 and 失败 in the node list", async () => {
    await page.click("#testAllBtn");
    await page.waitForFunction(() => !document.getElementById("testAllBtn").disabled, null, { timeout: 30000 });
    const latencies = await page.evaluate(() => state.nodes.map((n) => [n.name, n.latency || "", n.latencyNote || ""]));
    for (const l of latencies) console.log(`# ${l.join(" | ")}`);
    const of = (name) => latencies.find((l) => l[0] === name);
    assert.match(of(nodeA.name)[1], /^\d+ ms$/);
    assert.match(of("无响应")[1] + of("无响应")[2], /超时/);
    assert.match(of("密码错误")[1] + of("密码错误")[2], /失败/);
    fs.mkdirSync(paths.artifacts, { recursive: true });
    await page.screenshot({ path: path.join(paths.artifacts, "node-list-measured.png") });
  });
});
