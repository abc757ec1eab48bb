"use strict";

// A connection the host has confirmed stays one: the host heals it when the TUN device goes, when the core dies,
// after the uplink drops out or is replaced and when the machine wakes, and says so while it does (重新连接中…); it
// warns, still running, when the chosen node stops answering, and the page's way out moves to a node that answers;
// it gives up after a core that keeps dying. All through the real page, reda-bridge and the real core in the lab's
// namespaces. Throughout, a background watch sends requests and checks the host never says running for long while
// they go nowhere or around the nodes, and IPv6 and DNS are checked for leaks after each heal.

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const { Lab, addresses, eventually, sleep, missingPrerequisites } = require("./support/lab");
const { signedInPage, pageStatus } = require("./support/host");
const { paths, nodeA, nodeB, startWorld, coreProcesses } = require("./support/world");
const { RouteWatch } = require("./support/route-watch");
const { openLeaks } = require("./support/leaks");
const { startSystemBus } = require("./support/system-bus");

const missing =
  missingPrerequisites() ||
  (!fs.existsSync(paths.core) ? `no core at ${paths.core}` : "") ||
  (!fs.existsSync(paths.standInLogind) ? `no stand-in logind at ${paths.standInLogind}` : "");
const skip = missing && process.env.REDA_ALLOW_SKIP === "1" ? missing : false;

// The longest the host may say running while requests go nowhere or around the node.
const blindLimitMs = 10000;

