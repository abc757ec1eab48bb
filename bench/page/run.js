#!/usr/bin/env node
"use strict";

// Page benchmarks in headless Chromium, each against a baseline measured in the same page and run:
//   - reading the node list out of a 10,000-node Clash document, against npm `yaml`'s full parse of the same text
//   - buildRedaConfig over those nodes, against `yaml`'s stringify of the same proxies list
//   - renderQuickNodes drawing a new list of those nodes, against building all its rows with DOM calls
//   - a click on a node and on 启动连接, from the click to the next painted frame, with 100, 2,000 and 10,000 nodes and a
//     stand-in host, against the same clicks with 100 nodes
// Prints medians and ratios. Not a test: it never fails a build.

const fs = require("node:fs");
const path = require("node:path");
const { launchBrowser, startService, openPage, settled, standardAnswer } = require("../../tests/page/support/harness");

const nodeCount = Number(process.env.REDA_BENCH_NODES || 10000);
const rounds = Number(process.env.REDA_BENCH_ROUNDS || 15);
const clickRounds = Number(process.env.REDA_BENCH_CLICKS || 15);
const clickCounts = [100, 2000, 10000];
const yamlDist = path.join(path.dirname(require.resolve("yaml/package.json")), "browser", "dist");

function clashDocument(count) {
  const lines = ["mixed-port: 7890", "allow-lan: false", "mode: rule", "log-level: info", "", "proxies:"];
  const regions = ["香港", "HK", "新加坡", "日本", "US", "德国", "Node"];
  for (let i = 0; i < count; i += 1) {
    lines.push(`  - name: '${regions[i % regions.length]} ${String(i + 1).padStart(5, "0")} | 高速'`);
    lines.push("    type: hysteria2");
    lines.push(`    server: n${i}.nodes.example.net`);
    lines.push(`    port: ${20000 + (i % 40000)}`);
    lines.push(`    password: 'pw-${i.toString(36)}-secret'`);
    lines.push("    up: '50 Mbps'");
    lines.push("    down: '200 Mbps'");
    if (i % 3 === 0) {
      lines.push("    obfs: salamander");
      lines.push(`    obfs-password: "ob-${i}"`);
    }
    lines.push(`    sni: n${i}.nodes.example.net`);
    lines.push("    skip-cert-verify: false");
  }
  lines.push("", "proxy-groups:", "  - name: 节点选择", "    type: select", "    proxies:");
  for (let i = 0; i < count; i += 1) lines.push(`      - '${regions[i % regions.length]} ${String(i + 1).padStart(5, "0")} | 高速'`);
  lines.push("", "rules:", "  - MATCH,节点选择", "");
  return lines.join("\n");
}

