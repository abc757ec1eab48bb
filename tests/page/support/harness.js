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
function installBridge(answer) {
  const calls = [];
  window.__bridgeCalls = calls;
  const record = (command, args) => {
    calls.push({ command, args: JSON.parse(JSON.stringify(args === undefined ? {} : args)) });
  };
  window.hostBridge = Object.freeze({
    invoke(command, args) {
      record(command, args);
      return Promise.resolve().then(() => answer(command, args === undefined ? {} : args, calls));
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
function standardAnswer(command, args) {
  const origin = window.__serviceOrigin;
  const token = window.__serviceToken;
  switch (command) {
    case "customer_portal_login":
      return {
        ok: true,
        id: "10001",
        account: args.account,
        url: "",
        subscription_url: `${origin}/s/demo-sub?token=${token}`,
        message: "登录成功",
      };
    case "fetch_subscription":
      return fetch(args.url).then(async (response) => ({
        ok: response.ok,
        status: response.status,
        profile_title: response.headers.get("profile-title") || "Didedu",
        text: await response.text(),
        message: `订阅请求完成：HTTP ${response.status}`,
      }));
    case "core_status":
      return { ok: true, dry_run: true, message: "Mihomo Meta v1.18.0" };
    case "start_core":
      return { ok: true, dry_run: false, message: "代理核心已启动" };
    case "stop_core":
      return { ok: true, dry_run: false, message: "代理核心已停止" };
    case "core_health":
      return { state: "running", pid: 4242, exit_code: null, message: "内核运行中" };
    case "test_proxy_node":
      return { ok: true, dry_run: true, message: `${args.name}：57 ms` };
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
