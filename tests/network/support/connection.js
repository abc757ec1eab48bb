"use strict";

// What the staying-connected suites share: a lab with the page signed in through reda-bridge, a background watch of
// where requests go, and the questions a scenario asks of them (where a request came from, what the host said and
// when, what the page shows). `connectionLab()` sets it all up in before/after hooks of the calling describe.

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const { Lab, addresses, eventually, missingPrerequisites } = require("./lab");
const { signedInPage, pageStatus } = require("./host");
const { paths, nodeA, startWorld, coreProcesses } = require("./world");
const { RouteWatch } = require("./route-watch");
const { openLeaks } = require("./leaks");
const { startSystemBus } = require("./system-bus");

// What the machine lacks for these suites ("" when nothing), and whether that skips them rather than failing.
function connectionPrerequisites() {
  const missing =
    missingPrerequisites() ||
    (!fs.existsSync(paths.core) ? `no core at ${paths.core}` : "") ||
    (!fs.existsSync(paths.standInLogind) ? `no stand-in logind at ${paths.standInLogind}` : "");
  return { missing, skip: missing && process.env.REDA_ALLOW_SKIP === "1" ? missing : false };
}

// The longest the host may say running while requests go nowhere or around the node.
const blindLimitMs = 5000;

// `missing`: what the machine lacks for these suites; the set-up fails with it.
function connectionLab({ label, missing = "" }) {
  const kit = { lab: null, world: null, host: null, browser: null, page: null, watch: null, leaks: null, bus: null };
  let counter = 0;

  // Where one request to the web server came from, or null when it failed.
  kit.through = async (timeoutS = 1) => {
    const p = `/${label}-${++counter}`;
    const r = await kit.lab.fetchFromClientAsync(`http://${addresses.web}${p}`, { timeoutS, extra: ["--connect-timeout", String(timeoutS)] });
    if (!r.ok) return null;
    const line = kit.lab.requests().find((x) => x.path === p);
    return line ? line.from : null;
  };
  // Milliseconds from `since` to the first request that arrives through `from`, or null after `ms` from `since`.
  kit.routesThrough = async (from, ms, since = Date.now()) => {
    const routed = await eventually(async () => ((await kit.through()) === from ? Date.now() : 0), Math.max(0, since + ms - Date.now()), 50);
    return routed ? routed - since : null;
  };
  // The first core_health event from `since` whose record satisfies `match`.
  kit.heard = async (match, ms, since) => {
    let found;
    await eventually(() => (found = kit.host.events.find((e) => e.at >= since && e.event === "core_health" && match(e.record))), ms, 20);
    return found || null;
  };
  kit.healing = (r) => r.state === "starting" && r.reconnecting === true;
  kit.running = (r) => r.state === "running" && r.reconnecting !== true;
  kit.told = (since) => kit.host.events.filter((e) => e.at >= since && e.event === "core_health").map((e) => [e.at - since, e.record.state, e.record.message]);
  // What the page's status line said from `since` (recorded by an observer in the page).
  kit.pageStates = (since) => kit.page.evaluate((t) => window.__connectStates.filter((s) => s.at >= t).map((s) => s.text), since);
  kit.pageSays = (text, ms) => eventually(async () => (await pageStatus(kit.page)).text === text, ms, 50);
  kit.ip = (ns, ...args) => kit.lab.exec(ns, "ip", args);
  kit.assertNotBlind = (since, what) => {
    const worst = kit.watch.worstBlindRunning(since);
    console.log(`# ${what}: longest running over a black hole or bypass ${worst} ms`);
    assert.ok(worst <= blindLimitMs, `${what}: the host said running for ${worst} ms while requests went nowhere or around the node`);
  };
  kit.assertNoLeaks = async (what) => {
    const six = await kit.leaks.ipv6Leak(what);
    assert.equal(six, null, `${what}: an IPv6 request left around the core: ${JSON.stringify(six)}`);
    const dns = kit.leaks.dnsLeak(what);
    assert.deepEqual(dns.leaked, [], `${what}: a DNS query left around the core (answer ${dns.answer})`);
  };
  kit.connectThroughA = async () => {
    await kit.page.evaluate(() => toggleConnect());
    const ms = await kit.routesThrough(addresses.nodeA, 20000);
    assert.ok(ms !== null, "the connect did not route through node A");
    assert.ok(await kit.pageSays("已连接", 10000), "the page never said 已连接");
    return ms;
  };
  // While it heals, the host must not say the core ended: the page would drop a connection the host brings back.
  kit.assertNoEndTold = (since, what) => {
    const ends = kit.host.events.filter((e) => e.at >= since && e.event === "core_health" && ["exited", "failed"].includes(e.record.state));
    assert.deepEqual(ends.map((e) => e.record.message), [], `${what}: the host said the core ended while it brought it back`);
  };
  // A connection of its own through node A, whatever came before.
  kit.freshConnectThroughA = async () => {
    if (await kit.page.evaluate(() => state.connected)) await kit.page.evaluate(() => toggleConnect());
    assert.ok(await eventually(() => coreProcesses(kit.lab).length === 0 && !kit.lab.clientRouting().tun, 8000), "the core stayed");
    await kit.page.evaluate((name) => selectNode(name), nodeA.name);
    return kit.connectThroughA();
  };
  // Each scenario starts connected through node A: after one that failed, from a fresh connect.
  kit.connectedThroughA = async () => {
    if ((await pageStatus(kit.page)).text === "已连接" && (await kit.routesThrough(addresses.nodeA, 3000)) !== null) return;
    await kit.freshConnectThroughA();
  };
  kit.killCores = (signal = "SIGKILL") => {
    const pids = coreProcesses(kit.lab);
    assert.ok(pids.length > 0, "no core to signal");
    for (const pid of pids) process.kill(pid, signal);
    return pids;
  };
  // Starts the background watch of where requests go; each suite does so once connected.
  kit.startWatch = () => {
    kit.watch = new RouteWatch(kit.lab, kit.host, { label: `${label}-watch` }).start();
  };

  test.before(async () => {
    if (missing) throw new Error(missing);
    kit.lab = new Lab().up();
    kit.world = await startWorld(kit.lab);
    kit.leaks = await openLeaks(kit.lab);
    kit.bus = await startSystemBus(kit.lab, paths.standInLogind);
    kit.world.env.DBUS_SYSTEM_BUS_ADDRESS = kit.bus.address;
    ({ host: kit.host, browser: kit.browser, page: kit.page } = await signedInPage(kit.lab, kit.world, paths.bridge));
    await kit.page.evaluate(() => {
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
    if (kit.watch) await kit.watch.stop();
    if (kit.browser) await kit.browser.close().catch(() => {});
    if (kit.lab) kit.lab.down();
  });

  return kit;
}

module.exports = { connectionLab, connectionPrerequisites, blindLimitMs };