test.describe("staying connected", { skip }, () => {
  let lab, world, host, browser, page, watch, leaks, bus;
  let counter = 0;
  // The client's own uplink address; changes when the uplink is replaced.
  let clientAddress = addresses.client;

  // Where one request to the web server came from, or null when it failed.
  async function through(timeoutS = 1) {
    const p = `/stay-${++counter}`;
    const r = await lab.fetchFromClientAsync(`http://${addresses.web}${p}`, { timeoutS, extra: ["--connect-timeout", String(timeoutS)] });
    if (!r.ok) return null;
    const line = lab.requests().find((x) => x.path === p);
    return line ? line.from : null;
  }
  // Milliseconds from `since` to the first request that arrives through `from`, or null after `ms` from `since`.
  async function routesThrough(from, ms, since = Date.now()) {
    const routed = await eventually(async () => ((await through()) === from ? Date.now() : 0), Math.max(0, since + ms - Date.now()), 50);
    return routed ? routed - since : null;
  }
  // The first core_health event from `since` whose record satisfies `match`.
  async function heard(match, ms, since) {
    let found;
    await eventually(() => (found = host.events.find((e) => e.at >= since && e.event === "core_health" && match(e.record))), ms, 20);
    return found || null;
  }
  const healing = (r) => r.state === "starting" && r.reconnecting === true;
  const running = (r) => r.state === "running" && r.reconnecting !== true;
  // What the page's status line said from `since` (recorded by an observer in the page).
  const pageStates = (since) => page.evaluate((t) => window.__connectStates.filter((s) => s.at >= t).map((s) => s.text), since);
  async function pageSays(text, ms) {
    return eventually(async () => (await pageStatus(page)).text === text, ms, 50);
  }
  function ip(ns, ...args) {
    lab.exec(ns, "ip", args);
  }
  function assertNotBlind(since, label) {
    const worst = watch.worstBlindRunning(since);
    console.log(`# ${label}: longest running over a black hole or bypass ${worst} ms`);
    assert.ok(worst <= blindLimitMs, `${label}: the host said running for ${worst} ms while requests went nowhere or around the node`);
  }
  async function assertNoLeaks(label) {
    const six = await leaks.ipv6Leak(label);
    assert.equal(six, null, `${label}: an IPv6 request left around the core: ${JSON.stringify(six)}`);
    const dns = leaks.dnsLeak(label);
    assert.deepEqual(dns.leaked, [], `${label}: a DNS query left around the core (answer ${dns.answer})`);
  }
  async function connectThroughA() {
    await page.evaluate(() => toggleConnect());
    const ms = await routesThrough(addresses.nodeA, 20000);
    assert.ok(ms !== null, "the connect did not route through node A");
    assert.ok(await pageSays("已连接", 10000), "the page never said 已连接");
    return ms;
  }
  // While it heals, the host must not say the core ended: the page would drop a connection the host brings back.
  function assertNoEndTold(since, label) {
    const ends = host.events.filter((e) => e.at >= since && e.event === "core_health" && ["exited", "failed"].includes(e.record.state));
    assert.deepEqual(ends.map((e) => e.record.message), [], `${label}: the host said the core ended while it brought it back`);
  }
  // Each scenario starts connected through node A: after one that failed, from a fresh connect.
  async function connectedThroughA() {
    if ((await pageStatus(page)).text === "已连接" && (await routesThrough(addresses.nodeA, 3000)) !== null) return;
    if (await page.evaluate(() => state.connected)) await page.evaluate(() => toggleConnect());
    assert.ok(await eventually(() => coreProcesses(lab).length === 0 && !lab.clientRouting().tun, 8000), "the core stayed");
    await page.evaluate((name) => selectNode(name), nodeA.name);
    await connectThroughA();
  }
  function killCores() {
    const pids = coreProcesses(lab);
    assert.ok(pids.length > 0, "no core to kill");
    for (const pid of pids) process.kill(pid, "SIGKILL");
    return pids;
  }

  test.before(async () => {
    if (missing) throw new Error(missing);
    lab = new Lab().up();
    world = await startWorld(lab);
    leaks = await openLeaks(lab);
    bus = await startSystemBus(lab, paths.standInLogind);
    world.env.DBUS_SYSTEM_BUS_ADDRESS = bus.address;
    ({ host, browser, page } = await signedInPage(lab, world, paths.bridge));
    await page.evaluate(() => {
      window.__connectStates = [];
      const text = document.getElementById("connectStateText");
      new MutationObserver(() => window.__connectStates.push({ at: Date.now(), text: text.textContent })).observe(text, {
        childList: true,
        characterData: true,
        subtree: true,
      });
    });
  });

  test.after(async () => {
    if (watch) await watch.stop();
    if (browser) await browser.close().catch(() => {});
    if (lab) lab.down();
  });

  test("connected through node A, with neither IPv6 nor DNS leaking", async () => {
    // Unconnected, both leaks show: the checks can see one.
    assert.ok(await leaks.ipv6Leak("unconnected"), "an unconnected IPv6 request did not arrive from the client");
    assert.ok(leaks.dnsLeak("unconnected").leaked.length > 0, "an unconnected DNS query was not recorded");
    const ms = await connectThroughA();
    console.log(`# connect: routed through A after ${ms} ms`);
    watch = new RouteWatch(lab, host).start();
    await assertNoLeaks("connected");
  });

  test("the TUN device removed: 重新连接中…, then running and routed through node A again within 5 s", async () => {
    await connectedThroughA();
    const since = Date.now();
    ip(lab.ns.client, "link", "del", "Didedu");
    const told = await heard(healing, 5000, since);
    const routed = await routesThrough(addresses.nodeA, 5000, since);
    const back = told ? await heard(running, 5000, told.at) : null;
    console.log(
      `# TUN removed: healing told after ${told && told.at - since} ms (${told && told.record.message}), ` +
        `running after ${back && back.at - since} ms, routed through A after ${routed} ms`,
    );
    assert.ok(told, `no reconnecting record: ${JSON.stringify(host.events.filter((e) => e.at >= since).map((e) => e.record))}`);
    assert.match(told.record.message, /^重新连接中：/);
    assert.ok(routed !== null, "not routed through node A within 5 s");
    assert.ok(back, "the host did not say running again");
    assert.ok(lab.clientRouting().tun, "no TUN device after healing");
    assert.ok((await pageStates(since)).includes("重新连接中…"), `the page said ${await pageStates(since)}`);
    assert.ok(await pageSays("已连接", 5000));
    assertNotBlind(since, "TUN removed");
    await assertNoLeaks("after-tun");
  });

  test("the core killed: 重新连接中…, and a new core routes through node A within 3 s", async () => {
    await connectedThroughA();
    const since = Date.now();
    const old = killCores();
    const told = await heard(healing, 3000, since);
    const routed = await routesThrough(addresses.nodeA, 3000, since);
    const cores = await eventually(() => {
      const now = coreProcesses(lab);
      return now.length === 1 && !old.includes(now[0]) ? now : null;
    }, 2000);
    console.log(`# core killed: healing told after ${told && told.at - since} ms (${told && told.record.message}), routed after ${routed} ms`);
    assert.ok(told, "no reconnecting record");
    assert.match(told.record.message, /^重新连接中：/);
    assert.ok(routed !== null, "not routed through node A within 3 s");
    assert.ok(cores, `not one new core: ${coreProcesses(lab)} (killed ${old})`);
    assertNoEndTold(since, "core killed");
    assert.ok((await pageStates(since)).includes("重新连接中…"), `the page said ${await pageStates(since)}`);
    assert.ok(await pageSays("已连接", 5000));
    assertNotBlind(since, "core killed");
    await assertNoLeaks("after-kill");
  });

  test("node A unreachable: a notice within 60 s that clears when it answers; the page's switch moves to node B", async () => {
    await connectedThroughA();
    const block = () => ip(lab.ns.router, "route", "add", "blackhole", `${addresses.nodeA}/32`);
    const unblock = () => ip(lab.ns.router, "route", "del", "blackhole", `${addresses.nodeA}/32`);
    const unanswered = (r) => r.state === "running" && r.node_ok === false;
    try {
      let since = Date.now();
      block();
      let notice = await heard(unanswered, 60000, since);
      assert.ok(notice, `no node notice within 60 s: ${JSON.stringify(host.latest.get("core_health"))}`);
      console.log(`# node A blocked: notice after ${notice.at - since} ms: ${notice.record.message}`);
      assert.equal(notice.record.node, nodeA.name);
      assert.equal(notice.record.message, `当前节点无响应：${nodeA.name}`);
      const shown = await eventually(async () => {
        const s = await pageStatus(page);
        const button = await page.isVisible("#fastestNodeBtn");
        return s.text === "已连接" && s.message === notice.record.message && button ? s : null;
      }, 3000);
      assert.ok(shown, `the page does not show the notice: ${JSON.stringify(await pageStatus(page))}`);

      since = Date.now();
      unblock();
      const cleared = await heard((r) => r.state === "running" && r.node_ok === true, 45000, since);
      assert.ok(cleared, `the notice did not clear once node A answered: ${JSON.stringify(host.latest.get("core_health"))}`);
      console.log(`# node A answers again: cleared after ${cleared.at - since} ms`);
      assert.ok(await eventually(async () => !(await page.isVisible("#fastestNodeBtn")), 3000), "the page still offers the switch");

      since = Date.now();
      block();
      notice = await heard(unanswered, 60000, since);
      assert.ok(notice, "no node notice the second time");
      await page.waitForSelector("#fastestNodeBtn", { state: "visible", timeout: 3000 });
      const clicked = Date.now();
      await page.click("#fastestNodeBtn");
      const routed = await routesThrough(addresses.nodeB, 20000, clicked);
      console.log(`# the page's switch to the fastest node: routed through B after ${routed} ms`);
      assert.ok(routed !== null, "the switch did not route through node B");
      assert.equal((await pageStatus(page)).node, nodeB.name);
      const calm = await eventually(async () => !(await page.isVisible("#fastestNodeBtn")) && (await pageStatus(page)).message === "", 45000, 200);
      assert.ok(calm, `the notice stayed after the switch: ${JSON.stringify(await pageStatus(page))}`);
    } finally {
      try {
        unblock();
      } catch {}
    }
    // Back to node A, which answers again. How soon the core drops the session the block left dead is the core's
    // own affair (it has taken from 3 to over 20 s); the host says the node answers once it does, and then the
    // traffic goes through it.
    const asked = Date.now();
    await page.evaluate((name) => selectNode(name), nodeA.name);
    const answers = await heard((r) => r.state === "running" && r.node === nodeA.name && r.node_ok === true, 90000, asked);
    assert.ok(answers, `node A was never said to answer again: ${JSON.stringify(host.latest.get("core_health"))}`);
    const back = await routesThrough(addresses.nodeA, 5000, answers.at);
    console.log(`# back on node A: said to answer after ${answers.at - asked} ms, routed ${back} ms after that`);
    assert.ok(back !== null, `said to answer, but not routed through node A within 5 s`);
  });

  test("a 4 s drop-out of the uplink: routed through node A again within 10 s of its return", async () => {
    await connectedThroughA();
    ip(lab.ns.router, "link", "set", "r-client", "down");
    await sleep(4000);
    ip(lab.ns.router, "link", "set", "r-client", "up");
    const back = Date.now();
    const routed = await routesThrough(addresses.nodeA, 10000, back);
    console.log(`# uplink back after 4 s: routed through A after ${routed} ms`);
    assert.ok(routed !== null, "not routed through node A within 10 s");
    assert.equal((await host.call("core_health")).resolve.state, "running");
    assertNotBlind(back, "uplink drop-out");
    await assertNoLeaks("after-drop-out");
  });

  test("waking after the TUN device went: routed through node A within 5 s of the resume signal", async () => {
    await connectedThroughA();
    // A signal while all is well changes nothing that routes.
    let since = Date.now();
    await bus.resume();
    assert.ok((await routesThrough(addresses.nodeA, 5000, since)) !== null, "a resume with nothing lost broke routing");

    since = Date.now();
    ip(lab.ns.client, "link", "del", "Didedu");
    await bus.resume();
    const resumed = Date.now();
    const routed = await routesThrough(addresses.nodeA, 5000, resumed);
    console.log(`# resume after the TUN went: routed through A ${routed} ms after the signal (${resumed - since} ms after the removal)`);
    assert.ok(routed !== null, "not routed through node A within 5 s of the resume");
    assert.ok(await pageSays("已连接", 5000));
    assertNotBlind(since, "resume");
  });

  test("the uplink replaced by another with a new address and gateway: routed through node A within 10 s", async () => {
    await connectedThroughA();
    const [routerSide, clientSide] = ["192.0.2.33", "192.0.2.34"];
    ip(lab.ns.router, "link", "add", "r-client2", "type", "veth", "peer", "name", "eth1", "netns", lab.ns.client);
    ip(lab.ns.router, "addr", "add", `${routerSide}/28`, "dev", "r-client2");
    ip(lab.ns.client, "addr", "add", `${clientSide}/28`, "dev", "eth1");
    ip(lab.ns.router, "link", "set", "r-client2", "up");
    ip(lab.ns.client, "link", "set", "eth1", "up");
    ip(lab.ns.client, "link", "del", "eth0");
    ip(lab.ns.client, "route", "add", "default", "via", routerSide);
    const replaced = Date.now();
    clientAddress = clientSide;
    const routed = await routesThrough(addresses.nodeA, 10000, replaced);
    console.log(`# uplink replaced: routed through A after ${routed} ms`);
    assert.ok(routed !== null, "not routed through node A within 10 s");
    assertNotBlind(replaced, "uplink replaced");
    const dns = leaks.dnsLeak("after-new-uplink");
    assert.deepEqual(dns.leaked, [], `a DNS query left around the core (answer ${dns.answer})`);
  });

  test("a core killed four times within 60 s: three heals, then the host gives up, says so, and leaves no rule of the core's", async () => {
    // A connection of its own, whose restarts are these kills alone.
    if (await page.evaluate(() => state.connected)) await page.evaluate(() => toggleConnect());
    assert.ok(await eventually(() => coreProcesses(lab).length === 0 && !lab.clientRouting().tun, 8000), "the core stayed");
    await page.evaluate((name) => selectNode(name), nodeA.name);
    await connectThroughA();
    const first = Date.now();
    for (const kill of [1, 2, 3]) {
      const since = Date.now();
      killCores();
      const routed = await routesThrough(addresses.nodeA, 3000, since);
      console.log(`# kill ${kill}: routed through A again after ${routed} ms`);
      assert.ok(routed !== null, `kill ${kill}: not healed within 3 s`);
      assertNoEndTold(since, `kill ${kill}`);
      await eventually(() => coreProcesses(lab).length === 1, 3000);
    }
    const since = Date.now();
    killCores();
    const gaveUp = await heard((r) => r.state === "exited", 5000, since);
    assert.ok(gaveUp, `the fourth kill was healed: ${JSON.stringify(host.latest.get("core_health"))}`);
    assert.ok(since - first < 60000);
    console.log(`# kill 4: exited told after ${gaveUp.at - since} ms: ${gaveUp.record.message}`);
    assert.match(gaveUp.record.message, /^连接反复中断，已停止：内核已退出（/);
    // Given up for good: an end the host then heals is no giving up.
    const after = await eventually(() => {
      const r = lab.clientRouting();
      return coreProcesses(lab).length === 0 && !r.tun;
    }, 5000);
    const told = host.events.filter((e) => e.at >= since && e.event === "core_health").map((e) => [e.at - since, e.record.state, e.record.message]);
    assert.ok(after && host.latest.get("core_health").state === "exited", `the host brought the core back after saying it exited: ${JSON.stringify(told)}`);
    const clean = await eventually(() => {
      const r = lab.clientRouting();
      return coreProcesses(lab).length === 0 && !r.tun && r.coreRules.length === 0 ? r : null;
    }, 5000);
    assert.ok(clean, `left behind: cores ${coreProcesses(lab)}, rules ${JSON.stringify(lab.clientRouting().coreRules)}`);
    const status = await eventually(async () => {
      const s = await pageStatus(page);
      return s.text === "未连接" && /^连接反复中断，已停止：内核已退出（/.test(s.message) ? s : null;
    }, 3000);
    assert.ok(status, `the page says ${JSON.stringify(await pageStatus(page))}`);
    assert.equal(await through(3), clientAddress, "traffic does not go direct after giving up");
    assertNotBlind(since, "give up");
  });
});
