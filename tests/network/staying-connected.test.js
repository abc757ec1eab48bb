"use strict";

// A connection the host has confirmed stays one: the host heals it when the TUN device goes, when the core dies,
// after the uplink drops out or is replaced and when the machine wakes, and says so while it does (重新连接中…); it
// warns, still running, when the chosen node stops answering, and the page's way out moves to a node that answers;
// it gives up after a core that keeps dying. All through the real page, reda-bridge and the real core in the lab's
// namespaces. Throughout, a background watch sends requests and checks the host never says running for long while
// they go nowhere or around the nodes, and IPv6 and DNS are checked for leaks after each heal.

const test = require("node:test");
const assert = require("node:assert/strict");
const { addresses, eventually, sleep } = require("./support/lab");
const { pageStatus } = require("./support/host");
const { nodeA, nodeB, coreProcesses } = require("./support/world");
const { connectionLab, connectionPrerequisites } = require("./support/connection");

const { missing, skip } = connectionPrerequisites();

test.describe("staying connected", { skip }, () => {
  const kit = connectionLab({ label: "stay", missing });
  const { through, routesThrough, heard, healing, running, pageStates, pageSays, ip } = kit;
  const { assertNotBlind, assertNoLeaks, connectThroughA, assertNoEndTold, connectedThroughA, killCores } = kit;
  // The client's own uplink address; changes when the uplink is replaced.
  let clientAddress = addresses.client;

  test("connected through node A, with neither IPv6 nor DNS leaking", async () => {
    // Unconnected, both leaks show: the checks can see one.
    assert.ok(await kit.leaks.ipv6Leak("unconnected"), "an unconnected IPv6 request did not arrive from the client");
    assert.ok(kit.leaks.dnsLeak("unconnected").leaked.length > 0, "an unconnected DNS query was not recorded");
    const ms = await connectThroughA();
    console.log(`# connect: routed through A after ${ms} ms`);
    kit.startWatch();
    await assertNoLeaks("connected");
  });

  test("the TUN device removed: 重新连接中…, then running and routed through node A again within 5 s", async () => {
    await connectedThroughA();
    const since = Date.now();
    ip(kit.lab.ns.client, "link", "del", "Didedu");
    const told = await heard(healing, 5000, since);
    const routed = await routesThrough(addresses.nodeA, 5000, since);
    const back = told ? await heard(running, 5000, told.at) : null;
    console.log(
      `# TUN removed: healing told after ${told && told.at - since} ms (${told && told.record.message}), ` +
        `running after ${back && back.at - since} ms, routed through A after ${routed} ms`,
    );
    assert.ok(told, `no reconnecting record: ${JSON.stringify(kit.host.events.filter((e) => e.at >= since).map((e) => e.record))}`);
    assert.match(told.record.message, /^重新连接中：/);
    assert.ok(routed !== null, "not routed through node A within 5 s");
    assert.ok(back, "the host did not say running again");
    assert.ok(kit.lab.clientRouting().tun, "no TUN device after healing");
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
      const now = coreProcesses(kit.lab);
      return now.length === 1 && !old.includes(now[0]) ? now : null;
    }, 2000);
    console.log(`# core killed: healing told after ${told && told.at - since} ms (${told && told.record.message}), routed after ${routed} ms`);
    assert.ok(told, "no reconnecting record");
    assert.match(told.record.message, /^重新连接中：/);
    assert.ok(routed !== null, "not routed through node A within 3 s");
    assert.ok(cores, `not one new core: ${coreProcesses(kit.lab)} (killed ${old})`);
    assertNoEndTold(since, "core killed");
    assert.ok((await pageStates(since)).includes("重新连接中…"), `the page said ${await pageStates(since)}`);
    assert.ok(await pageSays("已连接", 5000));
    assertNotBlind(since, "core killed");
    await assertNoLeaks("after-kill");
  });

  test("node A unreachable: a notice within 60 s that clears when it answers; the page's switch moves to node B", async () => {
    await connectedThroughA();
    const block = () => ip(kit.lab.ns.router, "route", "add", "blackhole", `${addresses.nodeA}/32`);
    const unblock = () => ip(kit.lab.ns.router, "route", "del", "blackhole", `${addresses.nodeA}/32`);
    const unanswered = (r) => r.state === "running" && r.node_ok === false;
    try {
      let since = Date.now();
      block();
      let notice = await heard(unanswered, 60000, since);
      assert.ok(notice, `no node notice within 60 s: ${JSON.stringify(kit.host.latest.get("core_health"))}`);
      console.log(`# node A blocked: notice after ${notice.at - since} ms: ${notice.record.message}`);
      assert.equal(notice.record.node, nodeA.name);
      assert.equal(notice.record.message, `当前节点无响应：${nodeA.name}`);
      const shown = await eventually(async () => {
        const s = await pageStatus(kit.page);
        const button = await kit.page.isVisible("#fastestNodeBtn");
        return s.text === "已连接" && s.message === notice.record.message && button ? s : null;
      }, 3000);
      assert.ok(shown, `the page does not show the notice: ${JSON.stringify(await pageStatus(kit.page))}`);

      since = Date.now();
      unblock();
      const cleared = await heard((r) => r.state === "running" && r.node_ok === true, 45000, since);
      assert.ok(cleared, `the notice did not clear once node A answered: ${JSON.stringify(kit.host.latest.get("core_health"))}`);
      console.log(`# node A answers again: cleared after ${cleared.at - since} ms`);
      assert.ok(await eventually(async () => !(await kit.page.isVisible("#fastestNodeBtn")), 3000), "the page still offers the switch");

      since = Date.now();
      block();
      notice = await heard(unanswered, 60000, since);
      assert.ok(notice, "no node notice the second time");
      await kit.page.waitForSelector("#fastestNodeBtn", { state: "visible", timeout: 3000 });
      const clicked = Date.now();
      await kit.page.click("#fastestNodeBtn");
      const routed = await routesThrough(addresses.nodeB, 20000, clicked);
      console.log(`# the page's switch to the fastest node: routed through B after ${routed} ms`);
      assert.ok(routed !== null, "the switch did not route through node B");
      assert.equal((await pageStatus(kit.page)).node, nodeB.name);
      const calm = await eventually(async () => !(await kit.page.isVisible("#fastestNodeBtn")) && (await pageStatus(kit.page)).message === "", 45000, 200);
      assert.ok(calm, `the notice stayed after the switch: ${JSON.stringify(await pageStatus(kit.page))}`);
    } finally {
      try {
        unblock();
      } catch {}
    }
    // Back to node A, which answers again. How soon the core drops the session the block left dead is the core's
    // own affair (it has taken from 3 to over 20 s); the host says the node answers once it does, and then the
    // traffic goes through it.
    const asked = Date.now();
    await kit.page.evaluate((name) => selectNode(name), nodeA.name);
    const answers = await heard((r) => r.state === "running" && r.node === nodeA.name && r.node_ok === true, 90000, asked);
    assert.ok(answers, `node A was never said to answer again: ${JSON.stringify(kit.host.latest.get("core_health"))}`);
    const back = await routesThrough(addresses.nodeA, 5000, answers.at);
    console.log(`# back on node A: said to answer after ${answers.at - asked} ms, routed ${back} ms after that`);
    assert.ok(back !== null, `said to answer, but not routed through node A within 5 s`);
  });

  test("a 4 s drop-out of the uplink: routed through node A again within 10 s of its return", async () => {
    await connectedThroughA();
    ip(kit.lab.ns.router, "link", "set", "r-client", "down");
    await sleep(4000);
    ip(kit.lab.ns.router, "link", "set", "r-client", "up");
    const back = Date.now();
    const routed = await routesThrough(addresses.nodeA, 10000, back);
    console.log(`# uplink back after 4 s: routed through A after ${routed} ms`);
    assert.ok(routed !== null, "not routed through node A within 10 s");
    assert.equal((await kit.host.call("core_health")).resolve.state, "running");
    assertNotBlind(back, "uplink drop-out");
    await assertNoLeaks("after-drop-out");
  });

  test("waking after the TUN device went: routed through node A within 5 s of the resume signal", async () => {
    await connectedThroughA();
    // A signal while all is well changes nothing that routes.
    let since = Date.now();
    await kit.bus.resume();
    assert.ok((await routesThrough(addresses.nodeA, 5000, since)) !== null, "a resume with nothing lost broke routing");

    since = Date.now();
    ip(kit.lab.ns.client, "link", "del", "Didedu");
    await kit.bus.resume();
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
    ip(kit.lab.ns.router, "link", "add", "r-client2", "type", "veth", "peer", "name", "eth1", "netns", kit.lab.ns.client);
    ip(kit.lab.ns.router, "addr", "add", `${routerSide}/28`, "dev", "r-client2");
    ip(kit.lab.ns.client, "addr", "add", `${clientSide}/28`, "dev", "eth1");
    ip(kit.lab.ns.router, "link", "set", "r-client2", "up");
    ip(kit.lab.ns.client, "link", "set", "eth1", "up");
    ip(kit.lab.ns.client, "link", "del", "eth0");
    ip(kit.lab.ns.client, "route", "add", "default", "via", routerSide);
    const replaced = Date.now();
    clientAddress = clientSide;
    const routed = await routesThrough(addresses.nodeA, 10000, replaced);
    console.log(`# uplink replaced: routed through A after ${routed} ms`);
    assert.ok(routed !== null, "not routed through node A within 10 s");
    assertNotBlind(replaced, "uplink replaced");
    const dns = kit.leaks.dnsLeak("after-new-uplink");
    assert.deepEqual(dns.leaked, [], `a DNS query left around the core (answer ${dns.answer})`);
  });

  test("a core killed four times within 60 s: three heals, then the host gives up, says so, and leaves no rule of the core's", async () => {
    // A connection of its own, whose restarts are these kills alone.
    await kit.freshConnectThroughA();
    const first = Date.now();
    for (const kill of [1, 2, 3]) {
      const since = Date.now();
      killCores();
      const routed = await routesThrough(addresses.nodeA, 3000, since);
      console.log(`# kill ${kill}: routed through A again after ${routed} ms`);
      assert.ok(routed !== null, `kill ${kill}: not healed within 3 s`);
      assertNoEndTold(since, `kill ${kill}`);
      await eventually(() => coreProcesses(kit.lab).length === 1, 3000);
    }
    const since = Date.now();
    killCores();
    const gaveUp = await heard((r) => r.state === "exited", 5000, since);
    assert.ok(gaveUp, `the fourth kill was healed: ${JSON.stringify(kit.host.latest.get("core_health"))}`);
    assert.ok(since - first < 60000);
    console.log(`# kill 4: exited told after ${gaveUp.at - since} ms: ${gaveUp.record.message}`);
    assert.match(gaveUp.record.message, /^连接反复中断，已停止：内核已退出（/);
    // Given up for good: an end the host then heals is no giving up.
    const after = await eventually(() => {
      const r = kit.lab.clientRouting();
      return coreProcesses(kit.lab).length === 0 && !r.tun;
    }, 5000);
    const told = kit.host.events.filter((e) => e.at >= since && e.event === "core_health").map((e) => [e.at - since, e.record.state, e.record.message]);
    assert.ok(after && kit.host.latest.get("core_health").state === "exited", `the host brought the core back after saying it exited: ${JSON.stringify(told)}`);
    const clean = await eventually(() => {
      const r = kit.lab.clientRouting();
      return coreProcesses(kit.lab).length === 0 && !r.tun && r.coreRules.length === 0 ? r : null;
    }, 5000);
    assert.ok(clean, `left behind: cores ${coreProcesses(kit.lab)}, rules ${JSON.stringify(kit.lab.clientRouting().coreRules)}`);
    const status = await eventually(async () => {
      const s = await pageStatus(kit.page);
      return s.text === "未连接" && /^连接反复中断，已停止：内核已退出（/.test(s.message) ? s : null;
    }, 3000);
    assert.ok(status, `the page says ${JSON.stringify(await pageStatus(kit.page))}`);
    assert.equal(await through(3), clientAddress, "traffic does not go direct after giving up");
    assertNotBlind(since, "give up");
  });
});