async function main() {
  const service = await startService();
  const browser = await launchBrowser();
  try {
    const page = await openPage(browser, service);
    await settled(page);
    await page.route(`${service.origin}/__bench/yaml/**`, (route) => {
      const file = path.join(yamlDist, new URL(route.request().url()).pathname.replace("/__bench/yaml/", ""));
      if (!file.startsWith(yamlDist) || !fs.existsSync(file)) return route.fulfill({ status: 404, body: "" });
      return route.fulfill({ status: 200, contentType: "text/javascript", body: fs.readFileSync(file, "utf8") });
    });
    await page.evaluate(() => showApp());

    const text = clashDocument(nodeCount);
    const result = await page.evaluate(
      async ([doc, times]) => {
        const YAML = await import("/__bench/yaml/index.js");
        const median = (fn) => {
          fn();
          const samples = [];
          for (let i = 0; i < times; i += 1) {
            const start = performance.now();
            fn();
            samples.push(performance.now() - start);
          }
          samples.sort((a, b) => a - b);
          return samples[Math.floor(samples.length / 2)];
        };

        let nodes = [];
        let parsed = null;
        const read = median(() => {
          nodes = parseSubscription(doc);
        });
        const full = median(() => {
          parsed = YAML.parse(doc);
        });
        if (nodes.length !== parsed.proxies.length) throw new Error(`read ${nodes.length}, yaml ${parsed.proxies.length}`);

        state.nodes = nodes;
        state.activeNode = nodes[Math.floor(nodes.length / 2)].name;
        let config = "";
        const build = median(() => {
          config = buildRedaConfig();
        });
        const stringify = median(() => YAML.stringify({ proxies: parsed.proxies }));

        const list = document.getElementById("quickNodes");
        // A new list each time (a fresh array of the same records), as after a subscription update.
        const render = median(() => {
          state.nodes = nodes.slice();
          renderQuickNodes();
        });
        const renderLaidOut = median(() => {
          state.nodes = nodes.slice();
          renderQuickNodes();
          void list.offsetHeight;
        });
        const domRows = median(() => {
          const fragment = document.createDocumentFragment();
          nodes.forEach((node, index) => {
            const row = document.createElement("button");
            row.className = "nodeItem";
            row.dataset.node = encodeURIComponent(node.name);
            const name = document.createElement("span");
            name.className = "nodeItemName";
            const check = document.createElement("span");
            check.className = "nodeCheck";
            check.textContent = "✓";
            name.append(check, node.name);
            const desc = document.createElement("span");
            desc.className = "nodeDesc";
            desc.textContent = nodeDescription(node, index);
            const latency = document.createElement("span");
            latency.className = "nodeItemLatency";
            latency.textContent = node.latency || "";
            row.append(name, desc, latency);
            fragment.append(row);
          });
          list.replaceChildren(fragment);
        });
        return { nodes: nodes.length, bytes: doc.length, configBytes: config.length, read, full, build, stringify, render, renderLaidOut, domRows };
      },
      [text, rounds],
    );

    const ms = (value) => `${value.toFixed(2)} ms`;
    const ratio = (a, b) => `${(a / b).toFixed(2)}x`;
    const verdict = (ok) => (ok ? "ok" : "MISSED");
    const lines = [
      `page benchmarks: ${result.nodes} nodes, ${(result.bytes / 1024).toFixed(0)} KiB of Clash text, median of ${rounds}`,
      `node list read     ${ms(result.read).padStart(11)}   yaml full parse ${ms(result.full).padStart(11)}   ratio ${ratio(result.full, result.read)}   target >= 3x and < 20 ms: ${verdict(result.full / result.read >= 3 && result.read < 20)}`,
      `buildRedaConfig    ${ms(result.build).padStart(11)}   yaml stringify  ${ms(result.stringify).padStart(11)}   ratio ${ratio(result.stringify, result.build)}   target < 20 ms: ${verdict(result.build < 20)}`,
      `renderQuickNodes   ${ms(result.render).padStart(11)}   DOM-built rows  ${ms(result.domRows).padStart(11)}   ratio ${ratio(result.domRows, result.render)}   target < 100 ms: ${verdict(result.render < 100)}`,
      `  (with layout     ${ms(result.renderLaidOut).padStart(11)})`,
    ];
    process.stdout.write(`${lines.join("\n")}\n`);
    await clickBenchmarks(browser, service);
  } finally {
    await browser.close();
    await service.close();
  }
}

// Runs in the page before its script: notes, for every click, the time from the click event to the first task after
// the next frame has been drawn. This listener sees the click before the page's own handlers, so its frame callback
// and the timer it starts come before any work the page puts off until after that frame.
function clickFrameProbe() {
  window.__clickFrames = [];
  window.addEventListener(
    "click",
    (event) => {
      const start = event.timeStamp;
      const target = event.target instanceof Element && event.target.closest("#connectBtn") ? "connect" : "node";
      requestAnimationFrame(() => setTimeout(() => window.__clickFrames.push([target, performance.now() - start]), 0));
    },
    true,
  );
}

