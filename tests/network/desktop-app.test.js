"use strict";

// The real desktop app with the real core: signed in and connected by clicks on a virtual display inside the
// client namespace, traffic through node A, then closed with its own close button (everything gone, the system
// proxy switched off twice); started again and killed outright while connected (the core takes its routes down).

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { execFileSync } = require("node:child_process");
const { Lab, addresses, cnNetwork, cnDomain, eventually, sleep, missingPrerequisites } = require("./support/lab");
const { Screen } = require("./support/screen");

const root = path.resolve(__dirname, "../..");
const build = path.join(root, "build/linux");
const paths = {
  core: process.env.REDA_CORE || path.join(root, "build/core/mihomo"),
  fixture: process.env.REDA_GEODATA_FIXTURE || path.join(root, "build/core/geodata-fixture"),
  app: process.env.REDA_DEMO_APP || path.join(build, "bin/didedu-reda-demo"),
  fakes: process.env.REDA_FAKES || path.join(build, "fakes"),
  artifacts: process.env.REDA_ARTIFACTS || path.join(build, "network-test"),
};
const demoPort = process.env.REDA_DEMO_PORT || "47800";

const nodeA = { name: "香港 A | 实测", server: addresses.nodeA, port: 443, password: "pass-a", "skip-cert-verify": true };

const missing =
  missingPrerequisites() ||
  ["Xvfb", "xdotool", "import"].map((t) => (execFileSync("sh", ["-c", `command -v ${t} || true`], { encoding: "utf8" }).trim() ? "" : `the desktop test needs ${t}`)).find(Boolean) ||
  (!fs.existsSync(paths.core) ? `no core at ${paths.core}` : "");
const skip = missing && process.env.REDA_ALLOW_SKIP === "1" ? missing : false;

