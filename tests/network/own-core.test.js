"use strict";

// The host talks only to the core it started, and says running only once that core routes. Another core already
// listens on the page's control and proxy ports (127.0.0.1:9090 without a secret, 7890), holding the same node
// names: the host's core gets a control address of the host's choosing, every measurement and switch reaches it
// alone, and the other core is left exactly as it was. A second instance in the same namespace cannot take the TUN
// device from the first: its connect fails with the reason and the first keeps routing, untouched by the second's
// stop and exit. Without a usable /dev/net/tun the host never says running and leaves no core.

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { Lab, addresses, eventually, missingPrerequisites } = require("./support/lab");
const { BridgeHost, signedInPage, pageStatus } = require("./support/host");
const { paths, nodeA, nodeB, startWorld, coreProcesses } = require("./support/world");

const missing = missingPrerequisites() || (!fs.existsSync(paths.core) ? `no core at ${paths.core}` : "");
const skip = missing && process.env.REDA_ALLOW_SKIP === "1" ? missing : false;

const otherController = "http://127.0.0.1:9090";

// The other program's core: the page's usual ports, no secret, the same nodes, rule mode with node A selected.
function otherCoreConfig() {
  const node = (n) => [
    `  - name: '${n.name}'`,
    "    type: hysteria2",
    `    server: '${n.server}'`,
    `    port: ${n.port}`,
    `    password: '${n.password}'`,
    ...(n.obfs ? [`    obfs: ${n.obfs}`, `    obfs-password: '${n["obfs-password"]}'`] : []),
    "    skip-cert-verify: true",
  ];
  return [
    "mixed-port: 7890",
    "external-controller: 127.0.0.1:9090",
    "mode: rule",
    "log-level: info",
    "proxies:",
    ...node(nodeA),
    ...node(nodeB),
    "proxy-groups:",
    "  - name: 节点选择",
    "    type: select",
    "    proxies:",
    `      - '${nodeA.name}'`,
    `      - '${nodeB.name}'`,
    "rules:",
    "  - MATCH,节点选择",
    "",
  ].join("\n");
}

