"use strict";

// The real core in the lab's namespaces (tests/network/support), our host against the bare core started by hand
// with the same configuration, alternating in one run:
//   - connect to the first byte that arrives through node A;
//   - a 200 MB download through the TUN device;
//   - the gap without connectivity when the node is switched while connected (our host only: the bare core has no
//     such operation).
// Prints medians and ratios; never fails a build. Needs root and /dev/net/tun: `sudo node bench/network/run.js`.

const fs = require("node:fs");
const path = require("node:path");
const { Lab, addresses, missingPrerequisites } = require("../../tests/network/support/lab");
const { signedInPage } = require("../../tests/network/support/host");
const { paths, nodeB, startWorld, coreProcesses } = require("../../tests/network/support/world");

const runs = Number(process.env.REDA_BENCH_RUNS || 5);
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const now = () => Number(process.hrtime.bigint()) / 1e6;

// Polls with short requests until one arrives through `from`; answers the time it took.
async function firstByte(lab, from, started, limitMs = 20000) {
  for (let i = 0; now() - started < limitMs; i++) {
    const p = `/first-${process.hrtime.bigint()}-${i}`;
    const r = lab.fetchFromClient(`http://${addresses.web}${p}`, { timeoutS: 1, extra: ["--connect-timeout", "0.5"] });
    if (r.ok && r.body.includes(from)) return now() - started;
  }
  return NaN;
}

function download(lab) {
  const t0 = now();
  const r = lab.fetchFromClient(`http://${addresses.web}/bytes/200000000`, { timeoutS: 120, extra: ["-o", "/dev/null"] });
  if (!r.ok) throw new Error(`download failed: ${r.body}`);
  return now() - t0;
}

async function waitGone(lab) {
  for (let i = 0; i < 100 && (coreProcesses(lab).length || lab.clientRouting().tun); i++) await new Promise((r) => setTimeout(r, 50));
}

async function main() {
  const missing = missingPrerequisites();
  if (missing) {
    console.log(`skipped: ${missing}`);
    return;
  }
  const lab = new Lab().up();
  let browser;
  try {
    const world = await startWorld(lab);
    const signedIn = await signedInPage(lab, world, paths.bridge);
    ({ browser } = signedIn);
    const { host, page } = signedIn;
    const configA = await page.evaluate(() => buildRedaConfig());
    const configB = await page.evaluate((name) => {
      const saved = state.activeNode;
      state.activeNode = name;
      const text = buildRedaConfig();
      state.activeNode = saved;
      return text;
    }, nodeB.name);
    const bareConfig = path.join(lab.dir, "bare.yaml");
    fs.writeFileSync(bareConfig, configA);
    const home = path.join(world.env.XDG_RUNTIME_DIR, "vavaze-raru", "core-home");

    const ours = { connect: [], download: [] };
    const bare = { connect: [], download: [] };
    for (let i = 0; i < runs; i++) {
      let t0 = now();
      await host.call("start_core", { config: configA });
      ours.connect.push(await firstByte(lab, addresses.nodeA, t0));
      ours.download.push(download(lab));
      await host.call("stop_core");
      await waitGone(lab);

      t0 = now();
      const core = lab.spawn(lab.ns.client, paths.core, ["-f", bareConfig], { env: { ...process.env, CLASH_HOME_DIR: home } });
      bare.connect.push(await firstByte(lab, addresses.nodeA, t0));
      bare.download.push(download(lab));
      core.kill("SIGTERM");
      await core.exited;
      await waitGone(lab);
    }

    // Switching nodes while connected: the time from the switch to the first request through the new node.
    const gaps = [];
    await host.call("start_core", { config: configA });
    await firstByte(lab, addresses.nodeA, now());
    for (let i = 0; i < runs; i++) {
      const [config, to] = i % 2 ? [configA, addresses.nodeA] : [configB, addresses.nodeB];
      const t0 = now();
      await host.call("start_core", { config });
      gaps.push(await firstByte(lab, to, t0));
    }
    await host.call("stop_core");
    await waitGone(lab);

    const row = (label, a, b, unit, better) =>
      console.log(`${label}: ours ${median(a).toFixed(0)} ${unit}, bare core ${median(b).toFixed(0)} ${unit}, ratio ${(median(a) / median(b)).toFixed(2)} (${better})`);
    console.log(`medians of ${runs} runs each, alternating`);
    row("connect to first proxied byte", ours.connect, bare.connect, "ms", "aim <= 1.1");
    const mbps = (ms) => (200 * 8) / (ms / 1000);
    console.log(
      `200 MB through the TUN: ours ${mbps(median(ours.download)).toFixed(0)} Mbit/s, bare core ${mbps(median(bare.download)).toFixed(0)} Mbit/s, ` +
        `throughput ratio ${(median(bare.download) / median(ours.download)).toFixed(2)} (aim >= 0.95)`,
    );
    console.log(`node switch while connected: no connectivity for ${median(gaps).toFixed(0)} ms (median; runs ${gaps.map((g) => g.toFixed(0)).join(", ")})`);
  } finally {
    if (browser) await browser.close().catch(() => {});
    lab.down();
  }
}

main().catch((error) => {
  console.log(`bench failed: ${error.stack || error}`);
});