test.describe("the desktop app with the real core", { skip }, () => {
  let lab, screen, env, events, counter = 0;

  const coreProcesses = () =>
    lab.pidsIn(lab.ns.client).filter((pid) => {
      try {
        return fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim() === "mihomo";
      } catch {
        return false;
      }
    });
  const proxyResets = () =>
    fs.existsSync(events) ? fs.readFileSync(events, "utf8").split("\n").filter((l) => l.startsWith("gsettings ")).length : 0;
  async function arrivesFromNodeA(label) {
    let last = null;
    const ok = await eventually(() => {
      const p = `/${label}-${++counter}`;
      lab.fetchFromClient(`http://${addresses.web}${p}`, { timeoutS: 2 });
      last = lab.requests().find((r) => r.path === p);
      return last && last.from === addresses.nodeA;
    }, 15000, 200);
    assert.ok(ok, `no request arrived through node A; last: ${JSON.stringify(last)}`);
    return last;
  }
  function startApp() {
    const app = lab.spawn(lab.ns.client, paths.app, [], { env });
    return app;
  }
  async function windowOf(app) {
    const win = await eventually(() => screen.windowOf(app.pid), 20000, 200);
    assert.ok(win, `no window appeared:\n${app.output}`);
    return win;
  }
  async function connectByClick(win) {
    screen.click(win, 164, 239);
    assert.ok(await eventually(() => screen.isRed(win, 50, 239), 10000), "the page does not show the connected state");
  }

  test.before(async () => {
    if (missing) throw new Error(missing);
    fs.mkdirSync(paths.artifacts, { recursive: true });
    lab = new Lab().up();
    events = path.join(lab.dir, "events");
    const coreDir = path.join(lab.dir, "core");
    fs.mkdirSync(coreDir);
    fs.symlinkSync(paths.core, path.join(coreDir, "mihomo"));
    execFileSync(paths.fixture, ["-out", coreDir, "-cn-ip", cnNetwork, "-cn-domain", cnDomain]);
    await lab.startNode("a", { core: paths.core, password: nodeA.password });
    await lab.startWeb();
    const nodesFile = path.join(lab.dir, "nodes.json");
    fs.writeFileSync(nodesFile, JSON.stringify([nodeA]));
    const demo = lab.spawn(lab.ns.client, process.execPath, [path.join(root, "tools/demo-service/server.js"), "--port", demoPort], {
      env: { ...process.env, REDA_DEMO_NODES_FILE: nodesFile },
    });
    await lab.waitForOutput(demo, /^listening /m, 10000);
    screen = await new Screen(lab, lab.ns.client).start();
    const run = path.join(lab.dir, "run");
    fs.mkdirSync(run, { mode: 0o700 });
    env = {
      ...process.env,
      DISPLAY: screen.display,
      XDG_RUNTIME_DIR: run,
      XDG_DATA_HOME: path.join(lab.dir, "data"),
      XDG_CACHE_HOME: path.join(lab.dir, "cache"),
      XDG_CONFIG_HOME: path.join(lab.dir, "config"),
      NO_AT_BRIDGE: "1",
      PATH: `${paths.fakes}:${process.env.PATH}`,
      FAKE_TOOL_LOG: events,
      DIZOZE_ROVADE: path.join(coreDir, "mihomo"),
    };
  });

  test.after(() => {
    if (lab) lab.down();
  });

  test("sign in, connect, traffic through node A, close: nothing left, the proxy reset twice", async () => {
    const app = startApp();
    const win = await windowOf(app);
    assert.ok(await eventually(() => screen.isGreen(win, 130, 435), 30000), "the login screen was not drawn");
    await sleep(500);
    let signedIn = false;
    for (let attempt = 0; attempt < 3 && !signedIn; attempt++) {
      screen.click(win, 340, 280);
      await screen.type("demo");
      screen.click(win, 340, 366);
      await screen.type("demo");
      screen.click(win, 340, 435);
      signedIn = await eventually(() => screen.isGreen(win, 50, 239) && screen.isGreen(win, 53, 416), 15000);
    }
    assert.ok(signedIn, "the dashboard was not filled");
    await connectByClick(win);
    const hit = await arrivesFromNodeA("app");
    console.log(`# web server saw: ${JSON.stringify(hit)}`);
    assert.equal(coreProcesses().length, 1);
    assert.ok(lab.clientRouting().tun);
    await sleep(300);
    screen.shot(path.join(paths.artifacts, "app-connected.png"));
    const resets = proxyResets();
    screen.click(win, 659, 18);
    const ended = await Promise.race([app.exited, sleep(15000).then(() => null)]);
    assert.ok(ended, "the app did not end on its close button");
    assert.equal(ended.code, 0);
    assert.equal(coreProcesses().length, 0, "the core outlived the app");
    const routing = lab.clientRouting();
    assert.ok(!routing.tun && routing.coreRules.length === 0, `left behind: ${routing.coreRules}`);
    assert.equal(proxyResets() - resets, 2, "the exit sequence did not switch the proxy off exactly twice");
    const p = `/after-close-${++counter}`;
    assert.ok(lab.fetchFromClient(`http://${addresses.web}${p}`).ok);
    assert.equal(lab.requests().find((r) => r.path === p).from, addresses.client);
  });

  test("kill -9 of the app while connected: the core ends, TUN and rules gone within 2 s", async () => {
    const app = startApp();
    const win = await windowOf(app);
    // The saved session opens the dashboard directly.
    assert.ok(await eventually(() => screen.isGreen(win, 50, 239), 30000), "the dashboard was not drawn");
    await connectByClick(win);
    await arrivesFromNodeA("app-kill");
    app.kill("SIGKILL");
    const killed = Date.now();
    const clean = await eventually(() => {
      const r = lab.clientRouting();
      return coreProcesses().length === 0 && !r.tun && r.coreRules.length === 0;
    }, 2000, 50);
    assert.ok(clean, `after ${Date.now() - killed} ms: cores ${coreProcesses()} rules ${lab.clientRouting().coreRules}`);
    console.log(`# clean ${Date.now() - killed} ms after kill -9 of the app`);
  });
});
