"use strict";

// The page hearing the core through the host's core_health events: from the connect click it says 连接中… until an
// event says this connect's core runs, then 已连接 at once; a start that fails, a core that ends and a start with no
// core take the page back to 未连接 with the reason in the status card, and a refused switch stops the core it was to
// replace; the button cancels a connect the host has not confirmed. Events about a run a later order replaced are
// ignored. After the confirmation the host may heal the connection (重新连接中…) or say that the node does not answer.
// Nothing is polled.

const { test } = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const { useBrowserAndService, openPage, settled, bridgeCalls, logs, screenshotDir } = require("./support/harness");

const suite = useBrowserAndService();

const stateKey = "vavaze_raru_state_v2";
const exitedMessage = "内核已退出（退出码 1）：level=fatal msg=\"Start TUN listening error: configure tun interface: operation not permitted\"";
const tunBusyMessage = "内核启动失败：TUN 设备 Meta 已被占用（另一个连接正在使用它）";

// A host whose core does what the test says. Each start_core/stop_core it takes gets the next order number; a start
// puts the core into "starting" and a stop into "idle", each reported as an event. The test moves the core on with
// setCore. window.__host.startReply, when set, is start_core's answer instead (the host takes no order and the core
// stays as it was). hold() keeps a command's answers back until release().
function drivenHost(command, args) {
  const host = window.__host;
  const answer = () => {
    switch (command) {
      case "start_core":
        if (host.startReply === "reject") throw "bridge gone";
        if (host.startReply) return host.startReply;
        host.order += 1;
        host.set({ state: "starting", message: "内核正在启动" });
        return { ok: true, dry_run: false, kind: "ok", order: host.order, message: "TUN 模式正在后台启动" };
      case "stop_core":
        host.order += 1;
        host.set({ state: "idle", message: "内核未运行" });
        return { ok: true, dry_run: false, kind: "ok", order: host.order, message: "代理正在后台停止" };
      case "measure_node_delays":
        return { ok: true, kind: "ok", results: args.names.map((name) => host.delays[name]) };
      default:
        return window.__standardAnswer(command, args);
    }
  };
  return Promise.resolve(host.held[command]).then(answer);
}

// Runs before the page's script: the driven host's record, and every text the status line shows, with its time.
const hostInit = `
  window.__host = { order: 0, startReply: null, held: {}, releases: {}, delays: {} };
  window.__host.set = (fields) => {
    window.__host.core = { pid: fields.state === "running" ? 4242 : null, exit_code: null, kind: null,
                           order: window.__host.order, ...fields };
    window.__host.switchedAt = performance.now();
    window.__hostEmit("core_health", window.__host.core);
  };
  window.__host.core = { state: "idle", pid: null, exit_code: null, message: "内核未运行", kind: null, order: 0 };
  window.__hostCurrent = () => window.__host.core;
  window.__shown = [];
  document.addEventListener("DOMContentLoaded", () => {
    const line = document.getElementById("connectStateText");
    if (!line) return;
    const note = () => {
      const text = line.textContent;
      if (window.__shown.length === 0 || window.__shown[window.__shown.length - 1].text !== text)
        window.__shown.push({ text, at: performance.now() });
    };
    note();
    new MutationObserver(note).observe(line, { childList: true, characterData: true, subtree: true });
  });
`;

async function drivenPage(extra = {}) {
  const page = await openPage(suite.browser, suite.service, {
    bridge: drivenHost,
    storage: {
      [stateKey]: JSON.stringify({
        nodes: [{ name: "香港 01", server: "a" }, { name: "日本 02", server: "b" }],
        ...extra.saved,
      }),
    },
    init: hostInit + (extra.init || ""),
  });
  await settled(page);
  await page.evaluate(() => showApp());
  return page;
}

// The core's state changes on the host, which reports it (fields beyond state and message go into the record).
function setCore(page, state, message, fields = {}) {
  return page.evaluate(([s, m, f]) => window.__host.set({ state: s, message: m, ...f }), [state, message, fields]);
}

