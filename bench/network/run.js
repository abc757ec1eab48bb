"use strict";

// The real core in the lab's namespaces (tests/network/support), our host against the bare core started by hand
// with the same configuration, alternating in one run:
//   - connect to the first byte that arrives through node A;
//   - connect to the host's "running" (it confirms its own core routes first) and to the page's 已连接, against the
//     bare core's own time to its first routed request;
//   - a 200 MB download through the TUN device;
//   - the gap without connectivity when the node, or the mode, is switched while connected: ours through start_core
//     with the page's new text, against the bare core switched through its own control interface (PUT /proxies for
//     the node, PATCH /configs for the mode), the floor any switch can reach. Requests that fail meanwhile are
//     counted as lost;
//   - healing: from a fault while connected (the TUN device removed, the core killed) to the first request through
//     node A again, against the bare core's own time from start to its first routed request. Each fault hits a
//     connection of its own, so the host's limit on restarts never comes into it.
// Prints medians and ratios; never fails a build. Needs root and /dev/net/tun: `sudo node bench/network/run.js`.

const fs = require("node:fs");
const path = require("node:path");
const { Lab, addresses, missingPrerequisites } = require("../../tests/network/support/lab");
const { signedInPage } = require("../../tests/network/support/host");
const { paths, nodeA, nodeB, startWorld, coreProcesses } = require("../../tests/network/support/world");

const runs = Number(process.env.REDA_BENCH_RUNS || 5);
const idleSeconds = Number(process.env.REDA_BENCH_IDLE_S || 60);
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const now = () => Number(process.hrtime.bigint()) / 1e6;
// Where a long run is, on standard error: the figures come at the end.
const progress = (what) => process.stderr.write(`bench: ${what}\n`);

// Polls with short requests until one arrives through `from`; answers the time it took.
async function firstByte(lab, from, started, limitMs = 20000) {
  return (await firstThrough(lab, `http://${addresses.web}`, from, started, limitMs)).ms;
}

// The same for any web address; also counts the requests that failed on the way (lost, not merely early).
async function firstThrough(lab, base, from, started, limitMs = 20000) {
  let lost = 0;
  for (let i = 0; now() - started < limitMs; i++) {
    const p = `/first-${process.hrtime.bigint()}-${i}`;
    const r = lab.fetchFromClient(`${base}${p}`, { timeoutS: 1, extra: ["--connect-timeout", "0.5"] });
    if (r.ok && r.body.includes(from)) return { ms: now() - started, lost };
    if (!r.ok) lost += 1;
  }
  return { ms: NaN, lost };
}

