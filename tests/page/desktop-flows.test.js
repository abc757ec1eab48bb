"use strict";

// The page inside the desktop host, with a stand-in host bridge: login, session restore, connecting, switching,
// signing out, window buttons and links. The speed test has its own file (node-latency.test.js).

const { test } = require("node:test");
const assert = require("node:assert/strict");
const { useBrowserAndService, openPage, settled, bridgeCalls, logs } = require("./support/harness");

const suite = useBrowserAndService();

const stateKey = "vavaze_raru_state_v2";
const sessionKey = "vavaze_raru_session_v2";

// The standard host, with answers a test may override through window.__override[command].
function overridableHost(command, args) {
  const override = window.__override && window.__override[command];
  if (override !== undefined) {
    if (override && override.reject) throw override.reject;
    return typeof override === "function" ? override(args) : override;
  }
  return window.__standardAnswer(command, args);
}

async function login(page, account, password) {
  await page.fill("#loginAccount", account);
  await page.fill("#loginPassword", password);
  await page.click("#loginBtn");
}

function sessionFor(service) {
  return {
    ok: true,
    kind: "ok",
    id: "10001",
    account: "demo",
    url: "",
    subscription_url: `${service.origin}/s/demo-sub?token=${service.demo.token}`,
    message: "登录成功",
  };
}

