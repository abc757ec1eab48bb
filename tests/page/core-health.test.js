"use strict";

// The page watching the core through the host: from the connect click it says 连接中… until the host confirms that
// the core routes (core_health "running", asked every 100 ms, one question at a time), then 已连接 with questions
// every 2 s; a start that fails, a core that ends and a start with no core take the page back to 未连接 with the
// reason in the status card, and a refused switch stops the core it was to replace; the button cancels a connect the
// host has not confirmed.

const { test } = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const { useBrowserAndService, openPage, settled, bridgeCalls, logs, screenshotDir } = require("./support/harness");

const suite = useBrowserAndService();

const stateKey = "vavaze_raru_state_v2";
const exitedMessage = "内核已退出（退出码 1）：level=fatal msg=\"Start TUN listening error: configure tun interface: operation not permitted\"";
const tunBusyMessage = "内核启动失败：TUN 设备 Meta 已被占用（另一个连接正在使用它）";

// A host whose core does what the test says. start_core puts it into "starting" when it answers, as the host does,
// and stop_core into "idle"; the test moves it on with setCore. window.__host.startReply, when set, is start_core's
// answer instead (and the core stays as it was). hold() keeps a command's answers back until release(); every
// core_health question is recorded with the time it was asked and how many were open at once.
function drivenHost(command, args) {
  const host = window.__host;
  const answer = () => {
    switch (command) {
      case "start_core":
        if (host.startReply) return host.startReply;
        host.core = { state: "starting", message: "内核正在启动" };
        return { ok: true, dry_run: false, message: "TUN 模式正在后台启动" };
      case "stop_core":
        host.core = { state: "idle", message: "内核未运行" };
        return { ok: true, dry_run: false, message: "代理正在后台停止" };
      case "core_health":
        host.answered.push(host.core.state);
        return { pid: host.core.state === "running" ? 4242 : null, exit_code: null, ...host.core };
      default:
        return window.__standardAnswer(command, args);
    }
  };
  if (command === "core_health") {
    host.asked.push(performance.now());
    host.open += 1;
    host.maxOpen = Math.max(host.maxOpen, host.open);
  }
  return Promise.resolve(host.held[command])
    .then(answer)
    .finally(() => {
      if (command === "core_health") host.open -= 1;
    });
}

