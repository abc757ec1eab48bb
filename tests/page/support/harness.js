"use strict";

// Shared fixtures of the page suite: the demo service on loopback, a headless Chromium, and pages with or without a
// stand-in host bridge.

const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { chromium } = require("playwright-core");
const { startDemoService } = require("../../../tools/demo-service/service");

const chromiumPath = process.env.REDA_CHROMIUM || "/usr/bin/chromium";
const chromiumFlags = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
];

const windowSize = { width: 680, height: 570 };

async function launchBrowser() {
  // Playwright gives every launch a fresh, throw-away user-data directory of its own.
  return chromium.launch({ executablePath: chromiumPath, headless: true, args: chromiumFlags });
}

async function startService(options) {
  return startDemoService(options);
}

// Runs inside the page before app.js: a host bridge whose commands are answered by `answer`, recording every call.
// Its on(event, handler) keeps the page's handlers; window.__hostEmit(event, record) hands them a record, as the host
// does when the core's state changes. Right after the page subscribes it gets window.__hostCurrent(event), when that
// gives a record.
function installBridge(answer) {
  const calls = [];
  const handlers = {};
  window.__bridgeCalls = calls;
  const record = (command, args) => {
    calls.push({ command, args: JSON.parse(JSON.stringify(args === undefined ? {} : args)) });
  };
  window.__hostEmit = (event, value) => {
    for (const handler of handlers[event] || []) handler(JSON.parse(JSON.stringify(value)));
  };
  window.hostBridge = Object.freeze({
    invoke(command, args) {
      record(command, args);
      return Promise.resolve().then(() => answer(command, args === undefined ? {} : args, calls));
    },
    on(event, handler) {
      record("on", { event });
      (handlers[event] = handlers[event] || []).push(handler);
      const current = typeof window.__hostCurrent === "function" ? window.__hostCurrent(event) : null;
      if (current) Promise.resolve().then(() => handler(JSON.parse(JSON.stringify(current))));
    },
    openExternal(url) {
      record("openExternal", { url });
      return Promise.resolve();
    },
    minimize() {
      record("minimize");
      return Promise.resolve();
    },
    toggleMaximize() {
      record("toggleMaximize");
      return Promise.resolve();
    },
    close() {
      record("close");
      return Promise.resolve();
    },
  });
}

// A command answer table most flows share: a working host with a core, replies shaped like the real host's records.
// Its core runs as soon as a start is taken: each start_core/stop_core answer carries the next order number, and
// the core's new state follows as an event.
function standardAnswer(command, args) {
  const origin = window.__serviceOrigin;
  const token = window.__serviceToken;
  const host = (window.__standardHost = window.__standardHost || { order: 0 });
  const core = (state, message) => {
    const record = { state, pid: state === "running" ? 4242 : null, exit_code: null, message, kind: null, order: host.order };
    host.core = record;
    setTimeout(() => window.__hostEmit("core_health", record), 0);
  };
  if (!window.__hostCurrent) {
    window.__hostCurrent = () => host.core || { state: "idle", pid: null, exit_code: null, message: "内核未运行", kind: null, order: 0 };
  }
  switch (command) {
    case "customer_portal_login":
      return {
        ok: true,
        kind: "ok",
        id: "10001",
        account: args.account,
        url: "",
        subscription_url: `${origin}/s/demo-sub?token=${token}`,
        message: "登录成功",
      };
    case "fetch_subscription":
      return fetch(args.url).then(async (response) => ({
        ok: response.ok,
        kind: response.ok ? "ok" : "http",
        status: response.status,
        profile_title: response.headers.get("profile-title") || "Didedu",
        text: await response.text(),
        message: `订阅请求完成：HTTP ${response.status}`,
      }));
    case "core_status":
      return { ok: true, kind: "ok", dry_run: true, message: "Mihomo Meta v1.18.0" };
    case "start_core":
      host.order += 1;
      core("running", "内核运行中");
      return { ok: true, dry_run: false, kind: "ok", order: host.order, message: "代理核心已启动" };
    case "stop_core":
      host.order += 1;
      core("idle", "内核未运行");
      return { ok: true, dry_run: false, kind: "ok", order: host.order, message: "代理核心已停止" };
    case "core_health":
      return window.__hostCurrent("core_health");
    case "test_proxy_node":
      return { ok: true, kind: "ok", dry_run: true, message: `${args.name}：57 ms` };
    default:
      throw `command ${command} not found`;
  }
}

// Opens the page served by `service`. Options:
//   bridge: a function (command, args, calls) => reply, run in the page as the host's answers; absent = no host
//   storage: local-storage entries to put in place before the page first loads
//   viewport: window size (680 x 570 when absent)
//   init: further source to run before the page's script
async function openPage(browser, service, options = {}) {
  const context = await browser.newContext({ viewport: options.viewport || windowSize });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(error));
  page.errors = errors;
  await context.addInitScript({
    content: `window.__serviceOrigin = ${JSON.stringify(service.origin)}; window.__serviceToken = ${JSON.stringify(
      service.demo.token,
    )};`,
  });
  if (options.bridge) {
    await context.addInitScript({
      content: `window.__standardAnswer = ${standardAnswer}; (${installBridge})(${options.bridge});`,
    });
  }
  if (options.init) await context.addInitScript({ content: options.init });
  if (options.storage) {
    await page.goto(`${service.origin}/recharge`);
    await page.evaluate((entries) => {
      for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
    }, options.storage);
  }
  await page.goto(`${service.origin}/`);
  return page;
}

// Waits until the page's script has finished its start-up sequence.
async function settled(page) {
  await page.evaluate(() => startup);
}

async function bridgeCalls(page, command) {
  const calls = await page.evaluate(() => window.__bridgeCalls || []);
  return command ? calls.filter((call) => call.command === command) : calls;
}

async function logs(page) {
  return page.evaluate(() => state.logs.map((entry) => entry.replace(/^\[\d\d:\d\d:\d\d\] /, "")));
}

function screenshotDir() {
  const dir = process.env.REDA_SCREENSHOTS || path.join(os.tmpdir(), "reda-page-screenshots");
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

// Registers the suite's shared browser and demo service: started before the
// first test, closed after the last. Read them through the returned object.
function useBrowserAndService({ withPage = false } = {}) {
  const { before, after } = require("node:test");
  const ctx = { browser: undefined, service: undefined, page: undefined };
  before(async () => {
    ctx.service = await startService();
    ctx.browser = await launchBrowser();
    if (withPage) {
      ctx.page = await openPage(ctx.browser, ctx.service);
      await settled(ctx.page);
    }
  });
  after(async () => {
    await ctx.browser?.close();
    await ctx.service?.close();
  });
  return ctx;
}

module.exports = {
  chromiumFlags,
  useBrowserAndService,
  launchBrowser,
  startService,
  openPage,
  settled,
  bridgeCalls,
  logs,
  standardAnswer,
  windowSize,
  screenshotDir,
};
