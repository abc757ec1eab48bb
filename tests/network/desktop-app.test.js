"use strict";

// The real desktop app with the real core: signed in and connected by clicks on a virtual display inside the
// client namespace, traffic through node A, then closed with its own close button (everything gone, the system
// proxy switched off twice); started again and killed outright while connected (the core takes its routes down).

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { execFileSync } = require("node:child_process");
const { Lab, addresses, eventually, sleep, missingPrerequisites } = require("./support/lab");
const { paths, nodeA, startWorld, coreProcesses: coresIn, proxyResets: resetsIn } = require("./support/world");
const { Screen } = require("./support/screen");

const demoPort = process.env.REDA_DEMO_PORT || "47800";

const missing =
  missingPrerequisites() ||
  ["Xvfb", "xdotool", "import"].map((t) => (execFileSync("sh", ["-c", `command -v ${t} || true`], { encoding: "utf8" }).trim() ? "" : `the desktop test needs ${t}`)).find(Boolean) ||
  (!fs.existsSync(paths.core) ? `no core at ${paths.core}` : "");
const skip = missing && process.env.REDA_ALLOW_SKIP === "1" ? missing : false;

test.describe("the desktop app with the real core", { skip }, () => {
  let lab, screen, env, events, demo, counter = 0;

  const coreProcesses = () => coresIn(lab);
  const proxyResets = () => resetsIn(events);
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
    const world = await startWorld(lab, { demoPort, nodes: [nodeA] });
    events = world.events;
    demo = world.demo;
    screen = await new Screen(lab, lab.ns.client).start();
    env = {
      ...world.env,
      DISPLAY: screen.display,
      XDG_DATA_HOME: path.join(lab.dir, "data"),
      XDG_CACHE_HOME: path.join(lab.dir, "cache"),
      XDG_CONFIG_HOME: path.join(lab.dir, "config"),
      NO_AT_BRIDGE: "1",
    };
  });

  test.after(() => {
    if (lab) lab.down();
  });

  test("sign in, connect, traffic through node A, close: nothing left, the proxy reset twice", async () => {
    const app = startApp();
    const win = await windowOf(app);
    assert.ok(await eventually(() => screen.isGreen(win, 130, 435), 30000), "the login screen was not drawn");
    // One sign-in; the demo service notes what reached it, so a lost key shows.
    screen.click(win, 340, 280);
    await screen.type("demo");
    screen.click(win, 340, 366);
    await screen.type("demo");
    screen.click(win, 340, 435);
    const logins = () => demo.output.split("\n").filter((l) => l.startsWith("login "));
    assert.ok(await eventually(() => logins().length > 0, 15000), "no sign-in reached the demo service");
    assert.deepEqual(logins(), ['login "demo" (password of 4 characters): accepted']);
    assert.ok(
      await eventually(() => screen.isGreen(win, 50, 239) && screen.isGreen(win, 53, 416), 15000),
      "the dashboard was not filled",
    );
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
