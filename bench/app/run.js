"use strict";

// Measures the app (didedu-reda-bench: the demo build plus a probe script)
// against a bare WebKitGTK window with the same page as files, alternating
// runs under one private X server:
//   - start to the page's load event, and to the first filled dashboard
//     (signed in with demo / demo against the local demo service)
//   - summed memory (PSS) of each program's processes, once the dashboard is filled
//   - a bridge round trip of test_proxy_node against a plain script-message echo
// Prints medians and the ratios with their targets. Never fails on a figure.

const { spawn } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");

const build = path.resolve(process.argv[2] || "build/linux");
const rounds = Number(process.env.BENCH_ROUNDS || 5);
const config = JSON.parse(fs.readFileSync(path.join(build, "bench", "app-bench.json"), "utf8"));
const { startDemoService } = require(path.join(path.dirname(config.demoService), "service.js"));

// Run folders, removed at the end: the webview's helper processes may still be
// writing their caches for a moment after the program has exited.
const leftovers = [];
function removeLeftovers() {
  for (const root of leftovers) {
    try {
      fs.rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    } catch {
      // still busy; it lies in the temporary directory
    }
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function startXvfb() {
  const displayFile = path.join(os.tmpdir(), `reda-bench-display-${process.pid}`);
  const fd = fs.openSync(displayFile, "w+");
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", fd],
  });
  for (let i = 0; i < 100; i += 1) {
    const text = fs.readFileSync(displayFile, "utf8").trim();
    if (text) {
      fs.closeSync(fd);
      fs.rmSync(displayFile, { force: true });
      return { xvfb, display: `:${text}` };
    }
    await sleep(100);
  }
  xvfb.kill("SIGKILL");
  throw new Error("Xvfb did not start");
}

// Every process below `root`, root included.
function processTree(root) {
  const children = new Map();
  for (const name of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(name));
    } catch {
      // ended meanwhile
    }
  }
  const all = [];
  const stack = [root];
  while (stack.length) {
    const pid = stack.pop();
    all.push(pid);
    stack.push(...(children.get(pid) || []));
  }
  return all;
}

function pssKiB(pids) {
  let total = 0;
  for (const pid of pids) {
    try {
      const match = /^Pss:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"));
      if (match) total += Number(match[1]);
    } catch {
      // ended meanwhile
    }
  }
  return total;
}

function readReport(file) {
  try {
    const figures = JSON.parse(fs.readFileSync(file, "utf8"));
    return typeof figures.roundTripMs === "number" ? figures : null;
  } catch {
    return null;
  }
}

async function measure(kind, display) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), `reda-bench-${kind}-`));
  const run = path.join(root, "run");
  fs.mkdirSync(run, { mode: 0o700 });
  const env = {
    ...process.env,
    DISPLAY: display,
    NO_AT_BRIDGE: "1",
    XDG_DATA_HOME: path.join(root, "data"),
    XDG_CACHE_HOME: path.join(root, "cache"),
    XDG_CONFIG_HOME: path.join(root, "config"),
    XDG_RUNTIME_DIR: run,
    PATH: `${config.fakes}:${process.env.PATH}`,
    FAKE_TOOL_LOG: path.join(root, "events"),
    DIZOZE_ROVADE: config.core,
    BENCH_REPORT: path.join(root, "report.json"),
  };
  delete env.WAYLAND_DISPLAY;
  const reportFile = kind === "app" ? path.join(run, "vavaze-raru", "config.yaml") : env.BENCH_REPORT;
  const [program, args] = kind === "app" ? [config.app, []] : [config.bare, [config.staticPage]];

  const started = Date.now();
  const child = spawn(program, args, { env, stdio: "ignore" });
  const exited = new Promise((resolve) => child.on("exit", resolve));
  let figures = null;
  const deadline = started + 90_000;
  while (!figures && Date.now() < deadline && child.exitCode === null) {
    await sleep(20);
    figures = readReport(reportFile);
  }
  const memory = figures ? pssKiB(processTree(child.pid)) : 0;
  child.kill("SIGTERM");
  const timer = setTimeout(() => child.kill("SIGKILL"), 15_000);
  await exited;
  clearTimeout(timer);
  leftovers.push(root);
  if (!figures) throw new Error(`${kind}: no figures from the page`);
  return {
    navigation: figures.navigation - started,
    load: figures.load - started,
    dashboard: figures.dashboard - started,
    roundTrip: figures.roundTripMs,
    memory,
  };
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

async function main() {
  const { xvfb, display } = await startXvfb();
  const port = Number(new URL(config.demoOrigin).port);
  let service;
  try {
    service = await startDemoService({ port });
    const results = { bare: [], app: [] };
    for (let round = 0; round < rounds; round += 1) {
      const order = round % 2 === 0 ? ["bare", "app"] : ["app", "bare"];
      for (const kind of order) results[kind].push(await measure(kind, display));
      process.stdout.write(`round ${round + 1}/${rounds} done\n`);
    }
    const rows = [
      ["start to navigation start (ms)", "navigation", null],
      ["start to load event (ms)", "load", 1.2],
      ["start to filled dashboard (ms)", "dashboard", 1.2],
      ["memory of all processes (MiB, PSS)", "memory", 1.1],
      ["round trip (ms)", "roundTrip", 1.2],
    ];
    console.log(`\nmedians of ${rounds} runs each; app = didedu-reda with its host bridge, bare = plain WebKitGTK window`);
    console.log("figure                               bare        app     ratio  target");
    for (const [label, key, target] of rows) {
      const scale = key === "memory" ? 1 / 1024 : 1;
      const bare = median(results.bare.map((r) => r[key])) * scale;
      const app = median(results.app.map((r) => r[key])) * scale;
      const ratio = app / bare;
      const digits = key === "roundTrip" ? 3 : 1;
      console.log(
        `${label.padEnd(36)} ${bare.toFixed(digits).padStart(8)} ${app.toFixed(digits).padStart(10)} ` +
          `${ratio.toFixed(2).padStart(8)}x` + (target ? `  <= ${target}x ${ratio <= target ? "ok" : "OVER"}` : "  (for reading)"),
      );
    }
  } finally {
    if (service) await service.close();
    xvfb.kill("SIGTERM");
    await sleep(1000);
    removeLeftovers();
  }
}

main().catch((error) => {
  console.error(`app benchmark could not run: ${error.message}`);
  process.exit(1);
});
