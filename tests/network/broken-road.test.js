"use strict";

// 已连接 means the road is open: the host looks at the road itself (its TUN device up with its address, the core's
// policy rules and routes in place, the core answering), repairs what another program broke, replaces a hung core,
// keeps a core that stalled for a moment, and gives up, saying why, when the road keeps breaking. All through the real
// page, reda-bridge and the real core in the lab's namespaces, with the background watch checking that the host never
// says running for more than 5 s while requests go nowhere or around the node.

const test = require("node:test");
const assert = require("node:assert/strict");
const { addresses, eventually, sleep } = require("./support/lab");
const { pageStatus } = require("./support/host");
const { coreProcesses } = require("./support/world");
const { connectionLab, connectionPrerequisites } = require("./support/connection");

const { missing, skip } = connectionPrerequisites();

// The core's routing table and its band of rule priorities (the core's own defaults, which the page keeps).
const coreTable = "2022";
const coreRule = (line) => /^90(0\d|10):/.test(line);

test.describe("a broken road", { skip }, () => {
  const kit = connectionLab({ label: "road", missing });
  const { routesThrough, heard, healing, running, pageStates, pageSays, ip, through } = kit;

  const client = () => kit.lab.ns.client;
  function coreRulesOf(family) {
    return kit.lab.exec(client(), "ip", [family, "rule", "show"]).split("\n").filter(coreRule);
  }
  // Each rule deleted by its whole text (a rule that jumps or does nothing is only found so), as a network manager
  // that owns every rule does.
  function removeCoreRules(family) {
    const rules = coreRulesOf(family);
    assert.ok(rules.length > 0, `the core set no ${family} rules`);
    for (const line of rules) {
      const [priority, rest] = line.split(/:\s*/, 2);
      ip(client(), family, "rule", "del", "priority", priority, ...rest.trim().split(/\s+/));
    }
    assert.deepEqual(coreRulesOf(family), [], `${family} rules of the core left`);
    return rules.length;
  }

  // One scenario of a road broken while the core lives: healed through node A within 5 s, 重新连接中 on the way
  // with the words for what broke.
  async function breakAndHeal(what, words, breakIt) {
    // A connect of the user's own: each scenario has the whole repair budget.
    await kit.freshConnectThroughA();
    const before = coreProcesses(kit.lab);
    const since = Date.now();
    breakIt();
    const told = await heard(healing, 5000, since);
    const routed = await routesThrough(addresses.nodeA, 5000, since);
    const back = told ? await heard(running, 5000, told.at) : null;
    console.log(
      `# ${what}: healing told after ${told && told.at - since} ms (${told && told.record.message}), ` +
        `running after ${back && back.at - since} ms, routed through A after ${routed} ms`,
    );
    assert.ok(told, `${what}: no reconnecting record: ${JSON.stringify(kit.told(since))}`);
    assert.equal(told.record.message, `重新连接中：${words}`);
    assert.ok(routed !== null, `${what}: not routed through node A within 5 s`);
    assert.ok(back, `${what}: the host did not say running again`);
    assert.notDeepEqual(coreProcesses(kit.lab), before, `${what}: the same core still runs: nothing remade the road`);
    assert.ok((await pageStates(since)).includes("重新连接中…"), `the page said ${await pageStates(since)}`);
    assert.ok(await pageSays("已连接", 5000));
    kit.assertNoEndTold(since, what);
    kit.assertNotBlind(since, what);
    return routed;
  }

  test("connected through node A", async () => {
    const ms = await kit.connectThroughA();
    console.log(`# connect: routed through A after ${ms} ms`);
    kit.startWatch();
  });

  test("the TUN device set down: remade, and routed through node A again within 5 s", async () => {
    await breakAndHeal("TUN device set down", "TUN 设备已关闭", () => ip(client(), "link", "set", "dev", "Didedu", "down"));
    await kit.assertNoLeaks("after-device-down");
  });

  test("the core's IPv4 rules removed: remade within 5 s", async () => {
    await breakAndHeal("IPv4 rules removed", "路由规则已被移除", () => removeCoreRules("-4"));
  });

  test("the core's IPv6 rules removed: remade within 5 s, and no IPv6 leaks", async () => {
    await breakAndHeal("IPv6 rules removed", "路由规则已被移除", () => removeCoreRules("-6"));
    await kit.assertNoLeaks("after-rules-removed");
  });

  test("the core's routing table flushed: remade within 5 s", async () => {
    await breakAndHeal("table flushed", "路由表已被清空", () => {
      ip(client(), "-4", "route", "flush", "table", coreTable);
      // The core may hold no IPv6 routes, and then there is no such table.
      try {
        ip(client(), "-6", "route", "flush", "table", coreTable);
      } catch {}
    });
    await kit.assertNoLeaks("after-table-flushed");
  });

  test("a hung core: replaced, and a new core routes through node A within 8 s", async () => {
    await kit.connectedThroughA();
    const since = Date.now();
    const hung = kit.killCores("SIGSTOP");
    try {
      const routed = await routesThrough(addresses.nodeA, 8000, since);
      const told = await heard(healing, 1000, since);
      console.log(`# hung core: healing told after ${told && told.at - since} ms (${told && told.record.message}), routed after ${routed} ms`);
      assert.ok(routed !== null, `not routed through node A within 8 s: ${JSON.stringify(kit.told(since))}`);
      assert.ok(told, "no reconnecting record");
      assert.equal(told.record.message, "重新连接中：内核没有应答");
      const now = coreProcesses(kit.lab);
      assert.ok(now.length === 1 && !hung.includes(now[0]), `not one new core: ${now} (hung ${hung})`);
      kit.assertNotBlind(since, "hung core");
    } finally {
      for (const pid of hung) {
        try {
          process.kill(pid, "SIGKILL");
        } catch {}
      }
    }
  });

  test("a core that stalls for 1.5 s during a look keeps routing, the same core", async () => {
    await kit.connectedThroughA();
    const [core] = coreProcesses(kit.lab);
    const since = Date.now();
    process.kill(core, "SIGSTOP");
    let resumedAt = 0;
    try {
      // A look now, while the core stalls: the host asks it and hears nothing for a while.
      await kit.bus.resume();
      await sleep(Math.max(0, since + 1500 - Date.now()));
    } finally {
      process.kill(core, "SIGCONT");
      resumedAt = kit.lab.requests().length;
    }
    // The host's verdict shows in the node check it runs after a look that finds the road open: the core asks the
    // web server through node A. One after the stall is the marker that the host has looked again and kept the core.
    const marker = await eventually(
      () => kit.lab.requests().slice(resumedAt).find((r) => r.path === "/generate_204" && r.from === addresses.nodeA),
      15000,
      100,
    );
    assert.ok(marker, "no node check through node A after the stall: the host never looked again");
    assert.deepEqual(coreProcesses(kit.lab), [core], "the core was replaced");
    assert.deepEqual(kit.told(since).filter(([, state]) => state !== "running"), [], "the host said something other than running");
    assert.ok((await routesThrough(addresses.nodeA, 3000)) !== null, "not routed through node A after the stall");
  });

  test("the TUN device removed every 0.5 s: at most 4 cores, then a stop that says why, and traffic goes direct", async () => {
    await kit.freshConnectThroughA();
    const since = Date.now();
    const cores = new Set(coreProcesses(kit.lab));
    let stopped = null;
    for (let i = 0; i < 80; i++) {
      const round = Date.now();
      try {
        ip(client(), "link", "del", "Didedu");
      } catch {}
      for (const pid of coreProcesses(kit.lab)) cores.add(pid);
      stopped = stopped || (await heard((r) => r.state === "exited", 0, since));
      // A few more rounds once the host stopped: nothing starts again.
      if (stopped && round - stopped.at > 2000) break;
      await sleep(Math.max(0, round + 500 - Date.now()));
    }
    console.log(`# device removed every 0.5 s: ${cores.size} cores, stop told after ${stopped && stopped.at - since} ms: ${stopped && stopped.record.message}`);
    assert.ok(stopped, `the host never stopped: ${JSON.stringify(kit.told(since).slice(-5))}`);
    assert.ok(cores.size <= 4, `${cores.size} cores started`);
    assert.equal(stopped.record.message, "连接反复中断，已停止：TUN 设备已丢失");
    assert.equal(stopped.record.kind, "exited");
    const clean = await eventually(() => {
      const r = kit.lab.clientRouting();
      return coreProcesses(kit.lab).length === 0 && !r.tun && r.coreRules.length === 0 ? r : null;
    }, 5000);
    assert.ok(clean, `left behind: cores ${coreProcesses(kit.lab)}, rules ${JSON.stringify(kit.lab.clientRouting().coreRules)}`);
    assert.equal(await through(3), addresses.client, "traffic does not go direct after the stop");
    const status = await eventually(async () => {
      const s = await pageStatus(kit.page);
      return s.text === "未连接" && s.message === stopped.record.message ? s : null;
    }, 3000);
    assert.ok(status, `the page says ${JSON.stringify(await pageStatus(kit.page))}`);
  });
});