function benchNodes(count) {
  const regions = ["香港", "HK", "新加坡", "日本", "US", "德国", "Node"];
  return Array.from({ length: count }, (_, i) => ({
    name: `${regions[i % regions.length]} ${String(i + 1).padStart(5, "0")} | 高速`,
    type: "hysteria2",
    server: `n${i}.nodes.example.net`,
    port: String(20000 + i),
    password: `pw-${i.toString(36)}-secret`,
    up: "50 Mbps",
    down: "200 Mbps",
    sni: `n${i}.nodes.example.net`,
    "skip-cert-verify": "false",
    latency: `${40 + (i % 180)} ms`,
  }));
}

// A signed-in dashboard with `count` nodes and a stand-in host, as a new user would have it.
async function clickPage(browser, service, count) {
  const nodes = benchNodes(count);
  const page = await openPage(browser, service, {
    bridge: standardAnswer,
    init: `(${clickFrameProbe})();`,
    storage: { vavaze_raru_state_v2: JSON.stringify({ nodes, activeNode: nodes[0].name, coreLabel: "Core bundled" }) },
  });
  await settled(page);
  await page.evaluate(() => {
    showApp();
    render();
  });
  return { page, nodes };
}

// Lets the work put off until after a frame, and the log's delayed save, run before the next click.
async function quiet(page) {
  await page.evaluate(() => (typeof afterPaintSettled === "function" ? afterPaintSettled() : undefined));
  await page.waitForTimeout(250);
}

async function clickBenchmarks(browser, service) {
  const pages = [];
  for (const count of clickCounts) pages.push({ count, ...(await clickPage(browser, service, count)) });
  // Rounds go across the lists in turn, so that a slow moment of the machine falls on all of them alike.
  for (let round = 0; round < clickRounds + 2; round += 1) {
    for (const { page, nodes } of pages) {
      await page.bringToFront();
      const name = nodes[1 + (round % 2)].name;
      await page.click(`#quickNodes .nodeItem[data-node="${encodeURIComponent(name)}"]`);
      await quiet(page);
      await page.click("#connectBtn"); // 启动连接
      await quiet(page);
      await page.click("#connectBtn"); // 停止连接, not counted
      await quiet(page);
    }
  }
  const median = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted[Math.floor(sorted.length / 2)];
  };
  const figures = [];
  for (const { count, page } of pages) {
    const frames = await page.evaluate(() => window.__clickFrames);
    // The first two rounds warm the page up; of the connect button's clicks every other one connects.
    const node = frames.filter(([target]) => target === "node").map(([, ms]) => ms).slice(2);
    const connect = frames
      .filter(([target]) => target === "connect")
      .map(([, ms]) => ms)
      .filter((_, index) => index % 2 === 0)
      .slice(2);
    const errors = page.errors.length;
    figures.push({ count, node: median(node), connect: median(connect), samples: node.length, errors });
    await page.context().close();
  }
  const base = figures[0];
  const lines = [
    `click to the next painted frame, stand-in host, median of ${base.samples} clicks per list`,
    "nodes      node click   ratio    启动连接 click   ratio",
  ];
  for (const figure of figures) {
    const nodeRatio = figure.node / base.node;
    const connectRatio = figure.connect / base.connect;
    const target = figure === base ? "" : `   target <= 2x: ${nodeRatio <= 2 && connectRatio <= 2 ? "ok" : "MISSED"}`;
    lines.push(
      `${String(figure.count).padStart(6)}   ${figure.node.toFixed(1).padStart(8)} ms  ${nodeRatio.toFixed(2).padStart(5)}x` +
        `   ${figure.connect.toFixed(1).padStart(10)} ms  ${connectRatio.toFixed(2).padStart(5)}x${target}` +
        (figure.errors ? `   (${figure.errors} page errors)` : ""),
    );
  }
  process.stdout.write(`${lines.join("\n")}\n`);
}

main().catch((error) => {
  process.stderr.write(`${error.stack}\n`);
  process.exit(1);
});