// One call to a core's control interface from the client namespace, sent without waiting for its answer, as
// start_core answers before its worker steers the core: both gaps are then timed the same way, from the moment the
// switch is asked for.
function control(lab, method, p, body, secret) {
  const args = ["-sS", "--max-time", "2", "-X", method, "--data", JSON.stringify(body)];
  if (secret) args.push("-H", `Authorization: Bearer ${secret}`);
  return lab.spawn(lab.ns.client, "curl", [...args, `http://127.0.0.1:9090${p}`]).exited;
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

    progress("connects and downloads");
    const ours = { connect: [], download: [], running: [], shown: [] };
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

    progress("running and 已连接");
    // From start_core to the host's "running", asked without pause; and from the page's click to its 已连接, timed
    // inside the page.
    for (let i = 0; i < runs; i++) {
      const t0 = now();
      await host.call("start_core", { config: configA });
      for (;;) {
        const h = (await host.call("core_health")).resolve;
        if (h.state !== "starting") {
          if (h.state === "running") ours.running.push(now() - t0);
          break;
        }
      }
      await host.call("stop_core");
      await waitGone(lab);
      // A page that never shows 已连接 counts as never, within 20 s.
      ours.shown.push(await page.evaluate(() => new Promise((resolve) => {
        const text = document.getElementById("connectStateText");
        const t = performance.now();
        const never = setTimeout(() => {
          seen.disconnect();
          resolve(NaN);
        }, 20000);
        const seen = new MutationObserver(() => {
          if (text.textContent === "已连接") {
            seen.disconnect();
            clearTimeout(never);
            resolve(performance.now() - t);
          }
        });
        seen.observe(text, { childList: true, characterData: true, subtree: true });
        toggleConnect();
      })));
      await page.evaluate(() => toggleConnect());
      await waitGone(lab);
    }

    progress("switches");
    // Switching while connected: from the switch to the first request through the new node (node switch), and to
    // the first request to a CN-listed address through the node (rule to global). Ours first, then the bare core.
    const configGlobal = configA.replace(/^mode: rule$/m, "mode: global");
    const cnWeb = `http://${addresses.cnWeb}`;
    const ourGaps = { node: [], mode: [], lost: 0 };
    const bareGaps = { node: [], mode: [], lost: 0 };
    await host.call("start_core", { config: configA });
    await firstByte(lab, addresses.nodeA, now());
    const ourPid = coreProcesses(lab);
    for (let i = 0; i < runs; i++) {
      for (const [config, to] of [[configB, addresses.nodeB], [configA, addresses.nodeA]]) {
        const t0 = now();
        await host.call("start_core", { config });
        const g = await firstThrough(lab, `http://${addresses.web}`, to, t0);
        ourGaps.node.push(g.ms);
        ourGaps.lost += g.lost;
      }
      let t0 = now();
      await host.call("start_core", { config: configGlobal });
      const g = await firstThrough(lab, cnWeb, addresses.nodeA, t0);
      ourGaps.mode.push(g.ms);
      ourGaps.lost += g.lost;
      t0 = now();
      await host.call("start_core", { config: configA });
      await firstThrough(lab, cnWeb, addresses.client, t0);
    }
    const restarted = JSON.stringify(coreProcesses(lab)) !== JSON.stringify(ourPid);
    await host.call("stop_core");
    await waitGone(lab);

    const core = lab.spawn(lab.ns.client, paths.core, ["-f", bareConfig], { env: { ...process.env, CLASH_HOME_DIR: home } });
    await firstByte(lab, addresses.nodeA, now());
    const group = `/proxies/${encodeURIComponent("节点选择")}`;
    for (let i = 0; i < runs; i++) {
      for (const [name, to] of [[nodeB.name, addresses.nodeB], [nodeA.name, addresses.nodeA]]) {
        const t0 = now();
        const sent = control(lab, "PUT", group, { name });
        const g = await firstThrough(lab, `http://${addresses.web}`, to, t0);
        await sent;
        bareGaps.node.push(g.ms);
        bareGaps.lost += g.lost;
      }
      let t0 = now();
      const sent = control(lab, "PATCH", "/configs", { mode: "global" });
      const g = await firstThrough(lab, cnWeb, addresses.nodeA, t0);
      await sent;
      bareGaps.mode.push(g.ms);
      bareGaps.lost += g.lost;
      t0 = now();
      const back = control(lab, "PATCH", "/configs", { mode: "rule" });
      await firstThrough(lab, cnWeb, addresses.client, t0);
      await back;
    }
    core.kill("SIGTERM");
    await core.exited;
    await waitGone(lab);

    progress("repairs");
    // Healing, on connections the host has confirmed.
    const heal = { tun: [], kill: [], down: [], rules: [], hung: [] };
    const stopped = [];
    const faults = [
      ["tun", () => lab.exec(lab.ns.client, "ip", ["link", "del", "Didedu"])],
      ["kill", () => coreProcesses(lab).forEach((pid) => process.kill(pid, "SIGKILL"))],
      ["down", () => lab.exec(lab.ns.client, "ip", ["link", "set", "dev", "Didedu", "down"])],
      // The core's IPv4 rules, each deleted by its whole text, as a network manager that owns every rule does.
      ["rules", () => {
        for (const line of lab.clientRouting().coreRules) {
          const [priority, rest] = line.split(/:\s*/, 2);
          lab.exec(lab.ns.client, "ip", ["-4", "rule", "del", "priority", priority, ...rest.trim().split(/\s+/)]);
        }
      }],
      ["hung", () => coreProcesses(lab).forEach((pid) => stopped.push(pid) && process.kill(pid, "SIGSTOP"))],
    ];
    for (let i = 0; i < runs; i++) {
      for (const [name, fault] of faults) {
        await host.call("start_core", { config: configA });
        for (let ask = 0; ask < 400 && (await host.call("core_health")).resolve.state === "starting"; ask++) await new Promise((r) => setTimeout(r, 25));
        await firstByte(lab, addresses.nodeA, now());
        const t0 = now();
        fault();
        heal[name].push(await firstByte(lab, addresses.nodeA, t0));
        for (const pid of stopped.splice(0)) {
          try {
            process.kill(pid, "SIGKILL");
          } catch {}
        }
        await host.call("stop_core");
        await waitGone(lab);
      }
    }

    progress("idle CPU");
    // The host's CPU time over a minute connected and idle: as the page asked before (core_health every 2 s, and every
    // 25 ms while connecting), against what it costs now that the host tells the page each change.
    // Every thread's time on the CPU, in nanoseconds (the first field of each thread's schedstat).
    const cpuMs = () => {
      const tasks = `/proc/${host.child.pid}/task`;
      let ns = 0;
      for (const t of fs.readdirSync(tasks)) {
        try {
          ns += Number(fs.readFileSync(`${tasks}/${t}/schedstat`, "utf8").split(" ")[0]);
        } catch {}
      }
      return ns / 1e6;
    };
    const idle = {};
    for (const [label, polled] of [["polled", true], ["told", false]]) {
      await host.call("start_core", { config: configA });
      await firstByte(lab, addresses.nodeA, now());
      const before = cpuMs();
      const until = now() + idleSeconds * 1000;
      while (now() < until) {
        if (polled) await host.call("core_health");
        await new Promise((r) => setTimeout(r, polled ? 2000 : 500));
      }
      idle[label] = cpuMs() - before;
      await host.call("stop_core");
      await waitGone(lab);
    }

    const row = (label, a, b, unit, better) =>
      console.log(`${label}: ours ${median(a).toFixed(0)} ${unit}, bare core ${median(b).toFixed(0)} ${unit}, ratio ${(median(a) / median(b)).toFixed(2)} (${better})`);
    console.log(`medians of ${runs} runs each, alternating`);
    row("connect to first proxied byte", ours.connect, bare.connect, "ms", "aim <= 1.1");
    row("start_core to the host's running", ours.running, bare.connect, "ms", "against the bare core's first routed request; aim <= 1.1");
    row("click to the page's 已连接", ours.shown, bare.connect, "ms", "against the bare core's first routed request; aim <= 1.1");
    const mbps = (ms) => (200 * 8) / (ms / 1000);
    console.log(
      `200 MB through the TUN: ours ${mbps(median(ours.download)).toFixed(0)} Mbit/s, bare core ${mbps(median(bare.download)).toFixed(0)} Mbit/s, ` +
        `throughput ratio ${(median(bare.download) / median(ours.download)).toFixed(2)} (aim >= 0.95)`,
    );
    row("node switch gap", ourGaps.node, bareGaps.node, "ms", "floor: the bare core's PUT /proxies; aim <= 1.2");
    row("mode switch gap", ourGaps.mode, bareGaps.node, "ms", "floor: the bare core's PUT /proxies; aim <= 1.2");
    console.log(`bare core's own mode switch (PATCH /configs): ${median(bareGaps.mode).toFixed(0)} ms`);
    const repairs = [
      ["TUN device removed", heal.tun],
      ["core killed", heal.kill],
      ["TUN device set down", heal.down],
      ["core's rules removed", heal.rules],
      ["core hung (stopped)", heal.hung],
    ];
    for (const [label, times] of repairs) {
      const healed = times.filter(Number.isFinite);
      const note = `against the bare core's start to its first routed request; not routed within 20 s: ${times.length - healed.length} of ${times.length}`;
      if (healed.length) row(`${label} to first routed request`, healed, bare.connect, "ms", note);
      else console.log(`${label} to first routed request: never (${note})`);
    }
    console.log(
      `host CPU over ${idleSeconds} s connected and idle: told ${idle.told.toFixed(1)} ms, polled as before ${idle.polled.toFixed(1)} ms, ` +
        `ratio ${(idle.told / Math.max(idle.polled, 0.001)).toFixed(2)} (aim <= 1)`,
    );
    console.log(`requests lost during switches: ours ${ourGaps.lost}, bare core ${bareGaps.lost} (aim: 0); core restarted by a switch: ${restarted ? "yes" : "no"}`);
  } finally {
    if (browser) await browser.close().catch(() => {});
    lab.down();
  }
}

main().catch((error) => {
  console.log(`bench failed: ${error.stack || error}`);
});