test("login through the host fills the dashboard", async () => {
  const page = await openPage(suite.browser, suite.service, { bridge: overridableHost });
  await settled(page);
  await login(page, "  demo  ", " pass word ");
  await page.waitForFunction(() => state.customerDetail !== null);

  const [loginCall] = await bridgeCalls(page, "customer_portal_login");
  assert.deepEqual(loginCall.args, { baseUrl: suite.service.origin, account: "demo", password: " pass word " });
  const fetches = await bridgeCalls(page, "fetch_subscription");
  assert.deepEqual(fetches.map((call) => call.args.url), [sessionFor(suite.service).subscription_url]);

  const view = await page.evaluate(() => ({
    loggedIn: document.body.classList.contains("loggedIn"),
    title: document.getElementById("profileTitle").textContent,
    plan: document.getElementById("planName").textContent,
    badge: document.getElementById("planBadge").textContent,
    total: document.getElementById("trafficTotal").textContent,
    used: document.getElementById("trafficUsed").textContent,
    remain: document.getElementById("trafficRemain").textContent,
    bar: document.getElementById("trafficBar").textContent,
    today: document.getElementById("todayUsed").textContent,
    node: document.getElementById("statusText").textContent,
    rows: document.querySelectorAll("#quickNodes .nodeItem").length,
    active: document.querySelector("#quickNodes .nodeItem.active .nodeItemName").textContent,
    session: JSON.parse(localStorage.getItem("vavaze_raru_session_v2")),
    stored: localStorage.getItem("vavaze_raru_state_v2") + localStorage.getItem("vavaze_raru_session_v2"),
    logs: state.logs.join("\n"),
    input: document.getElementById("subscriptionInput").value,
  }));
  assert.equal(view.loggedIn, true);
  assert.equal(view.title, "demo");
  assert.equal(view.plan, "演示月付套餐");
  assert.equal(view.badge, "演示月付套餐");
  assert.deepEqual([view.total, view.used, view.remain, view.bar, view.today], ["200GB", "37.5GB", "163GB", "19%", "1.25 GB"]);
  assert.equal(view.node, "香港 01 | 高速");
  assert.equal(view.rows, 6);
  assert.equal(view.active, "✓香港 01 | 高速当前");
  assert.equal(view.session.subscription_url, sessionFor(suite.service).subscription_url, "stored as the host gave it");
  assert.equal(view.input, sessionFor(suite.service).subscription_url);
  assert.ok(!view.stored.includes("pass word") && !view.logs.includes("pass word"), "the password is kept nowhere");
  assert.match(view.logs, /登录成功：demo/);
  assert.match(view.logs, /订阅更新成功，节点 6 个/);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("login failures show their text and leave the stored session alone", async () => {
  const cases = [
    { fill: ["", "x"], override: undefined, text: "请输入用户名和密码", calls: 0 },
    { fill: ["demo", ""], override: undefined, text: "请输入用户名和密码", calls: 0 },
    { fill: ["demo", "bad"], override: { ok: false, kind: "refused", id: "", account: "demo", message: "" }, text: "登录失败：用户名或密码错误" },
    {
      fill: ["demo", "bad"],
      override: { ok: false, kind: "http", id: "", account: "demo", url: "", subscription_url: "", message: "登录失败：HTTP 401" },
      text: "登录失败：登录失败：HTTP 401",
    },
    {
      fill: ["demo", "pw"],
      override: { reject: "error sending request for url (https://portal.invalid/api/app/login)" },
      text: "登录失败：error sending request for url (https://portal.invalid/api/app/login)",
      log: "桌面命令失败：error sending request for url (https://portal.invalid/api/app/login)",
    },
    {
      fill: ["demo", "pw"],
      override: { reject: "登录响应解析失败：error decoding response body" },
      text: "登录失败：登录响应解析失败：error decoding response body",
    },
  ];
  for (const item of cases) {
    const page = await openPage(suite.browser, suite.service, {
      bridge: overridableHost,
      init: `window.__override = ${JSON.stringify({ customer_portal_login: item.override })};`,
      storage: { [sessionKey]: '{"account":"earlier","subscription_url":""}' },
    });
    await settled(page);
    await login(page, ...item.fill);
    await page.waitForFunction(() => !document.getElementById("loginBtn").disabled);
    await page.waitForFunction(() => document.getElementById("loginMessage").textContent !== "正在登录...");
    const view = await page.evaluate((key) => ({
      message: document.getElementById("loginMessage").textContent,
      loggedIn: document.body.classList.contains("loggedIn"),
      session: localStorage.getItem(key),
    }), sessionKey);
    assert.equal(view.message, item.text);
    assert.equal(view.loggedIn, false);
    assert.equal(view.session, '{"account":"earlier","subscription_url":""}');
    assert.equal((await bridgeCalls(page, "customer_portal_login")).length, item.calls ?? 1);
    const entries = await logs(page);
    if (item.calls !== 0) assert.ok(entries.includes(`登录接口不可达：${suite.service.origin}/api/customer/login`), entries.join());
    if (item.log) assert.ok(entries.includes(item.log));
    await page.context().close();
  }
});

test("session restore downloads the subscription only without a saved node list", async () => {
  const session = JSON.stringify(sessionFor(suite.service));
  const savedNodes = JSON.stringify({ nodes: [{ name: "Saved", type: "hysteria2", server: "s", port: "1" }], activeNode: "Saved" });
  for (const [stored, downloads, firstNode] of [
    [savedNodes, 0, "Saved"],
    [null, 1, "香港 01 | 高速"],
  ]) {
    const storage = { [sessionKey]: session };
    if (stored) storage[stateKey] = stored;
    const page = await openPage(suite.browser, suite.service, { bridge: overridableHost, storage });
    await settled(page);
    const view = await page.evaluate(() => ({
      loggedIn: document.body.classList.contains("loggedIn"),
      node: document.getElementById("statusText").textContent,
      detail: state.customerDetail && state.customerDetail.id,
      core: document.getElementById("coreState").textContent,
      label: state.coreLabel,
    }));
    assert.equal((await bridgeCalls(page, "fetch_subscription")).length, downloads);
    assert.equal(view.loggedIn, true);
    assert.equal(view.node, firstNode);
    assert.equal(view.detail, "10001");
    assert.equal(view.core, "Core bundled");
    assert.ok((await logs(page)).includes("Mihomo Meta v1.18.0"));
    await page.context().close();
  }
});

test("a failed subscription update keeps the previous node list", async () => {
  const previous = JSON.stringify({ nodes: [{ name: "Old", latency: "9 ms" }] });
  const cases = [
    [{ ok: false, kind: "http", status: 404, profile_title: "Didedu", text: "", message: "" }, "订阅更新失败：HTTP 404"],
    [{ reject: "error sending request for url (x)" }, "订阅更新失败：error sending request for url (x)"],
    [{ ok: true, kind: "ok", status: 200, profile_title: "T", message: "m" }, "订阅更新失败：订阅内容缺失"],
    [{ ok: true, kind: "ok", status: 200, profile_title: "T", text: "hysteria2://pw@h#%E4", message: "m" }, "订阅更新失败：URI malformed"],
  ];
  for (const [reply, expected] of cases) {
    const page = await openPage(suite.browser, suite.service, {
      bridge: overridableHost,
      init: `window.__override = ${JSON.stringify({ fetch_subscription: reply })};`,
      storage: { [stateKey]: previous },
    });
    await settled(page);
    const result = await page.evaluate(async () => {
      state.subscriptionUrl = "https://sub.invalid/s/x?token=t";
      await updateSubscription();
      return { nodes: state.nodes, url: state.subscriptionUrl, logs: state.logs.map((l) => l.slice(11)) };
    });
    assert.deepEqual(result.nodes, [{ name: "Old", latency: "9 ms" }]);
    assert.ok(result.logs.includes(expected), `${result.logs.join(" | ")} lacks ${expected}`);
    await page.context().close();
  }
});

test("connect, switch while connected, and a refusal switching back", async () => {
  const page = await openPage(suite.browser, suite.service, {
    bridge: overridableHost,
    storage: {
      [stateKey]: JSON.stringify({
        nodes: [{ name: "A", server: "a" }, { name: "B", server: "b" }],
        activeNode: "",
      }),
    },
  });
  await settled(page);
  await page.evaluate(() => showApp());

  // Choosing while disconnected sends nothing and is used at the next connect.
  await page.click('#quickNodes .nodeItem[data-node="B"]');
  assert.equal((await bridgeCalls(page, "start_core")).length, 0);

  await page.click("#connectBtn");
  // 已连接 once the host says the core runs (the standard host always does).
  await page.waitForFunction(() => document.getElementById("connectStateText").textContent === "已连接");
  const connected = await page.evaluate(() => ({
    text: document.getElementById("connectStateText").textContent,
    button: document.getElementById("connectBtn").textContent,
    running: document.getElementById("connectBtn").classList.contains("running"),
    online: document.getElementById("statusDot").classList.contains("online"),
    core: document.getElementById("coreState").textContent,
    disabled: document.getElementById("connectBtn").disabled,
  }));
  assert.deepEqual(connected, {
    text: "已连接",
    button: "停止连接",
    running: true,
    online: true,
    core: "Core running",
    disabled: false,
  });
  let starts = await bridgeCalls(page, "start_core");
  assert.equal(starts.length, 1);
  assert.match(starts[0].args.config, /proxies:\n {6}- 'B'\n {6}- 'A'\n/);
  // The start's answer came before the confirmation, which is only asked for after it.
  assert.deepEqual((await logs(page)).slice(0, 2), ["代理已连接", "代理核心已启动"]);

  await page.click('#quickNodes .nodeItem[data-node="A"]');
  await page.click('.segmented button[data-mode="global"]');
  await page.evaluate(() => afterPaintSettled());
  starts = await bridgeCalls(page, "start_core");
  assert.equal(starts.length, 3);
  assert.match(starts[1].args.config, /proxies:\n {6}- 'A'\n {6}- 'B'\n/);
  assert.match(starts[2].args.config, /^mode: global$/m);
  assert.equal(await page.evaluate(() => document.querySelector(".segmented .active").dataset.mode), "global");

  // A refused re-apply switches the display back, and stops the core the host left running.
  await page.evaluate(() => {
    window.__override = { start_core: { ok: true, dry_run: true, kind: "not_found", message: "未找到代理核心" } };
  });
  await page.click('.segmented button[data-mode="rule"]');
  await page.waitForFunction(() => !state.connected);
  assert.equal(await page.textContent("#connectStateText"), "未连接");
  assert.ok((await logs(page)).includes("未找到代理核心"));
  // The reason stays on screen, in the status card, until the next connect.
  assert.equal(await page.textContent("#coreMessage"), "未找到代理核心");
  assert.equal(await page.getAttribute("#coreMessage", "title"), "未找到代理核心");
  assert.equal(await page.evaluate(() => document.getElementById("statusDot").classList.contains("failed")), true);
  await page.evaluate(() => afterPaintSettled());
  assert.equal((await bridgeCalls(page, "stop_core")).length, 1);

  // A refused start: connecting at the click, back when the reply arrives.
  await page.evaluate(() => {
    window.__hold = null;
    window.__override = {
      start_core: () => new Promise((resolve) => {
        window.__hold = () => resolve({ ok: false, dry_run: true, kind: "no_capability", message: "" });
      }),
    };
  });
  await page.click("#connectBtn");
  assert.equal(await page.textContent("#connectStateText"), "连接中…");
  assert.equal(await page.textContent("#coreMessage"), "", "a connect clears the previous reason");
  await page.waitForFunction(() => typeof window.__hold === "function");
  await page.evaluate(() => window.__hold());
  await page.waitForFunction(() => !state.connected);
  assert.ok((await logs(page)).includes("代理启动失败"));
  assert.equal(await page.textContent("#coreMessage"), "代理启动失败");
  await page.evaluate(() => afterPaintSettled());
  assert.equal((await bridgeCalls(page, "stop_core")).length, 1, "nothing to stop after a refused start");

  // Connect and disconnect.
  await page.evaluate(() => {
    window.__override = {};
  });
  await page.click("#connectBtn");
  await page.waitForFunction(() => document.getElementById("connectStateText").textContent === "已连接");
  await page.click("#connectBtn");
  assert.equal(await page.textContent("#connectStateText"), "未连接");
  await page.evaluate(() => afterPaintSettled());
  assert.equal((await bridgeCalls(page, "stop_core")).length, 2);
  await page.waitForFunction(() => state.logs[0].endsWith("代理核心已停止"));
  const entries = await logs(page);
  assert.ok(entries.includes("正在停止代理"));
  assert.ok(entries.includes("正在启动 TUN，请确认 Windows 管理员权限"));
  assert.ok(entries.includes("网络模式：全局") && entries.includes("节点已选择：A"));
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("without a host, connecting shows connected and logs the default texts", async () => {
  const page = await openPage(suite.browser, suite.service, {
    storage: { [stateKey]: JSON.stringify({ nodes: [{ name: "A" }] }) },
  });
  await settled(page);
  await page.evaluate(() => showApp());
  await page.click("#connectBtn");
  await page.waitForFunction(() => state.logs[0] && state.logs[0].endsWith("代理已启动"));
  assert.equal(await page.textContent("#connectStateText"), "已连接");
  await page.click('.segmented button[data-mode="global"]');
  await page.waitForFunction(() => state.logs[0].endsWith("网络模式已生效"));
  assert.equal(await page.evaluate(() => state.mode), "global");
  await page.click("#connectBtn");
  await page.waitForFunction(() => state.logs[0].endsWith("代理已停止"));
  assert.equal(await page.textContent("#connectStateText"), "未连接");
  // Each step's default text, in order (the log shows the newest first).
  assert.deepEqual((await logs(page)).reverse(), [
    "正在启动 TUN，请确认 Windows 管理员权限",
    "代理已启动",
    "网络模式：全局",
    "网络模式已生效",
    "正在停止代理",
    "代理已停止",
  ]);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("signing out while connected stops the core and clears the session", async () => {
  const page = await openPage(suite.browser, suite.service, {
    bridge: overridableHost,
    storage: { [sessionKey]: JSON.stringify(sessionFor(suite.service)) },
  });
  await settled(page);
  await page.click("#connectBtn");
  await page.evaluate(() => afterPaintSettled());
  const before = (await bridgeCalls(page)).length;
  await page.click("#logoutBtn");
  await page.evaluate(() => afterPaintSettled());
  const after = await bridgeCalls(page);
  // The tunnel must not go on routing with nothing left on screen to stop it; the page does not wait for the reply.
  assert.deepEqual(after.slice(before).map((call) => call.command), ["stop_core"]);
  const view = await page.evaluate(() => ({
    loggedIn: document.body.classList.contains("loggedIn"),
    message: document.getElementById("loginMessage").textContent,
    connect: document.getElementById("connectStateText").textContent,
    session: localStorage.getItem("vavaze_raru_session_v2"),
    state: JSON.parse(localStorage.getItem("vavaze_raru_state_v2")),
    title: document.getElementById("profileTitle").textContent,
  }));
  assert.equal(view.loggedIn, false);
  assert.equal(view.message, "已退出登录");
  assert.equal(view.connect, "未连接");
  assert.equal(view.session, null);
  assert.equal(view.title, "未导入");
  assert.deepEqual(
    [view.state.customer, view.state.customerDetail, view.state.nodes, view.state.activeNode, view.state.subscriptionUrl],
    [null, null, [], "", ""],
  );
  assert.equal(view.state.plan.name, "演示月付套餐", "the plan record stays");
  await page.context().close();
});

test("a subscription arriving after signing out is dropped", async () => {
  const page = await openPage(suite.browser, suite.service, {
    bridge: overridableHost,
    init: `window.__override = { fetch_subscription: (args) => new Promise((resolve) => {
      window.__release = () => resolve(window.__standardAnswer("fetch_subscription", args));
    }) };`,
  });
  await settled(page);
  await login(page, "demo", "demo");
  await page.waitForFunction(() => typeof window.__release === "function");
  await page.click("#logoutBtn");
  await page.evaluate(() => window.__release());
  await page.waitForFunction(() => !document.getElementById("loginBtn").disabled);
  const view = await page.evaluate(() => ({
    nodes: state.nodes.length,
    stored: JSON.parse(localStorage.getItem("vavaze_raru_state_v2")),
    rows: document.querySelectorAll("#quickNodes .nodeItem").length,
    loggedIn: document.body.classList.contains("loggedIn"),
    logs: state.logs.join("\n"),
  }));
  assert.equal(view.nodes, 0);
  assert.equal(view.rows, 0);
  assert.deepEqual([view.stored.nodes, view.stored.subscriptionUrl, view.stored.customerDetail], [[], "", null]);
  assert.equal(view.loggedIn, false);
  assert.doesNotMatch(view.logs, /订阅更新/);
  await page.context().close();
});

test("window buttons and outside links go through the host", async () => {
  const page = await openPage(suite.browser, suite.service, { bridge: overridableHost });
  await settled(page);
  for (const id of ["#minimizeBtn", "#maximizeBtn", "#closeBtn", "#registerLink", "#portalLoginLink"]) await page.click(id);
  await page.evaluate(() => showApp());
  await page.click("#rechargeBtn");
  const calls = (await bridgeCalls(page)).filter((call) => call.command !== "core_status" && call.command !== "on");
  assert.deepEqual(calls, [
    { command: "minimize", args: {} },
    { command: "toggleMaximize", args: {} },
    { command: "close", args: {} },
    { command: "openExternal", args: { url: suite.service.origin } },
    { command: "openExternal", args: { url: suite.service.origin } },
    { command: "openExternal", args: { url: `${suite.service.origin}/recharge` } },
  ]);
  assert.equal(page.url(), `${suite.service.origin}/`, "the page itself never navigates");
  assert.equal(await page.getAttribute(".appTitle", "data-drag-region"), "");
  await page.context().close();
});

test("node names with markup or quotes are shown literally and selected exactly", async () => {
  const names = [`<img src=x onerror="window.__ran=1">`, `it's "quoted" & <b>`, "%41 100%"];
  const page = await openPage(suite.browser, suite.service, {
    bridge: overridableHost,
    storage: { [stateKey]: JSON.stringify({ nodes: names.map((name) => ({ name, latency: "<i>1 ms</i>" })) }) },
  });
  await settled(page);
  await page.evaluate(() => showApp());
  for (let index = 0; index < names.length; index += 1) {
    await page.locator("#quickNodes .nodeItem").nth(index).click();
    assert.equal(await page.evaluate(() => state.activeNode), names[index]);
    const view = await page.evaluate(() => ({
      status: document.getElementById("statusText").textContent,
      row: document.querySelector("#quickNodes .nodeItem.active .nodeItemName").textContent,
      latency: document.querySelector("#quickNodes .nodeItem.active .nodeItemLatency").textContent,
    }));
    assert.equal(view.status, names[index]);
    assert.equal(view.row, `✓${names[index]}当前`);
    assert.equal(view.latency, "<i>1 ms</i>");
  }
  assert.equal(await page.evaluate(() => window.__ran), undefined);
  assert.equal(await page.$$eval("#quickNodes img, #quickNodes b, #quickNodes i", (found) => found.length), 0);
  await page.context().close();
});