test.describe("the host's own core, and nobody else's", { skip }, () => {
  let lab, world, host, browser, page, other, otherPid;
  let counter = 0;

  // Where a request to the web server came from, or null when it failed.
  function through() {
    const p = `/own-${++counter}`;
    const r = lab.fetchFromClient(`http://${addresses.web}${p}`, { timeoutS: 3 });
    if (!r.ok) return null;
    const line = lab.requests().find((x) => x.path === p);
    return line ? line.from : null;
  }
  async function arrivesThrough(from, ms = 10000) {
    let last = null;
    assert.ok(await eventually(() => (last = through()) === from, ms, 100), `requests did not arrive through ${from}; last from ${last}`);
  }
  // The other core's view of itself, asked on its own address.
  function otherState() {
    const get = (p) => JSON.parse(lab.exec(lab.ns.client, "curl", ["-sS", "--max-time", "3", `${otherController}${p}`]));
    return { mode: get("/configs").mode, now: get(`/proxies/${encodeURIComponent("节点选择")}`).now };
  }
  const ourCores = () => coreProcesses(lab).filter((pid) => pid !== otherPid);
  const tunIndex = () => (/^(\d+): Didedu/m.exec(lab.clientRouting().links) || [])[1];
  async function health(h = host) {
    return (await h.call("core_health")).resolve;
  }
  // Asks quickly until the host leaves "starting"; records whether the TUN device existed at the first "running".
  async function settledHealth(h = host, ms = 20000) {
    const deadline = Date.now() + ms;
    for (;;) {
      const reply = await health(h);
      if (reply.state !== "starting" || Date.now() > deadline) return { reply, tun: lab.clientRouting().tun };
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
  }

  test.before(async () => {
    if (missing) throw new Error(missing);
    lab = new Lab().up();
    world = await startWorld(lab);
    const home = path.join(lab.dir, "other-core");
    fs.mkdirSync(home);
    fs.writeFileSync(path.join(home, "config.yaml"), otherCoreConfig());
    other = lab.spawn(lab.ns.client, paths.core, ["-d", home, "-f", path.join(home, "config.yaml")]);
    await lab.waitForOutput(other, /RESTful API listening at: 127\.0\.0\.1:9090/, 15000);
    otherPid = (await eventually(() => coreProcesses(lab)[0], 5000)) || 0;
    ({ host, browser, page } = await signedInPage(lab, world, paths.bridge));
  });

  test.after(async () => {
    if (browser) await browser.close().catch(() => {});
    if (lab) lab.down();
  });

  test("with another core on the page's ports: running only once routed, measured and steered on our core alone", async () => {
    const before = otherState();
    assert.deepEqual(before, { mode: "rule", now: nodeA.name });
    await page.evaluate(() => toggleConnect());
    const { reply, tun } = await settledHealth();
    assert.equal(reply.state, "running", JSON.stringify(reply));
    assert.ok(tun, "the host said running before the TUN device was up");
    console.log(`# ${reply.message}`);
    assert.match(reply.message, /7890/, "the taken local port is not mentioned");
    await arrivesThrough(addresses.nodeA);
    assert.ok(await eventually(async () => (await pageStatus(page)).text === "已连接", 5000));
    const configFile = path.join(world.env.XDG_RUNTIME_DIR, "vavaze-raru", "config.yaml");
    const controller = /^external-controller: (\S+)$/m.exec(fs.readFileSync(configFile, "utf8"))[1];
    assert.notEqual(controller, "127.0.0.1:9090");
    console.log(`# our core's control address: ${controller}`);

    const config = await page.evaluate(() => buildProbeConfig());
    const answer = await host.call("measure_node_delays", {
      config,
      names: [nodeA.name, nodeB.name],
      url: "http://www.gstatic.com/generate_204",
      timeout_ms: 3000,
    });
    for (const r of answer.resolve.results) console.log(`# ${r.message}`);
    for (const r of answer.resolve.results) assert.ok(Number.isInteger(r.delay_ms), r.message);

    const core = ourCores();
    await page.evaluate(() => setMode("global"));
    await page.evaluate((name) => selectNode(name), nodeB.name);
    await arrivesThrough(addresses.nodeB);
    assert.deepEqual(ourCores(), core, "our core was restarted");
    assert.deepEqual(otherState(), before, "the other core was steered");

    await page.evaluate(() => toggleConnect());
    assert.ok(await eventually(() => ourCores().length === 0 && !lab.clientRouting().tun, 8000), "our core stayed");
    assert.deepEqual(otherState(), before);
    assert.equal(other.exitCode, null, "the other core ended");
    await page.evaluate(() => setMode("rule"));
    await page.evaluate((name) => selectNode(name), nodeA.name);
  });

  test("a second instance cannot take the first's TUN device and leaves the first alone", async () => {
    other.kill("SIGINT");
    await other.exited;
    await page.evaluate(() => toggleConnect());
    assert.equal((await settledHealth()).reply.state, "running");
    await arrivesThrough(addresses.nodeA);
    const first = { core: ourCores(), tun: tunIndex(), rules: lab.clientRouting().coreRules };

    const second = new BridgeHost(lab, paths.bridge, world.env);
    const config = await page.evaluate(() => buildRedaConfig());
    const started = await second.call("start_core", { config });
    assert.equal(started.resolve.ok, true, JSON.stringify(started));
    const { reply } = await settledHealth(second);
    console.log(`# second instance: ${reply.message}`);
    assert.equal(reply.state, "failed", JSON.stringify(reply));
    assert.match(reply.message, /TUN 设备已被另一个连接占用/);
    assert.ok(await eventually(() => ourCores().length === 1, 5000), "the second's core was left running");
    const unchanged = () => ({ core: ourCores(), tun: tunIndex(), rules: lab.clientRouting().coreRules });
    assert.deepEqual(unchanged(), first);
    assert.equal(through(), addresses.nodeA);

    await second.call("stop_core");
    await second.close();
    assert.deepEqual(unchanged(), first);
    assert.equal(through(), addresses.nodeA);
    // The first still steers its own core: its secret and address are its own.
    await page.evaluate((name) => selectNode(name), nodeB.name);
    await arrivesThrough(addresses.nodeB);
    assert.deepEqual(unchanged(), first);
    await page.evaluate(() => toggleConnect());
    assert.ok(await eventually(() => ourCores().length === 0 && !lab.clientRouting().tun, 8000));
  });

  test("without a usable /dev/net/tun the host never says running and leaves no core", async () => {
    // The host in a mount namespace of its own, where /dev/net/tun is /dev/null.
    const script = 'mount --bind /dev/null /dev/net/tun && exec "$0"';
    const blind = new BridgeHost(lab, "unshare", world.env, ["-m", "--propagation", "private", "sh", "-c", script, paths.bridge]);
    const config = await page.evaluate(() => buildRedaConfig());
    const started = await blind.call("start_core", { config });
    assert.equal(started.resolve.ok, true, JSON.stringify(started));
    const seen = new Set();
    const deadline = Date.now() + 20000;
    let reply;
    do {
      reply = await health(blind);
      seen.add(reply.state);
    } while (reply.state === "starting" && Date.now() < deadline);
    console.log(`# ${reply.message}`);
    assert.equal(reply.state, "failed", JSON.stringify(reply));
    assert.ok(!seen.has("running"));
    assert.match(reply.message, /TUN/);
    assert.ok(await eventually(() => ourCores().length === 0, 5000), "a core was left");
    await blind.close();
  });
});
