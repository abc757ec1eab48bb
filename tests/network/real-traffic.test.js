"use strict";

// Real traffic through the real core: the page (in Chromium) drives reda-bridge, which runs the pinned core in TUN
// mode in a client namespace; hysteria2 nodes and web servers live in namespaces of their own (support/lab.js).
// Each scenario asserts what the web server saw, and what the host and the page report.

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { Lab, addresses, cnDomain, eventually, sleep, missingPrerequisites } = require("./support/lab");
const { signedInPage, pageStatus } = require("./support/host");
const { paths, nodeA, nodeB, startWorld, coreProcesses: coresIn, proxyResets } = require("./support/world");

const missing = missingPrerequisites() || (!fs.existsSync(paths.core) ? `no core at ${paths.core}` : "");
const skip = missing && process.env.REDA_ALLOW_SKIP === "1" ? missing : false;

test.describe("real core, real traffic", { skip }, () => {
  let lab, host, browser, page, world, events, coreDir;

  const web = (address = addresses.web) => `http://${address}/`;
  // Requests the web server saw for one path.
  const seen = (p) => lab.requests().filter((r) => r.path === p);
  let counter = 0;
  // A request from the client side; answers the source address the web server recorded.
  async function requestFrom(address, { label = "r", expectOk = true, timeoutS = 5 } = {}) {
    const p = `/${label}-${++counter}`;
    const answer = lab.fetchFromClient(`http://${address}${p}`, { timeoutS });
    if (expectOk) assert.ok(answer.ok, `request ${p} to ${address} failed: ${answer.body}`);
    const lines = seen(p);
    return { answer, from: lines.length ? lines[0].from : null, lines };
  }
  // Polls until requests to `address` arrive from `from` (the core restarts after each change).
  async function arrivesFrom(address, from, label, ms = 10000) {
    let last = null;
    const ok = await eventually(async () => {
      last = await requestFrom(address, { label, expectOk: false, timeoutS: 2 });
      return last.from === from;
    }, ms, 200);
    assert.ok(ok, `requests to ${address} did not arrive from ${from}; last: ${JSON.stringify(last && last.lines)} ${last && last.answer.body}`);
    return last;
  }
  const coreProcesses = () => coresIn(lab);
  const gsettingsCalls = () => proxyResets(events);
  async function connect() {
    await page.evaluate(() => toggleConnect());
  }
  async function disconnect() {
    await page.evaluate(() => toggleConnect());
  }

  test.before(async () => {
    if (missing) throw new Error(missing);
    lab = new Lab().up();
    world = await startWorld(lab);
    ({ events, coreDir } = world);
    ({ host, browser, page } = await signedInPage(lab, world, paths.bridge));
  });

  test.after(async () => {
    if (browser) await browser.close().catch(() => {});
    if (lab) lab.down();
  });

  test("connect in rule mode: traffic leaves through node A; the host and the page say running", async () => {
    await connect();
    const hit = await arrivesFrom(addresses.web, addresses.nodeA, "connect");
    console.log(`# web server saw: ${JSON.stringify(hit.lines[0])}`);
    const health = (await host.call("core_health")).resolve;
    assert.equal(health.state, "running");
    assert.equal(coreProcesses().length, 1);
    const routing = lab.clientRouting();
    assert.ok(routing.tun, `no TUN device:\n${routing.links}`);
    assert.ok(routing.coreRules.length > 0, `no routing rules of the core:\n${routing.rules}`);
    // 已连接 follows the host's confirmation at the page's next question.
    const status = await eventually(async () => {
      const s = await pageStatus(page);
      return s.text === "已连接" ? s : null;
    }, 3000);
    assert.ok(status, "the page never said 已连接");
    assert.equal(status.node, nodeA.name);
  });

  test("rule mode: LAN and CN-listed destinations go direct, others through the node", async () => {
    const lan = await requestFrom(addresses.lanWeb, { label: "lan" });
    assert.equal(lan.from, addresses.client, "a LAN destination went through a node");
    const cnIp = await requestFrom(addresses.cnWeb, { label: "cn-ip" });
    assert.equal(cnIp.from, addresses.client, "a CN-listed address went through a node");
    // A CN-listed name: the client asks the core's DNS, the core finds the name in the site list.
    const p = `/cn-domain-${++counter}`;
    const answer = lab.fetchFromClient(`http://www.${cnDomain}${p}`);
    assert.ok(answer.ok, answer.body);
    assert.equal(seen(p)[0].from, addresses.client);
    const other = await requestFrom(addresses.web, { label: "other" });
    assert.equal(other.from, addresses.nodeA);
    for (const line of [lan.lines[0], cnIp.lines[0], seen(p)[0], other.lines[0]]) console.log(`# web server saw: ${JSON.stringify(line)}`);
  });

  test("switching to node B while connected moves new requests to B", async () => {
    await page.evaluate((name) => selectNode(name), nodeB.name);
    const hit = await arrivesFrom(addresses.web, addresses.nodeB, "switch");
    console.log(`# web server saw: ${JSON.stringify(hit.lines[0])}`);
    assert.equal((await pageStatus(page)).node, nodeB.name);
    assert.equal(coreProcesses().length, 1);
  });

  test("global mode sends everything through the selected node, CN-listed addresses too", async () => {
    await page.evaluate(() => setMode("global"));
    const hit = await arrivesFrom(addresses.cnWeb, addresses.nodeB, "global-cn");
    const other = await requestFrom(addresses.web, { label: "global" });
    assert.equal(other.from, addresses.nodeB);
    for (const line of [hit.lines[0], other.lines[0]]) console.log(`# web server saw: ${JSON.stringify(line)}`);
    await page.evaluate(() => setMode("rule"));
    await arrivesFrom(addresses.cnWeb, addresses.client, "rule-again");
  });

  test("disconnect leaves no core, no TUN device, no routing rules, and traffic goes direct", async () => {
    const resetsBefore = gsettingsCalls();
    await disconnect();
    assert.ok(await eventually(() => coreProcesses().length === 0, 5000), "the core still runs");
    const routing = await eventually(() => {
      const r = lab.clientRouting();
      return !r.tun && r.coreRules.length === 0 ? r : null;
    }, 5000);
    assert.ok(routing, `left behind: ${JSON.stringify(lab.clientRouting().coreRules)}`);
    const direct = await requestFrom(addresses.web, { label: "after-stop" });
    assert.equal(direct.from, addresses.client, "traffic still passes through a node");
    console.log(`# web server saw: ${JSON.stringify(direct.lines[0])}`);
    assert.equal((await host.call("core_health")).resolve.state, "idle");
    assert.equal((await pageStatus(page)).text, "未连接");
    assert.ok(gsettingsCalls() > resetsBefore, "the stop did not switch the system proxy off");
    assert.deepEqual(fs.readdirSync(world.env.HOME), [], "the core wrote into the user's home");
  });

  test("a disconnect in the core's first moments still leaves no core, TUN device or routing rules", async () => {
    // The page's own configuration, started and stopped again 0–150 ms later: some of these stops reach the core
    // while it is still setting up its TUN device and routes.
    // Each such core ends as soon as it can end cleanly, well before the host would force it.
    const config = await page.evaluate(() => buildRedaConfig(configSnapshot()));
    let slowest = 0;
    for (let round = 1, wait = 0; wait <= 150; round++, wait += 5) {
      assert.equal((await host.call("start_core", { config })).resolve.ok, true);
      await sleep(wait);
      const stopped = Date.now();
      await host.call("stop_core");
      assert.ok(await eventually(() => coreProcesses().length === 0, 5000, 10), "the core still runs");
      slowest = Math.max(slowest, Date.now() - stopped);
      const routing = await eventually(() => {
        const r = lab.clientRouting();
        return !r.tun && r.coreRules.length === 0 ? r : null;
      }, 5000);
      assert.ok(routing, `round ${round} left behind: ${JSON.stringify(lab.clientRouting().coreRules)}`);
    }
    console.log(`# slowest quick stop: core gone ${slowest} ms after stop_core`);
    assert.ok(slowest < 1000, `a quick stop took ${slowest} ms`);
    const direct = await requestFrom(addresses.web, { label: "after-quick-stop" });
    assert.equal(direct.from, addresses.client);
  });

  test("an entry the core refuses: the page shows 未连接 and the core's reason within 3 s", async () => {
    world.setNodes(([nodeA, { name: "坏节点", type: "vmess", server: addresses.nodeB, port: 443, password: "" }]));
    await page.evaluate(() => updateSubscription());
    await page.waitForFunction(() => state.nodes.some((n) => n.name === "坏节点"), null, { timeout: 10000 });
    const started = Date.now();
    await connect();
    const status = await eventually(async () => {
      const s = await pageStatus(page);
      return s.text === "未连接" && s.message ? s : null;
    }, 3000 + 2500, 100);
    assert.ok(status, "the page did not go back to 未连接 with a reason");
    assert.ok(Date.now() - started <= 3000 + 2500);
    console.log(`# the page says: ${status.text} ${status.message}`);
    assert.match(status.message, /内核已退出（退出码 1）/);
    assert.match(status.message, /uuid|vmess|坏节点/i, "the core's own reason is not shown");
    assert.equal(coreProcesses().length, 0);
    assert.equal(lab.clientRouting().tun, false);
    world.setNodes(([nodeA, nodeB]));
    await page.evaluate(() => updateSubscription());
    await page.waitForFunction(() => !state.nodes.some((n) => n.name === "坏节点"), null, { timeout: 10000 });
  });

  test("a node that is down or refuses the password: nothing gets through, and nothing stays behind", async () => {
    world.setNodes(([{ ...nodeA, password: "wrong" }, { ...nodeB, server: "198.51.100.30" }]));
    await page.evaluate(() => updateSubscription());
    await page.waitForFunction(() => state.nodes[0].password === "wrong", null, { timeout: 10000 });
    for (const name of ["香港 A | 实测", nodeB.name]) {
      await page.evaluate((n) => selectNode(n), name);
      await connect();
      // The host has confirmed that the core routes (its TUN device and rules are in place): a request now goes
      // through the core or nowhere.
      const routing = await eventually(async () => {
        const r = lab.clientRouting();
        return (await host.call("core_health")).resolve.state === "running" && r.tun && r.coreRules.length > 0;
      }, 10000, 100);
      assert.ok(routing, `the host did not confirm the core for ${name}`);
      const tried = await requestFrom(addresses.web, { label: "dead", expectOk: false, timeoutS: 3 });
      assert.equal(tried.lines.length, 0, `a request passed: ${JSON.stringify(tried.lines)}`);
      assert.equal((await host.call("core_health")).resolve.state, "running");
      await disconnect();
      assert.ok(await eventually(() => coreProcesses().length === 0 && !lab.clientRouting().tun, 5000), "left behind");
      assert.equal(lab.clientRouting().coreRules.length, 0);
    }
    world.setNodes(([nodeA, nodeB]));
    await page.evaluate(() => updateSubscription());
    await page.waitForFunction((password) => state.nodes[0].password === password, nodeA.password, { timeout: 10000 });
    await page.evaluate((n) => selectNode(n), nodeA.name);
  });

  test("a core that dies mid-transfer: a new core routes through the node within 3 s, and the page says so", async () => {
    await connect();
    await arrivesFrom(addresses.web, addresses.nodeA, "before-crash");
    // The download says so once its first bytes have come through the core, and reads on.
    const download = lab.spawn(lab.ns.client, "sh", [
      "-c",
      'curl -sS --max-time 5 "$1" | { head -c 1 >/dev/null && echo first-bytes; cat >/dev/null; }',
      "download",
      `http://${addresses.web}/bytes/400000000`,
    ]);
    await lab.waitForOutput(download, /^first-bytes$/m, 5000);
    const dead = coreProcesses();
    for (const pid of dead) process.kill(pid, "SIGKILL");
    const killed = Date.now();
    // The core's rules that a SIGKILL left behind are replaced by the new core's.
    await arrivesFrom(addresses.web, addresses.nodeA, "after-crash", 3000);
    console.log(`# a new core routes ${Date.now() - killed} ms after the kill`);
    assert.ok(coreProcesses().every((pid) => !dead.includes(pid)));
    const status = await eventually(async () => ((await pageStatus(page)).text === "已连接" ? pageStatus(page) : null), 3000);
    assert.ok(status, "the page does not say 已连接 over the new core");
    await download.exited;
    await disconnect();
    assert.ok(await eventually(() => coreProcesses().length === 0 && lab.clientRouting().coreRules.length === 0 && !lab.clientRouting().tun, 5000));
  });

  test("a core program that is not a core: the page leaves 已连接, nothing stays behind", async () => {
    const link = path.join(coreDir, "mihomo");
    fs.unlinkSync(link);
    fs.symlinkSync("/bin/false", link);
    try {
      await connect();
      const status = await eventually(async () => {
        const s = await pageStatus(page);
        return s.text === "未连接" && s.message ? s : null;
      }, 5000);
      assert.ok(status, "the page still says 已连接");
      console.log(`# the page says: ${status.message}`);
      assert.equal(lab.clientRouting().tun, false);
      assert.equal(coreProcesses().length, 0);
    } finally {
      fs.unlinkSync(link);
      fs.symlinkSync(paths.core, link);
    }
  });

  test("kill -9 of the host while connected: the core ends and TUN and rules are gone within 2 s", async () => {
    await connect();
    await arrivesFrom(addresses.web, addresses.nodeA, "before-kill");
    host.child.kill("SIGKILL");
    const killed = Date.now();
    const clean = await eventually(() => {
      const r = lab.clientRouting();
      return coreProcesses().length === 0 && !r.tun && r.coreRules.length === 0;
    }, 2000, 50);
    assert.ok(clean, `after ${Date.now() - killed} ms: ${JSON.stringify(lab.clientRouting().coreRules)} cores ${coreProcesses()}`);
    console.log(`# clean ${Date.now() - killed} ms after kill -9`);
    const direct = await requestFrom(addresses.web, { label: "after-kill" });
    assert.equal(direct.from, addresses.client);
  });
});
