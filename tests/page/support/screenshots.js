#!/usr/bin/env node
"use strict";

// Takes the screenshots a person looks at before a page change closes: the login screen and a filled dashboard, at
// the window's size (680 x 570) and at a narrow width (600 px), and the node list after a speed test whose answers
// hold figures, a timeout and a failure (node-list-measured.png, 680 x 570).
// Usage: node tests/page/support/screenshots.js [DIR]

const path = require("node:path");
const { launchBrowser, startService, openPage, settled, screenshotDir } = require("./harness");

const sizes = [
  ["680x570", { width: 680, height: 570 }],
  ["600x570", { width: 600, height: 570 }],
  ["600x900", { width: 600, height: 900 }],
];

// A dashboard with long texts, enough nodes to scroll, figures and a chosen node, as after a login.
function filledState(origin) {
  const names = [
    "香港 01 | 高速专线 IPLC 超长名称用来检查省略号是否生效的节点名称",
    "HK 02 IPLC",
    "新加坡 01",
    "日本 东京 01",
    "美国 洛杉矶 01",
    "德国 法兰克福 01",
    "Alpha",
    "Beta",
    "Gamma",
  ];
  return {
    profileTitle: "demo",
    subscriptionUrl: `${origin}/s/demo-sub?token=x`,
    customer: { id: "10001", account: "a-very-long-account-name-for-checking@didedu.example", subscription_url: "" },
    customerDetail: {
      plan: { name: "演示月付套餐 · 超长套餐名称用来检查省略号", bandwidth_limit_bytes: 200 * 1024 ** 3 },
      traffic: { total_used_bytes: 37.5 * 1024 ** 3 },
      expires_at: "2027-06-14T16:00:00Z",
      traffic_days: [{ date: new Date().toISOString().slice(0, 10), total_used_bytes: 1.25 * 1024 ** 3 }],
    },
    coreLabel: "Core bundled",
    mode: "rule",
    activeNode: names[1],
    nodes: names.map((name, index) => ({ name, type: "hysteria2", server: "s", port: "443", latency: `${40 + index * 7} ms` })),
  };
}

// A host whose speed test answers the third node with a timeout, the fourth with a failure, the others with figures.
function measuringHost(command, args) {
  if (command !== "measure_node_delays") return window.__standardAnswer(command, args);
  return {
    results: args.names.map((name, index) => {
      if (index === 2) return { name, delay_ms: null, message: `${name}：超时`, outcome: "timeout" };
      if (index === 3) return { name, delay_ms: null, message: `${name}：失败（connection refused）`, outcome: "failed" };
      const delay = 38 + index * 11;
      return { name, delay_ms: delay, message: `${name}：${delay} ms`, outcome: "ok" };
    }),
  };
}

async function measuredNodeList(browser, service, dir) {
  const filled = filledState(service.origin);
  for (const node of filled.nodes) delete node.latency;
  const page = await openPage(browser, service, {
    bridge: measuringHost,
    storage: { vavaze_raru_state_v2: JSON.stringify(filled) },
  });
  await settled(page);
  await page.evaluate(() => {
    showApp();
    render();
  });
  await page.click("#testAllBtn");
  await page.waitForFunction(() => state.logs[0] && state.logs[0].includes("节点测速"));
  await page.evaluate(() => document.getElementById("quickNodes").scrollTo(0, 31));
  await page.waitForTimeout(400);
  await page.screenshot({ path: path.join(dir, "node-list-measured.png") });
  await page.context().close();
}

async function main() {
  const dir = process.argv[2] ? path.resolve(process.argv[2]) : screenshotDir();
  const service = await startService();
  const browser = await launchBrowser();
  try {
    for (const [label, viewport] of sizes) {
      const login = await openPage(browser, service, { viewport });
      await settled(login);
      await login.screenshot({ path: path.join(dir, `login-${label}.png`) });
      await login.context().close();

      const dashboard = await openPage(browser, service, {
        viewport,
        storage: { vavaze_raru_state_v2: JSON.stringify(filledState(service.origin)) },
      });
      await settled(dashboard);
      await dashboard.evaluate(() => {
        showApp();
        render();
      });
      await dashboard.waitForTimeout(400);
      await dashboard.screenshot({ path: path.join(dir, `dashboard-${label}.png`) });
      await dashboard.context().close();
    }
    await measuredNodeList(browser, service, dir);
  } finally {
    await browser.close();
    await service.close();
  }
  process.stdout.write(`screenshots in ${dir}\n`);
}

if (require.main === module) {
  main().catch((error) => {
    process.stderr.write(`${error.stack}\n`);
    process.exit(1);
  });
}

module.exports = { filledState };