// Runs before the page's script: the driven host's record, and every text the status line shows, with its time.
const hostInit = `
  window.__host = { core: { state: "idle", message: "内核未运行" }, startReply: null, held: {}, releases: {},
                    asked: [], answered: [], open: 0, maxOpen: 0 };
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
      [stateKey]: JSON.stringify({ nodes: [{ name: "香港 01", server: "a" }, { name: "日本 02", server: "b" }] }),
    },
    init: hostInit + (extra.init || ""),
  });
  await settled(page);
  await page.evaluate(() => showApp());
  return page;
}

function setCore(page, state, message) {
  return page.evaluate(([s, m]) => {
    window.__host.core = { state: s, message: m };
    window.__host.switchedAt = performance.now();
  }, [state, message]);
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

// Waits until the page has asked core_health `count` times in all and had the answers.
async function questionsAnswered(page, count) {
  await page.waitForFunction((n) => window.__host.answered.length >= n, count, { timeout: 15000 });
}

function statusText(page) {
  return page.textContent("#connectStateText");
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

test("连接中 from the click until the host confirms, 已连接 right after; a core that exits later ends it with its message", async () => {
  const page = await drivenPage();
  const cardHeight = () => page.evaluate(() => document.querySelector(".statusCard").getBoundingClientRect().height);
  const heightBefore = await cardHeight();
  assert.equal(await page.evaluate(() => healthTimer), null, "nothing is asked while disconnected");

  // The first question stays open for a while: no second one goes out meanwhile.
  await hold(page, "core_health");
  await page.click("#connectBtn");
  const atClick = await view(page);
  assert.deepEqual(atClick, { ...connecting, saved: atClick.saved });
  await page.waitForFunction(() => window.__host.asked.length === 1);
  await page.waitForTimeout(400);
  assert.equal(await page.evaluate(() => window.__host.asked.length), 1, "a question while one is open");
  await release(page, "core_health");

  // The host keeps saying "starting": the page keeps asking and keeps saying 连接中….
  await questionsAnswered(page, 4);
  assert.deepEqual(await view(page), { ...connecting, saved: true });
  await page.screenshot({ path: path.join(screenshotDir(), "core-connecting.png"), animations: "disabled" });

  // The host confirms: 已连接 follows with the next question, well within 300 ms.
  await setCore(page, "running", "内核运行中");
  await page.waitForFunction(() => document.getElementById("connectStateText").textContent === "已连接");
  const timing = await page.evaluate(() => {
    const shownAt = window.__shown.find((entry) => entry.text === "已连接").at;
    const askedAfter = window.__host.asked.filter((at) => at >= window.__host.switchedAt);
    return { delay: shownAt - window.__host.switchedAt, askedAfter: askedAfter.length, confirmedAt: askedAfter[0] };
  });
  assert.ok(timing.delay <= 300, `已连接 came ${Math.round(timing.delay)} ms after the host confirmed`);
  assert.equal(timing.askedAfter, 1, "the first answer after the confirmation was read");
  assert.deepEqual(await view(page), { ...connected, saved: true });
  assert.deepEqual(await shownTexts(page), ["未连接", "连接中…", "已连接"]);
  await page.screenshot({ path: path.join(screenshotDir(), "core-connected.png") });

  // Connected, the host is asked every 2 s again.
  const asked = await page.evaluate(() => window.__host.asked.length);
  await page.waitForFunction((n) => window.__host.asked.length > n, asked, { timeout: 10000 });
  const gap = await page.evaluate((t) => window.__host.asked[window.__host.asked.length - 1] - t, timing.confirmedAt);
  assert.ok(gap >= 1500, `asked again ${Math.round(gap)} ms after confirming`);

  await setCore(page, "exited", exitedMessage);
  await page.waitForFunction(() => !state.connected, null, { timeout: 15000 });
  await page.evaluate(() => afterPaintSettled());
  const ended = await page.evaluate(() => {
    const row = document.getElementById("coreMessage").parentElement;
    return {
      tooltip: document.getElementById("coreMessage").title,
      node: document.getElementById("statusText").textContent,
      clipped: row.scrollWidth > row.clientWidth,
      ellipsis: getComputedStyle(row).textOverflow,
      maxOpen: window.__host.maxOpen,
      timer: healthTimer,
    };
  });
  assert.deepEqual(await view(page), {
    text: "未连接",
    message: exitedMessage,
    dot: "failed",
    button: "启动连接",
    core: "Core bundled",
    asked: false,
    saved: false,
  });
  assert.deepEqual(ended, {
    tooltip: exitedMessage,
    node: "香港 01",
    clipped: true,
    ellipsis: "ellipsis",
    maxOpen: 1,
    timer: null,
  });
  assert.ok((await logs(page)).includes(exitedMessage));
  assert.equal(await cardHeight(), heightBefore, "the card does not grow");
  await page.screenshot({ path: path.join(screenshotDir(), "core-exited.png") });

  // A new connect clears the reason. Until its start has answered, the host still describes the run that exited:
  // that answer must not end the new connect.
  await hold(page, "start_core");
  await page.click("#connectBtn");
  const reconnecting = await view(page);
  assert.deepEqual(reconnecting, { ...connecting, saved: reconnecting.saved });
  await page.waitForTimeout(400);
  assert.equal(await statusText(page), "连接中…");
  await release(page, "start_core");
  const answered = await page.evaluate(() => window.__host.answered.length);
  await questionsAnswered(page, answered + 2);
  assert.deepEqual(await view(page), { ...connecting, saved: true });
  await setCore(page, "running", "内核运行中");
  await page.waitForFunction(() => document.getElementById("connectStateText").textContent === "已连接");
  assert.equal((await bridgeCalls(page, "start_core")).length, 2);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("the button cancels a connect the host has not confirmed, and a late answer for it is dropped", async () => {
  const page = await drivenPage();
  await page.click("#connectBtn");
  await questionsAnswered(page, 1);
  // A question is open when the user cancels; its answer says running.
  await hold(page, "core_health");
  await page.waitForFunction(() => window.__host.open === 1);
  assert.equal(await page.textContent("#connectBtn"), "取消连接");
  await page.click("#connectBtn");
  await page.evaluate(() => afterPaintSettled());
  assert.equal((await bridgeCalls(page, "stop_core")).length, 1);
  await setCore(page, "running", "内核运行中");
  await release(page, "core_health");
  await page.waitForFunction(() => window.__host.open === 0);
  await page.waitForFunction(() => state.logs[0].endsWith("代理正在后台停止"));
  assert.deepEqual(await view(page), {
    text: "未连接",
    message: "",
    dot: "",
    button: "启动连接",
    core: "Core bundled",
    asked: false,
    saved: false,
  });
  assert.deepEqual(await shownTexts(page), ["未连接", "连接中…", "未连接"]);
  assert.equal(await page.evaluate(() => healthTimer), null);
  assert.ok((await logs(page)).includes("正在停止代理"));
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("a start that fails shows 未连接 with the reason and never 已连接", async () => {
  const noCore = "未找到 mihomo/clash 内核，已保存配置：/home/u/.config/com.didedu.reda/reda.yaml";
  const cases = [
    ["the host cannot confirm the core", null, ["failed", tunBusyMessage], tunBusyMessage],
    ["the core exits while starting", null, ["exited", exitedMessage], exitedMessage],
    ["the host refuses the start", { ok: false, dry_run: true, message: "没有权限运行内核" }, null, "没有权限运行内核"],
    ["a refusal without a reason", { ok: false, dry_run: true, message: "" }, null, "代理启动失败"],
    ["no core to start", { ok: true, dry_run: true, message: noCore }, null, noCore],
  ];
  for (const [label, startReply, core, reason] of cases) {
    const page = await drivenPage({ init: `window.__host.startReply = ${JSON.stringify(startReply)};` });
    await page.click("#connectBtn");
    if (core) {
      await questionsAnswered(page, 2);
      assert.equal(await statusText(page), "连接中…", label);
      await setCore(page, ...core);
    }
    await page.waitForFunction(() => !state.connected, null, { timeout: 15000 });
    const result = await view(page);
    const ended = { text: "未连接", message: reason, dot: "failed", button: "启动连接", core: "Core bundled", asked: false };
    assert.deepEqual(result, { ...ended, saved: result.saved }, label);
    await page.waitForFunction(() => JSON.parse(localStorage.getItem("vavaze_raru_state_v2")).connected === false);
    assert.deepEqual(await shownTexts(page), ["未连接", "连接中…", "未连接"], label);
    assert.ok((await logs(page)).includes(reason), label);
    if (!core) assert.equal((await bridgeCalls(page, "core_health")).length, 0, `${label}: asked after a failed start`);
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
  await questionsAnswered(page, 2);
  assert.equal(await statusText(page), "连接中…");

  await setCore(page, "running", "内核运行中");
  await page.waitForFunction(() => document.getElementById("connectStateText").textContent === "已连接");

  // The host restarts the core for the new choice and says "starting" meanwhile: the connection stands.
  const answered = await page.evaluate(() => window.__host.answered.length);
  await page.click('#quickNodes .nodeItem[data-node="' + encodeURIComponent("香港 01") + '"]');
  await page.click('.segmented button[data-mode="rule"]');
  await page.waitForFunction((n) => window.__host.answered.slice(n).includes("starting"), answered, { timeout: 10000 });
  assert.deepEqual(await view(page), { ...connected, saved: true });
  assert.equal((await bridgeCalls(page, "start_core")).length, 5);

  // Only a core that fails takes it back.
  await setCore(page, "failed", tunBusyMessage);
  await page.waitForFunction(() => !state.connected, null, { timeout: 10000 });
  assert.equal(await page.textContent("#coreMessage"), tunBusyMessage);
  assert.deepEqual(await shownTexts(page), ["未连接", "连接中…", "已连接", "未连接"]);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("a switch the host refuses while connecting stops the core it is starting and shows why", async () => {
  const page = await drivenPage();
  await page.click("#connectBtn");
  await questionsAnswered(page, 1);
  await page.evaluate(() => {
    window.__host.startReply = { ok: false, dry_run: true, message: "配置文件写入失败：磁盘已满" };
  });
  await page.click('#quickNodes .nodeItem[data-node="' + encodeURIComponent("日本 02") + '"]');
  await page.waitForFunction(() => !state.connected);
  await page.evaluate(() => afterPaintSettled());
  assert.equal(await page.textContent("#coreMessage"), "配置文件写入失败：磁盘已满");
  assert.deepEqual(
    (await bridgeCalls(page)).map((call) => call.command).filter((command) => command !== "core_health").slice(-3),
    ["start_core", "start_core", "stop_core"],
  );
  assert.equal(await page.evaluate(() => window.__host.core.state), "idle", "the first start's core is left running");
  assert.deepEqual(await shownTexts(page), ["未连接", "连接中…", "未连接"]);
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
    timer: healthTimer,
    message: document.getElementById("coreMessage").textContent,
    dot: document.getElementById("statusDot").className,
    button: document.getElementById("connectBtn").textContent,
  }));
  assert.deepEqual(result, { connected: true, timer: null, message: "", dot: "statusDot online", button: "停止连接" });
  await page.context().close();
});
