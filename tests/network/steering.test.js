"use strict";

// The core's control interface belongs to the host: requests without its secret are refused, no web page gets a
// cross-origin grant, and every start has a secret of its own in a file only the user can read. Node and mode
// changes steer the running core through that interface: the TUN device stays, an address the core's DNS handed
// out before a switch keeps working after it, a stream of short requests loses at most the one in flight, and the
// node in use is the node the page shows after any order of switches, disconnects and reconnects.

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { Lab, addresses, eventually, sleep, missingPrerequisites } = require("./support/lab");
const { signedInPage, pageStatus } = require("./support/host");
const { paths, nodeA, nodeB, startWorld, coreProcesses } = require("./support/world");

const missing = missingPrerequisites() || (!fs.existsSync(paths.core) ? `no core at ${paths.core}` : "");
const skip = missing && process.env.REDA_ALLOW_SKIP === "1" ? missing : false;

// A name the core's DNS answers with a fake address; the nodes resolve it to the lab's web server.
const siteName = "www.gstatic.com";

test.describe("the host alone steers the core", { skip }, () => {
  let lab, world, host, browser, page, configFile;
  let counter = 0;
  const nodeAddress = (name) => (name === nodeA.name ? addresses.nodeA : addresses.nodeB);

  // curl in the client namespace; answers {status, headers, body} (status 0 when nothing answered).
  function curl(url, extra = []) {
    const r = lab.fetchFromClient(url, { timeoutS: 3, extra: ["-i", ...extra] });
    const text = r.body.replace(/\r/g, "");
    const m = /^HTTP\/[\d.]+ (\d+)/m.exec(text);
    const split = text.indexOf("\n\n");
    return { status: m ? Number(m[1]) : 0, headers: split < 0 ? text : text.slice(0, split), body: split < 0 ? "" : text.slice(split + 2), raw: r.body };
  }
  // Where a request to the web server came from, or null when it failed.
  function through(url = `http://${addresses.web}`, extra = []) {
    const p = `/s-${++counter}`;
    const r = lab.fetchFromClient(`${url}${p}`, { timeoutS: 3, extra });
    if (!r.ok) return null;
    const line = lab.requests().find((x) => x.path === p);
    return line ? line.from : null;
  }
  async function arrivesThrough(from, ms = 10000) {
    let last = null;
    const ok = await eventually(() => (last = through()) === from, ms, 100);
    assert.ok(ok, `requests did not arrive through ${from}; last from ${last}`);
  }
  // The control address the host chose for its core, as its file names it.
  const controllerNow = () => `http://${/^external-controller: (\S+)$/m.exec(fs.readFileSync(configFile, "utf8"))[1]}`;
  const secretNow = () => (/^secret: '([0-9a-f]{32})'$/m.exec(fs.readFileSync(configFile, "utf8")) || [])[1];
  const tunIndex = () => (/^(\d+): Didedu/m.exec(lab.clientRouting().links) || [])[1];
  async function connect() {
    await page.evaluate(() => toggleConnect());
    assert.ok(await eventually(() => lab.clientRouting().tun, 10000), "no TUN device after connect");
  }
  async function disconnect() {
    await page.evaluate(() => toggleConnect());
    assert.ok(await eventually(() => coreProcesses(lab).length === 0 && !lab.clientRouting().tun, 8000), "the core stayed");
  }

  test.before(async () => {
    if (missing) throw new Error(missing);
    lab = new Lab().up();
    world = await startWorld(lab);
    configFile = path.join(world.env.XDG_RUNTIME_DIR, "vavaze-raru", "config.yaml");
    ({ host, browser, page } = await signedInPage(lab, world, paths.bridge));
  });

  test.after(async () => {
    if (browser) await browser.close().catch(() => {});
    if (lab) lab.down();
  });

  test("without the secret every request is refused, PUT /configs included; no origin gets a grant", async () => {
    await connect();
    await arrivesThrough(addresses.nodeA);
    const secret = secretNow();
    const controller = controllerNow();
    assert.ok(secret, "no secret in the running configuration");
    assert.equal(fs.statSync(configFile).mode & 0o777, 0o600);
    const refusals = [];
    for (const [label, auth] of [["none", []], ["empty", ["-H", "Authorization: Bearer "]], ["wrong", ["-H", `Authorization: Bearer ${"0".repeat(32)}`]]]) {
      for (const [method, p, body] of [
        ["GET", "/version"],
        ["GET", "/configs"],
        ["PUT", "/configs?force=true", JSON.stringify({ payload: "mode: direct" })],
        ["PATCH", "/configs", JSON.stringify({ mode: "direct" })],
        ["PUT", `/proxies/${encodeURIComponent("节点选择")}`, JSON.stringify({ name: nodeB.name })],
      ]) {
        const r = curl(`${controller}${p}`, ["-X", method, ...auth, ...(body ? ["--data", body] : [])]);
        refusals.push(`${label} ${method} ${p} -> ${r.status} ${r.body.trim()}`);
        assert.equal(r.status, 401, `${label} ${method} ${p}: ${r.raw}`);
      }
    }
    for (const line of refusals) console.log(`# ${line}`);
    const ok = curl(`${controller}/version`, ["-H", `Authorization: Bearer ${secret}`]);
    assert.equal(ok.status, 200, ok.raw);
    const preflight = curl(`${controller}/configs`, [
      "-X", "OPTIONS",
      "-H", "Origin: http://evil.example",
      "-H", "Access-Control-Request-Method: PUT",
      "-H", "Access-Control-Request-Private-Network: true",
    ]);
    console.log(`# preflight from http://evil.example -> ${preflight.status}; ${preflight.headers.split("\n").slice(1).join("; ")}`);
    assert.doesNotMatch(preflight.headers, /access-control-allow-(origin|private-network)/i);
    await arrivesThrough(addresses.nodeA, 2000);
    assert.equal((await pageStatus(page)).node, nodeA.name);
  });

  test("node delays still work while connected", async () => {
    const config = await page.evaluate(() => buildProbeConfig());
    const answer = await host.call("measure_node_delays", { config, names: [nodeA.name, nodeB.name], url: `http://${siteName}/generate_204`, timeout_ms: 3000 });
    for (const r of answer.resolve.results) console.log(`# ${r.message}`);
    for (const r of answer.resolve.results) assert.ok(Number.isInteger(r.delay_ms), r.message);
    assert.equal(coreProcesses(lab).length, 1);
  });

  test("a switch to global, then to B, keeps the TUN device and an address the core handed out before", async () => {
    const tun = tunIndex();
    const core = coreProcesses(lab);
    // An address the core's DNS hands out for a name, before either switch. (It is used in global mode: in rule mode
    // the core resolves the name itself for the LAN rule, through the page's public resolvers, which the lab lacks.)
    const fake = lab.exec(lab.ns.client, "getent", ["hosts", siteName]).split(/\s+/)[0];
    assert.match(fake, /^198\.1[89]\./, `no fake address for ${siteName}`);
    const byAddress = () => through(`http://${fake}`, ["-H", `Host: ${siteName}`]);
    await page.evaluate(() => setMode("global"));
    assert.ok(await eventually(() => /^mode: global$/m.test(fs.readFileSync(configFile, "utf8")), 5000));
    assert.equal(byAddress(), addresses.nodeA, "the address handed out before the mode switch failed after it");

    // Short requests, each on a new connection, running across the switch.
    const script = `i=0; while [ $i -lt 60 ]; do i=$((i+1)); s=$(date +%s%3N);
      if curl -s --max-time 3 -o /dev/null -w '' http://${addresses.web}/loop-$i; then r=ok; else r=fail; fi;
      echo "$i $s $(date +%s%3N) $r"; sleep 0.03; done`;
    const loop = lab.spawn(lab.ns.client, "sh", ["-c", script]);
    // The switch comes once a few requests have gone through A.
    await lab.waitForOutput(loop, /^10 \d+ \d+ \w+$/m, 10000);
    const switchedAt = Date.now();
    await page.evaluate((name) => selectNode(name), nodeB.name);
    // The switch ends when the host answers: it closes what still runs through A, and a request that connected
    // through A just before the core took B is one of those.
    const switchDoneAt = Date.now();
    const done = await Promise.race([loop.exited, sleep(60000).then(() => null)]);
    assert.ok(done, "the request loop did not end");
    const rows = loop.output.trim().split("\n").map((l) => l.split(" ")).map(([i, s, e, r]) => ({ i: Number(i), s: Number(s), e: Number(e), r }));
    const from = (i) => (lab.requests().find((x) => x.path === `/loop-${i}`) || {}).from;
    const failed = rows.filter((x) => x.r !== "ok");
    const after = rows.filter((x) => x.s >= switchedAt);
    console.log(`# ${rows.length} requests, ${after.length} started after the switch (${switchedAt}..${switchDoneAt}), failed: ${JSON.stringify(failed)}`);
    assert.ok(failed.length <= 1, `more than one request failed: ${JSON.stringify(failed)}`);
    assert.ok(failed.every((x) => x.s <= switchDoneAt && x.e >= switchedAt), `a request not in flight during the switch failed: ${JSON.stringify(failed)}`);
    const settled = after.filter((x) => x.s >= switchedAt + 1000);
    assert.ok(settled.length > 5 && settled.every((x) => from(x.i) === addresses.nodeB), "requests a second after the switch did not all go through B");

    assert.equal(byAddress(), addresses.nodeB, "the address handed out before the switch does not reach the site through B");
    assert.equal(tunIndex(), tun, "the TUN device was made again");
    assert.deepEqual(coreProcesses(lab), core, "the core was restarted");
    await page.evaluate(() => setMode("rule"));
  });

  test("after switches, disconnects and reconnects in any order the node in use is the node the page shows", async () => {
    const secrets = new Set([secretNow()]);
    const steps = [
      ["select", nodeA.name],
      ["disconnect"],
      ["select", nodeB.name],
      ["connect"],
      ["select", nodeA.name],
      ["mode", "global"],
      ["disconnect"],
      ["connect"],
      ["select", nodeB.name],
      ["disconnect"],
      ["select", nodeA.name],
      ["connect"],
      ["mode", "rule"],
    ];
    for (const [what, arg] of steps) {
      if (what === "select") await page.evaluate((name) => selectNode(name), arg);
      if (what === "mode") await page.evaluate((m) => setMode(m), arg);
      if (what === "disconnect") await disconnect();
      if (what === "connect") {
        await connect();
        secrets.add(secretNow());
      }
      const status = await pageStatus(page);
      if (!status.connected) continue;
      await arrivesThrough(nodeAddress(status.node), 10000);
      // A few requests more, each on a new connection: a late restore by the core would show here.
      for (let i = 0; i < 5; i += 1) {
        assert.equal(through(), nodeAddress(status.node), `after ${what} ${arg || ""} the page shows ${status.node}`);
      }
    }
    assert.equal(secrets.size, 4, "a start reused a secret");
    await disconnect();
  });
});