// Reports a record as the host does, order and all.
function emit(page, record) {
  return page.evaluate((r) => window.__hostEmit("core_health", r), record);
}

function hold(page, command) {
  return page.evaluate((c) => {
    window.__host.held[c] = new Promise((resolve) => {
      window.__host.releases[c] = resolve;
    });
  }, command);
}

function release(page, command) {
  return page.evaluate((c) => {
    const go = window.__host.releases[c];
    delete window.__host.held[c];
    delete window.__host.releases[c];
    go();
  }, command);
}

function statusText(page) {
  return page.textContent("#connectStateText");
}

function showing(page, text) {
  return page.waitForFunction((t) => document.getElementById("connectStateText").textContent === t, text);
}

// What the status card and title bar tell the user.
function view(page) {
  return page.evaluate(() => {
    const dot = document.getElementById("statusDot").classList;
    return {
      text: document.getElementById("connectStateText").textContent,
      message: document.getElementById("coreMessage").textContent,
      dot: ["online", "connecting", "failed"].filter((name) => dot.contains(name)).join(" "),
      button: document.getElementById("connectBtn").textContent,
      core: document.getElementById("coreState").textContent,
      asked: Boolean(state.connected),
      saved: JSON.parse(localStorage.getItem("vavaze_raru_state_v2") || "{}").connected,
    };
  });
}

// The status texts shown since the page opened, each once per change.
function shownTexts(page) {
  return page.evaluate(() => window.__shown.map((entry) => entry.text));
}

const connecting = { text: "连接中…", message: "", dot: "connecting", button: "取消连接", core: "Core starting", asked: true };
const connected = { text: "已连接", message: "", dot: "online", button: "停止连接", core: "Core running", asked: true };
const ended = { text: "未连接", dot: "failed", button: "启动连接", core: "Core bundled", asked: false };

