"use strict";

// Saved state and session: defaults, repairs on load, corrupt records, legacy keys, the log and the delayed save.

const { test } = require("node:test");
const assert = require("node:assert/strict");
const { useBrowserAndService, openPage, settled, logs } = require("./support/harness");

const suite = useBrowserAndService();

const stateKey = "vavaze_raru_state_v2";
const sessionKey = "vavaze_raru_session_v2";

test("first start with empty storage keeps the defaults and shows the login screen", async () => {
  const page = await openPage(suite.browser, suite.service);
  await settled(page);
  const snapshot = await page.evaluate(() => ({
    state: JSON.parse(JSON.stringify(state)),
    loggedIn: document.body.classList.contains("loggedIn"),
    total: document.getElementById("trafficTotal").textContent,
    used: document.getElementById("trafficUsed").textContent,
    today: document.getElementById("todayUsed").textContent,
    expire: document.getElementById("planExpire").textContent,
    list: document.getElementById("quickNodes").textContent,
  }));
  assert.deepEqual(snapshot.state, {
    profileTitle: "未导入",
    subscriptionUrl: "",
    customer: null,
    customerDetail: null,
    coreLabel: "Core idle",
    connected: false,
    mode: "rule",
    activeNode: "",
    nodes: [],
    logs: [],
    plan: { name: "基础套餐", expire: "以客户中心为准" },
    settings: { mixedPort: 7890, controlPort: 9090, dnsMode: "simple", startup: "none" },
  });
  assert.equal(snapshot.loggedIn, false);
  assert.deepEqual(
    [snapshot.total, snapshot.used, snapshot.today, snapshot.expire, snapshot.list],
    ["不限量", "0GB", "0 GB", "以客户中心为准", "暂无节点"],
  );
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("loadState repairs what it restores", async () => {
  const saved = {
    profileTitle: "kept",
    connected: true,
    mode: "turbo",
    nodes: { name: "not a list" },
    plan: { name: "Only name" },
    settings: { mixedPort: 1080 },
    logs: ["[00:00:00] old"],
    activeNode: "x",
  };
  const page = await openPage(suite.browser, suite.service, {
    storage: {
      [stateKey]: JSON.stringify(saved),
      vavaze_raru_state: "legacy",
      vavaze_raru_session: "legacy",
      vavaze_raru_api_base: "legacy",
    },
  });
  await settled(page);
  const result = await page.evaluate(() => ({
    state: JSON.parse(JSON.stringify(state)),
    legacy: ["vavaze_raru_state", "vavaze_raru_session", "vavaze_raru_api_base"].map((key) => localStorage.getItem(key)),
    expire: document.getElementById("planExpire").textContent,
    connect: document.getElementById("connectStateText").textContent,
  }));
  assert.equal(result.state.profileTitle, "kept");
  assert.equal(result.state.connected, false);
  assert.equal(result.state.mode, "rule");
  assert.deepEqual(result.state.nodes, []);
  assert.deepEqual(result.state.plan, { name: "Only name" });
  assert.deepEqual(result.state.settings, { mixedPort: 1080 });
  assert.deepEqual(result.state.logs, []);
  assert.equal(result.state.customerDetail, null);
  assert.deepEqual(result.legacy, [null, null, null]);
  assert.equal(result.expire, "以客户中心为准");
  assert.equal(result.connect, "未连接");
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("corrupt or foreign stored records are dropped and the page stays usable", async () => {
  const cases = [
    { state: "{not json", session: "{nor this", stateKept: false, sessionKept: false },
    { state: "[1,2,3]", session: "42", stateKept: false, sessionKept: true },
    { state: "null", session: "null", stateKept: false, sessionKept: true },
    {
      state: '{"nodes":[null,7,{"name":"<b>ok</b>"}],"plan":null,"settings":null,"__proto__":{"polluted":true}}',
      session: JSON.stringify({ account: "a", subscription_url: "" }),
      stateKept: true,
      sessionKept: true,
    },
  ];
  for (const item of cases) {
    const page = await openPage(suite.browser, suite.service, { storage: { [stateKey]: item.state, [sessionKey]: item.session } });
    await settled(page);
    const result = await page.evaluate(
      ([stateKeyName, sessionKeyName]) => ({
        stateStored: localStorage.getItem(stateKeyName) !== null,
        sessionStored: localStorage.getItem(sessionKeyName) !== null,
        loggedIn: document.body.classList.contains("loggedIn"),
        nodes: state.nodes.map((node) => node.name),
        rows: document.querySelectorAll("#quickNodes .nodeItem").length,
        config: buildRedaConfig().split("\n").slice(0, 2),
        plan: document.getElementById("planName").textContent,
        prototypeIntact: Object.getPrototypeOf(state) === Object.prototype && state.polluted === undefined,
      }),
      [stateKey, sessionKey],
    );
    assert.equal(result.stateStored, item.stateKept, `state ${item.state}`);
    assert.equal(result.sessionStored, item.sessionKept, `session ${item.session}`);
    assert.equal(result.loggedIn, false);
    assert.deepEqual(result.config, ["mixed-port: 7890", "external-controller: 127.0.0.1:9090"]);
    assert.equal(result.plan, "基础套餐");
    assert.ok(result.prototypeIntact);
    if (item.stateKept) {
      assert.deepEqual(result.nodes, ["<b>ok</b>"]);
      assert.equal(result.rows, 1);
    }
    assert.deepEqual(page.errors, [], `page errors for ${item.state}`);
    await page.context().close();
  }
});

test("the saved record carries every field but the log, in order, and the log keeps 80 entries", async () => {
  const page = await openPage(suite.browser, suite.service);
  await settled(page);
  const result = await page.evaluate(
    async ([key]) => {
      for (let i = 1; i <= 81; i += 1) log(`entry ${i}`);
      const before = localStorage.getItem(key);
      // The burst's one save, waited for a bounded number of frames.
      for (let frames = 0; frames < 600 && localStorage.getItem(key) === null; frames += 1) {
        await new Promise(requestAnimationFrame);
      }
      return {
        count: state.logs.length,
        first: state.logs[0],
        last: state.logs[state.logs.length - 1],
        before,
        keys: Object.keys(JSON.parse(localStorage.getItem(key))),
      };
    },
    [stateKey],
  );
  assert.equal(result.count, 80);
  assert.match(result.first, /^\[\d\d:\d\d:\d\d\] entry 81$/);
  assert.match(result.last, /^\[\d\d:\d\d:\d\d\] entry 2$/);
  assert.equal(result.before, null, "the save waits for the burst to end");
  assert.deepEqual(result.keys, [
    "profileTitle",
    "subscriptionUrl",
    "customer",
    "customerDetail",
    "coreLabel",
    "connected",
    "mode",
    "activeNode",
    "nodes",
    "plan",
    "settings",
  ]);
  await page.context().close();
});

// On the page's own clock, stopped and moved by hand, so a loaded machine cannot move a request past the burst.
test("scheduleSaveState gives one write per burst, 120 ms after the last request", async () => {
  const page = await openPage(suite.browser, suite.service);
  await settled(page);
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 1000);
  await page.evaluate(() => {
    window.__writeTimes = [];
    const original = Storage.prototype.setItem;
    Storage.prototype.setItem = function (key, value) {
      window.__writeTimes.push(performance.now());
      return original.call(this, key, value);
    };
    window.__burstStart = performance.now();
    scheduleSaveState();
  });
  const writes = () => page.evaluate(() => window.__writeTimes.map((time) => time - window.__burstStart));
  await page.clock.runFor(80);
  await page.evaluate(() => scheduleSaveState());
  await page.clock.runFor(119);
  assert.deepEqual(await writes(), [], "nothing is written before 120 ms have passed since the last request");
  await page.clock.runFor(1);
  assert.deepEqual(await writes(), [200]);
  await page.clock.runFor(1000);
  assert.deepEqual(await writes(), [200], "one write for the burst");
  await page.context().close();
});

test("without a host, commands give null and log nothing; a rejection logs once", async () => {
  const page = await openPage(suite.browser, suite.service);
  await settled(page);
  assert.equal(await page.evaluate(() => invokeDesktop("start_core", { config: "x" })), null);
  assert.deepEqual(await logs(page), []);
  await page.context().close();

  const hosted = await openPage(suite.browser, suite.service, {
    bridge: function (command) {
      if (command === "restart_core") throw "command restart_core not found";
      if (command === "boom") throw new Error("broken pipe");
      return window.__standardAnswer(command, {});
    },
  });
  await settled(hosted);
  const results = await hosted.evaluate(async () => {
    state.logs = [];
    return [await invokeDesktop("restart_core"), await invokeDesktop("boom")];
  });
  assert.deepEqual(results, [
    { ok: false, dry_run: true, kind: "rejected", message: "command restart_core not found" },
    { ok: false, dry_run: true, kind: "rejected", message: "broken pipe" },
  ]);
  assert.deepEqual(await logs(hosted), ["桌面命令失败：broken pipe", "桌面命令失败：command restart_core not found"]);
  await hosted.context().close();
});
