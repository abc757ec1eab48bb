"use strict";

// The core's orders take their turns on one worker of the host's: quick clicks never leave the host waiting on a
// core that reads another start's file, the last of many quick switches is the one that routes, a disconnect never
// waits behind a login or a download that hangs, and the page hears each change of the core's state as it happens.

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { Lab, addresses, eventually, sleep, missingPrerequisites } = require("./support/lab");
const { BridgeHost, signedInPage } = require("./support/host");
const { paths, nodeA, nodeB, startWorld, coreProcesses } = require("./support/world");

const missing = missingPrerequisites() || (!fs.existsSync(paths.core) ? `no core at ${paths.core}` : "");
const skip = missing && process.env.REDA_ALLOW_SKIP === "1" ? missing : false;

test.describe("the core's turns", { skip }, () => {
  let lab, world, browser, page, configA, configB;
  let counter = 0;
  const hosts = [];

  function through() {
    const p = `/turns-${++counter}`;
    const r = lab.fetchFromClient(`http://${addresses.web}${p}`, { timeoutS: 2 });
    if (!r.ok) return null;
    const line = lab.requests().find((x) => x.path === p);
    return line ? line.from : null;
  }
  async function routesThrough(from, ms) {
    let last = null;
    const ok = await eventually(() => (last = through()) === from, ms, 50);
    return { ok, last };
  }
  function newHost() {
    const host = new BridgeHost(lab, paths.bridge, world.env);
    hosts.push(host);
    return host;
  }
  // The first event at or after `since` whose record satisfies `match`.
  async function heard(host, match, ms, since = 0) {
    let found = null;
    await eventually(() => (found = host.events.find((e) => e.at >= since && match(e.record))) !== undefined, ms, 10);
    return found || null;
  }
  async function stopped(host) {
    await host.call("stop_core");
    assert.ok(await eventually(() => coreProcesses(lab).length === 0 && !lab.clientRouting().tun, 8000), "the core stayed");
  }
  // A server in the client namespace that takes connections and never answers.
  async function silentServer() {
    const script = "require('net').createServer((s) => s.on('error', () => {})).listen(0, '127.0.0.1', function () { console.log('listening ' + this.address().port); });";
    const child = lab.spawn(lab.ns.client, process.execPath, ["-e", script]);
    await lab.waitForOutput(child, /^listening \d+/m, 10000);
    return Number(/^listening (\d+)/m.exec(child.output)[1]);
  }

  test.before(async () => {
    if (missing) throw new Error(missing);
    lab = new Lab().up();
    world = await startWorld(lab);
    const signedIn = await signedInPage(lab, world, paths.bridge);
    ({ browser, page } = signedIn);
    hosts.push(signedIn.host);
    const build = (name) => page.evaluate((n) => buildRedaConfig({ ...configSnapshot(), activeNode: n }), name);
    configA = await build(nodeA.name);
    configB = await build(nodeB.name);
  });

  test.after(async () => {
    for (const host of hosts) await Promise.race([host.close(), sleep(5000)]);
    if (browser) await browser.close().catch(() => {});
    if (lab) lab.down();
  });

  test("two starts from idle, 0 to 150 ms apart, route through the last within 3 s, with one core", async () => {
    const host = newHost();
    for (const gap of [0, 10, 20, 30, 50, 150]) {
      const first = host.call("start_core", { config: configA });
      if (gap) await sleep(gap);
      const second = await host.call("start_core", { config: configB });
      await first;
      assert.equal(second.resolve.kind, "ok", JSON.stringify(second));
      const began = Date.now();
      const routed = await routesThrough(addresses.nodeB, 3000);
      const health = (await host.call("core_health")).resolve;
      console.log(`# gap ${gap} ms: routed through B after ${Date.now() - began} ms; ${health.state}`);
      assert.ok(routed.ok, `gap ${gap} ms: not through B within 3 s (last from ${routed.last})`);
      assert.ok(await eventually(async () => (await host.call("core_health")).resolve.state === "running", 3000, 20), `gap ${gap} ms: not running`);
      assert.equal(coreProcesses(lab).length, 1, `gap ${gap} ms: cores ${coreProcesses(lab)}`);
      await stopped(host);
    }
  });

  test("six quick switches while connected: the last routes within 3 s, one core, still steered", async () => {
    const host = newHost();
    await host.call("start_core", { config: configA });
    assert.ok((await routesThrough(addresses.nodeA, 10000)).ok, "the first connect did not route");
    const pid = coreProcesses(lab)[0];
    for (let round = 0; round < 6; round += 1) host.call("start_core", { config: round % 2 === 0 ? configB : configA });
    const last = await host.call("start_core", { config: configB });
    assert.equal(last.resolve.kind, "ok");
    const routed = await routesThrough(addresses.nodeB, 3000);
    assert.ok(routed.ok, `not through B within 3 s (last from ${routed.last})`);
    assert.deepEqual(coreProcesses(lab), [pid], "the running core was replaced instead of steered");
    // Still steered: one more switch moves the traffic without a new core.
    await host.call("start_core", { config: configA });
    assert.ok((await routesThrough(addresses.nodeA, 3000)).ok, "the switch back to A did not route");
    assert.deepEqual(coreProcesses(lab), [pid]);
    await stopped(host);
  });

  for (const [label, command, args] of [
    ["a login", "customer_portal_login", (port) => ({ baseUrl: `http://127.0.0.1:${port}`, account: "a", password: "p" })],
    ["a download", "fetch_subscription", (port) => ({ url: `http://127.0.0.1:${port}/sub` })],
  ]) {
    test(`a stop during ${label} that hangs answers within 1 s and ends the core within 3 s`, async () => {
      const host = newHost();
      await host.call("start_core", { config: configA });
      assert.ok((await routesThrough(addresses.nodeA, 10000)).ok, "the connect did not route");
      const port = await silentServer();
      const hanging = host.call(command, args(port));
      await sleep(100);
      const asked = Date.now();
      const stop = await host.call("stop_core");
      const answered = Date.now() - asked;
      assert.equal(stop.resolve.kind, "ok");
      assert.ok(answered < 1000, `stop_core answered after ${answered} ms`);
      assert.ok(await eventually(() => coreProcesses(lab).length === 0, 3000 - answered, 20), "the core outlived 3 s");
      const health = (await host.call("core_health")).resolve;
      assert.equal(health.state, "idle");
      // The account call ends on its own, with its own error.
      const outcome = await hanging;
      console.log(`# ${label}: stop answered in ${answered} ms; the call ended with ${JSON.stringify(outcome)}`);
      assert.ok("reject" in outcome, JSON.stringify(outcome));
    });
  }

  test("the host tells each change of the core's state: starting, then running, then idle", async () => {
    const host = newHost();
    const since = Date.now();
    const start = await host.call("start_core", { config: configA });
    const order = start.resolve.order;
    assert.ok(Number.isInteger(order), JSON.stringify(start));
    const starting = await heard(host, (r) => r.state === "starting" && r.order === order, 2000, since);
    const running = await heard(host, (r) => r.state === "running" && r.order === order, 10000, since);
    assert.ok(starting && running, JSON.stringify(host.events.map((e) => e.record)));
    assert.ok(lab.clientRouting().tun, "running was told before the TUN device was up");
    const stop = await host.call("stop_core");
    assert.ok(await heard(host, (r) => r.state === "idle" && r.order === stop.resolve.order, 5000, since));
    assert.ok(await eventually(() => coreProcesses(lab).length === 0, 5000));
  });
});