test("连接中 from the click until a running event, 已连接 at once; a core that exits later ends it with its message", async () => {
  const page = await drivenPage();
  const cardHeight = () => page.evaluate(() => document.querySelector(".statusCard").getBoundingClientRect().height);
  const heightBefore = await cardHeight();

  await page.click("#connectBtn");
  const atClick = await view(page);
  assert.deepEqual(atClick, { ...connecting, saved: atClick.saved });
  // The host reports its core starting: the page keeps saying 连接中….
  await page.waitForFunction(() => window.__host.core.state === "starting");
  await page.evaluate(() => afterPaintSettled());
  assert.deepEqual(await view(page), { ...connecting, saved: true });
  await page.screenshot({ path: path.join(screenshotDir(), "core-connecting.png"), animations: "disabled" });

  await setCore(page, "running", "内核运行中");
  await showing(page, "已连接");
  const delay = await page.evaluate(() => window.__shown.find((entry) => entry.text === "已连接").at - window.__host.switchedAt);
  assert.ok(delay <= 100, `已连接 came ${Math.round(delay)} ms after the host's event`);
  assert.deepEqual(await view(page), { ...connected, saved: true });
  assert.deepEqual(await shownTexts(page), ["未连接", "连接中…", "已连接"]);
  await page.screenshot({ path: path.join(screenshotDir(), "core-connected.png") });

  await setCore(page, "exited", exitedMessage, { kind: "exited", exit_code: 1 });
  await page.waitForFunction(() => !state.connected);
  await page.evaluate(() => afterPaintSettled());
  const row = await page.evaluate(() => {
    const line = document.getElementById("coreMessage").parentElement;
    return {
      tooltip: document.getElementById("coreMessage").title,
      node: document.getElementById("statusText").textContent,
      clipped: line.scrollWidth > line.clientWidth,
      ellipsis: getComputedStyle(line).textOverflow,
    };
  });
  assert.deepEqual(await view(page), { ...ended, message: exitedMessage, saved: false });
  assert.deepEqual(row, { tooltip: exitedMessage, node: "香港 01", clipped: true, ellipsis: "ellipsis" });
  assert.ok((await logs(page)).includes(exitedMessage));
  assert.equal(await cardHeight(), heightBefore, "the card does not grow");
  await page.screenshot({ path: path.join(screenshotDir(), "core-exited.png") });

  // A new connect clears the reason. Until its start has reached the host, the host may still describe the run that
  // exited: that record must not end the new connect.
  await hold(page, "start_core");
  await page.click("#connectBtn");
  const again = await view(page);
  assert.deepEqual(again, { ...connecting, saved: again.saved });
  await page.waitForFunction(() => window.__bridgeCalls.filter((call) => call.command === "start_core").length === 2);
  await page.evaluate(() => window.__hostEmit("core_health", window.__host.core));
  assert.equal(await statusText(page), "连接中…");
  await release(page, "start_core");
  await page.waitForFunction(() => window.__host.core.state === "starting");
  await setCore(page, "running", "内核运行中");
  await showing(page, "已连接");
  // Nothing was ever polled.
  assert.deepEqual(await bridgeCalls(page, "core_health"), []);
  assert.deepEqual((await bridgeCalls(page, "on")).map((call) => call.args), [{ event: "core_health" }]);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("records about a run a later order replaced are ignored; a record may come before its start's answer", async () => {
  const page = await drivenPage();
  // The start's "running" arrives before its answer: taken.
  await hold(page, "start_core");
  await page.click("#connectBtn");
  await page.waitForFunction(() => window.__bridgeCalls.some((call) => call.command === "start_core"));
  await page.evaluate(() => {
    window.__host.order += 1;
    window.__host.set({ state: "running", message: "内核运行中" });
  });
  await showing(page, "已连接");
  await page.evaluate(() => {
    window.__host.order -= 1;
  });
  await release(page, "start_core");
  await page.waitForFunction(() => window.__host.order === 1 && state.logs[0].endsWith("TUN 模式正在后台启动"));

  // A switch's start is answered with order 2; a failure stamped 1 describes the run it replaced.
  await page.evaluate(() => selectNode("日本 02"));
  await emit(page, { state: "failed", message: tunBusyMessage, kind: "tun_held", order: 1, pid: null, exit_code: null });
  await emit(page, { state: "running", message: "内核运行中", kind: null, order: 2, pid: 4242, exit_code: null });
  await page.evaluate(() => afterPaintSettled());
  assert.deepEqual(await view(page), { ...connected, saved: true });
  // The same failure stamped with the latest order ends the connection.
  await emit(page, { state: "failed", message: tunBusyMessage, kind: "tun_held", order: 2, pid: null, exit_code: null });
  await page.waitForFunction(() => !state.connected);
  assert.equal(await page.textContent("#coreMessage"), tunBusyMessage);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("the button cancels a connect the host has not confirmed, and a late record for it is dropped", async () => {
  const page = await drivenPage();
  await page.click("#connectBtn");
  await page.waitForFunction(() => window.__host.core.state === "starting");
  assert.equal(await page.textContent("#connectBtn"), "取消连接");
  await page.click("#connectBtn");
  await page.waitForFunction(() => state.logs[0].endsWith("代理正在后台停止"));
  assert.equal((await bridgeCalls(page, "stop_core")).length, 1);
  // The start's core reports running after all, stamped with the start's order.
  await emit(page, { state: "running", message: "内核运行中", kind: null, order: 1, pid: 4242, exit_code: null });
  await page.evaluate(() => afterPaintSettled());
  assert.deepEqual(await view(page), { ...ended, message: "", dot: "", saved: false });
  assert.deepEqual(await shownTexts(page), ["未连接", "连接中…", "未连接"]);
  assert.ok((await logs(page)).includes("正在停止代理"));
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("a start that fails shows 未连接 with the reason and never 已连接", async () => {
  const noCore = "未找到 mihomo/clash 内核，已保存配置：/home/u/.config/com.didedu.reda/reda.yaml";
  const cases = [
    ["the host cannot confirm the core", null, ["failed", tunBusyMessage, { kind: "tun_held" }], tunBusyMessage],
    ["the core exits while starting", null, ["exited", exitedMessage, { kind: "exited" }], exitedMessage],
    ["the host refuses the start", { ok: false, dry_run: true, kind: "no_capability", message: "没有权限运行内核" }, null, "没有权限运行内核"],
    ["a refusal without a reason", { ok: false, dry_run: true, kind: "file", message: "" }, null, "代理启动失败"],
    ["no core to start", { ok: true, dry_run: true, kind: "not_found", message: noCore }, null, noCore],
    ["a bridge that rejects the call", "reject", null, "bridge gone"],
  ];
  for (const [label, startReply, core, reason] of cases) {
    const page = await drivenPage({ init: `window.__host.startReply = ${JSON.stringify(startReply)};` });
    await page.click("#connectBtn");
    if (core) {
      await page.waitForFunction(() => window.__host.core.state === "starting");
      assert.equal(await statusText(page), "连接中…", label);
      await setCore(page, ...core);
    }
    await page.waitForFunction(() => !state.connected);
    const result = await view(page);
    assert.deepEqual(result, { ...ended, message: reason, saved: result.saved }, label);
    await page.waitForFunction(() => JSON.parse(localStorage.getItem("vavaze_raru_state_v2")).connected === false);
    assert.deepEqual(await shownTexts(page), ["未连接", "连接中…", "未连接"], label);
    assert.ok((await logs(page)).includes(reason), label);
    assert.deepEqual(page.errors, [], label);
    await page.context().close();
  }
});

test("switches while connecting send the latest choice; once confirmed, switches keep 已连接 while the core restarts", async () => {
  const page = await drivenPage();
  await page.click("#connectBtn");
  await page.click('#quickNodes .nodeItem[data-node="' + encodeURIComponent("日本 02") + '"]');
  await page.click('.segmented button[data-mode="global"]');
  await page.evaluate(() => afterPaintSettled());
  const starts = await bridgeCalls(page, "start_core");
  assert.equal(starts.length, 3);
  assert.match(starts[2].args.config, /^mode: global$/m);
  assert.match(starts[2].args.config, /proxies:\n {6}- '日本 02'/);
  await page.waitForFunction(() => window.__host.order === 3);
  assert.equal(await statusText(page), "连接中…");

  await setCore(page, "running", "内核运行中");
  await showing(page, "已连接");

  // The host restarts the core for the new choice and says "starting" meanwhile: the connection stands.
  await page.click('#quickNodes .nodeItem[data-node="' + encodeURIComponent("香港 01") + '"]');
  await page.evaluate(() => setMode("rule"));
  assert.equal(await page.evaluate(() => window.__host.core.state), "starting");
  assert.deepEqual(await view(page), { ...connected, saved: true });

  // Only a core that fails takes it back.
  await setCore(page, "failed", tunBusyMessage, { kind: "tun_held" });
  await page.waitForFunction(() => !state.connected);
  assert.equal(await page.textContent("#coreMessage"), tunBusyMessage);
  assert.deepEqual(await shownTexts(page), ["未连接", "连接中…", "已连接", "未连接"]);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("a switch the host refuses while connecting stops the core it is starting and shows why", async () => {
  const page = await drivenPage();
  await page.click("#connectBtn");
  await page.waitForFunction(() => window.__host.core.state === "starting");
  await page.evaluate(() => {
    window.__host.startReply = { ok: false, dry_run: true, kind: "file", message: "配置文件写入失败：磁盘已满" };
  });
  await page.click('#quickNodes .nodeItem[data-node="' + encodeURIComponent("日本 02") + '"]');
  await page.waitForFunction(() => !state.connected);
  await page.evaluate(() => afterPaintSettled());
  assert.equal(await page.textContent("#coreMessage"), "配置文件写入失败：磁盘已满");
  assert.deepEqual(
    (await bridgeCalls(page)).map((call) => call.command).filter((command) => command.endsWith("_core")),
    ["start_core", "start_core", "stop_core"],
  );
  await page.waitForFunction(() => window.__host.core.state === "idle");
  assert.deepEqual(await shownTexts(page), ["未连接", "连接中…", "未连接"]);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("the host heals a confirmed connection: 重新连接中… while its core starts again, 已连接 when it runs", async () => {
  const page = await drivenPage();
  await page.click("#connectBtn");
  await setCore(page, "running", "内核运行中");
  await showing(page, "已连接");
  await setCore(page, "starting", "TUN 设备已丢失，正在重新连接", { reconnecting: true });
  await showing(page, "重新连接中…");
  const healing = await view(page);
  assert.deepEqual(healing, { ...connecting, text: "重新连接中…", saved: true });
  await setCore(page, "running", "内核运行中");
  await showing(page, "已连接");
  assert.deepEqual(await view(page), { ...connected, saved: true });

  // While healing, the button stops.
  await setCore(page, "starting", "内核已退出，正在重新连接", { reconnecting: true });
  await showing(page, "重新连接中…");
  await page.click("#connectBtn");
  await page.waitForFunction(() => window.__host.core.state === "idle");
  assert.equal(await statusText(page), "未连接");
  assert.deepEqual(await shownTexts(page), ["未连接", "连接中…", "已连接", "重新连接中…", "已连接", "重新连接中…", "未连接"]);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("a node that does not answer: the host's message and one button that switches to the fastest node", async () => {
  const page = await drivenPage({
    init: `window.__host.delays = {
      "香港 01": { name: "香港 01", delay_ms: null, message: "香港 01：超时", outcome: "timeout" },
      "日本 02": { name: "日本 02", delay_ms: 48, message: "日本 02：48 ms", outcome: "ok" },
    };`,
  });
  await page.click("#connectBtn");
  await setCore(page, "running", "内核运行中");
  await showing(page, "已连接");
  const cardHeight = () => page.evaluate(() => document.querySelector(".statusCard").getBoundingClientRect().height);
  const heightBefore = await cardHeight();
  const notice = "当前节点无响应：香港 01";
  await setCore(page, "running", notice, { node_ok: false, node: "香港 01" });
  await page.waitForSelector("#fastestNodeBtn", { state: "visible" });
  const shown = await page.evaluate(() => ({
    message: document.getElementById("coreMessage").textContent,
    button: document.getElementById("fastestNodeBtn").textContent,
    buttons: [...document.querySelectorAll(".statusCard button:not([hidden])")].map((b) => b.textContent),
  }));
  assert.deepEqual(shown, { message: notice, button: "切换到最快节点", buttons: ["切换到最快节点", "停止连接", "智能分流", "全局代理"] });
  assert.equal(await statusText(page), "已连接");
  assert.equal(await cardHeight(), heightBefore, "the card does not grow");
  await page.screenshot({ path: path.join(screenshotDir(), "core-node-notice.png"), animations: "disabled" });

  await page.click("#fastestNodeBtn");
  await page.waitForFunction(() => window.__host.order === 2);
  const [measure] = await bridgeCalls(page, "measure_node_delays");
  assert.deepEqual(measure.args.names, ["香港 01", "日本 02"]);
  const [, start] = await bridgeCalls(page, "start_core");
  assert.match(start.args.config, /proxies:\n {6}- '日本 02'/);
  assert.equal(await page.evaluate(() => state.activeNode), "日本 02");
  // The notice goes with the host's next record that does not say the node fails.
  await setCore(page, "running", "内核运行中", { node_ok: true, node: "日本 02" });
  await page.waitForSelector("#fastestNodeBtn", { state: "hidden" });
  assert.deepEqual(await view(page), { ...connected, saved: true });
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("a page that starts while the host's core runs shows it as its connection, whatever the page had saved", async () => {
  const record = (fields) => ({ pid: null, exit_code: null, kind: null, order: 3, ...fields });
  const running = record({ state: "running", message: "内核运行中", pid: 4242 });
  const silentNode = "当前节点无响应：香港 01";
  const idle = { ...ended, message: "", dot: "", core: "Core bundled" };
  // [what the host says, its current record, the connected flag the page had saved, what the card shows]
  const cases = [
    ["the core runs", running, false, connected],
    [
      "the core runs, its node does not answer",
      record({ state: "running", message: silentNode, node_ok: false, node: "香港 01", pid: 4242 }),
      false,
      { ...connected, message: silentNode },
    ],
    [
      "the host heals its core",
      record({ state: "starting", message: "TUN 设备已丢失，正在重新连接", reconnecting: true }),
      false,
      { ...connecting, text: "重新连接中…" },
    ],
    ["the host starts a core", record({ state: "starting", message: "内核正在启动" }), false, connecting],
    ["the core is idle", record({ state: "idle", message: "内核未运行" }), true, idle],
    ["the core has failed", record({ state: "failed", message: tunBusyMessage, kind: "tun_held" }), true, idle],
  ];
  for (const [label, current, savedConnected, expected] of cases) {
    const page = await drivenPage({
      saved: { connected: savedConnected },
      init: `window.__host.order = 3; window.__host.core = ${JSON.stringify(current)};`,
    });
    await page.evaluate(() => afterPaintSettled());
    const shown = await view(page);
    // A stale saved flag stays as it was until the page next saves; only a connection taken over is saved.
    assert.deepEqual(shown, { ...expected, saved: expected.asked || shown.saved }, label);
    assert.deepEqual(await bridgeCalls(page, "start_core"), [], label);
    assert.deepEqual(page.errors, [], label);
    await page.context().close();
  }

  // A run taken over that its starter stops (a second program driving the host) leaves the page 未连接.
  {
    const page = await drivenPage({ init: `window.__host.order = 3; window.__host.core = ${JSON.stringify(running)};` });
    await showing(page, "已连接");
    await emit(page, record({ state: "idle", message: "内核未运行", order: 4 }));
    await page.evaluate(() => afterPaintSettled());
    await page.screenshot({ path: path.join(screenshotDir(), "core-taken-over-stopped.png") });
    assert.deepEqual(await view(page), { ...idle, saved: false });
    assert.deepEqual(await bridgeCalls(page, "stop_core"), []);
    await page.context().close();
  }

  // The button stops the core taken over; a record the host made before the stop does not bring the connection back.
  const page = await drivenPage({ init: `window.__host.order = 3; window.__host.core = ${JSON.stringify(running)};` });
  await showing(page, "已连接");
  assert.ok((await logs(page)).includes("代理已连接"));
  await page.click("#connectBtn");
  await page.waitForFunction(() => window.__host.core.state === "idle");
  await emit(page, running);
  await page.evaluate(() => afterPaintSettled());
  assert.deepEqual(await view(page), { ...idle, saved: false });
  assert.deepEqual((await bridgeCalls(page)).map((call) => call.command).filter((c) => c.endsWith("_core")), ["stop_core"]);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("without a host nothing is asked and connecting is connected at once, as before", async () => {
  const page = await openPage(suite.browser, suite.service, {
    storage: { [stateKey]: JSON.stringify({ nodes: [{ name: "A" }] }) },
  });
  await settled(page);
  await page.evaluate(() => showApp());
  await page.click("#connectBtn");
  assert.equal(await statusText(page), "已连接");
  await page.waitForFunction(() => state.logs[0] && state.logs[0].endsWith("代理已启动"));
  const result = await page.evaluate(() => ({
    connected: state.connected,
    message: document.getElementById("coreMessage").textContent,
    dot: document.getElementById("statusDot").className,
    button: document.getElementById("connectBtn").textContent,
  }));
  assert.deepEqual(result, { connected: true, message: "", dot: "statusDot online", button: "停止连接" });
  await page.context().close();
});
