"use strict";

// The Windows host with the real core: reda-bridge.exe under Wine, installed as the installer lays it out (in a folder
// whose path holds non-ASCII characters, the pinned core's Windows build in bin\ beside it with the geodata, a fake
// reg.exe beside the host), finds its core the way an installation does and drives it: the version, node delays
// through a measuring core, a start without TUN, the locked control interface, a node switch without a restart, a
// core killed outright and started again, a core suspended and replaced, a node whose server stopped (the node
// check), a stop, and a host killed outright.
//
// What Wine 8 cannot do shapes the set-up: it lacks bcryptprimitives.dll (the suite puts the test build's stand-in
// into the prefix's system32), every UDP socket the core opens fails there (so the core's local port is a plain HTTP
// `port:`, never a `mixed-port:`, and the nodes speak trojan over TCP), and there is no TUN driver. The nodes are the
// Linux build of the same core, serving trojan on loopback; each resolves the test's host name to an address of its
// own (node A to 127.0.0.2, node B to 127.0.0.3), and the web server answers with the address it was reached at, so
// a request tells which node carried it.
//
// Three cases depend on the host choosing its core's controller address itself, and on core_health saying "running"
// only once the host has confirmed its core; they say so where they assert it.
//
// Places come from CTest's environment (REDA_*), or the usual build folders for a manual run:
//   node --test tests/windows/real-core.test.js

const test = require("node:test");
const assert = require("node:assert/strict");
const { spawn, execFile } = require("node:child_process");
const fs = require("node:fs");
const http = require("node:http");
const net = require("node:net");
const os = require("node:os");
const path = require("node:path");
const readline = require("node:readline");
const { sleep, eventually } = require("../support/waiting");

const root = path.resolve(__dirname, "../..");
const build = path.join(root, "build/windows");
const env = process.env;
const paths = {
  winCore: env.REDA_WIN_CORE || path.join(root, "build/core/windows/mihomo.exe"),
  core: env.REDA_CORE || path.join(root, "build/core/mihomo"),
  shippedGeodata: env.REDA_SHIPPED_GEODATA || path.join(root, "build/geodata"),
  fixture: env.REDA_GEODATA_FIXTURE || path.join(root, "build/core/geodata-fixture"),
  bridge: env.REDA_BRIDGE_EXE || path.join(build, "bin/reda-bridge.exe"),
  dll: env.REDA_TEST_DLL || path.join(build, "tests-real-core/bcryptprimitives.dll"),
  fakeReg: env.REDA_FAKE_REG || path.join(build, "tests-real-core/reg.exe"),
  suspendTool: env.REDA_SUSPEND_TOOL || path.join(build, "tests-real-core/tools/suspend-process.exe"),
  wineRun: env.REDA_WINE_RUN || path.join(root, "cmake/wine-run.sh"),
  prefix: env.REDA_WINE_PREFIX || path.join(build, "wine"),
};
const pinned = /^require github\.com\/metacubex\/mihomo (v\S+)/m.exec(
  fs.readFileSync(path.join(root, "tools/core-build/go.mod"), "utf8"),
)[1];

function missingPrerequisites() {
  for (const key of ["winCore", "core", "bridge", "dll", "fakeReg", "suspendTool", "wineRun"]) {
    if (!fs.existsSync(paths[key])) return `no ${key} at ${paths[key]}`;
  }
  const hasGeodata = ["GeoSite.dat", "Country.mmdb"].every((f) => fs.existsSync(path.join(paths.shippedGeodata, f)));
  if (!hasGeodata && !fs.existsSync(paths.fixture)) return `no geodata in ${paths.shippedGeodata}, no ${paths.fixture}`;
  for (const tool of ["wine", "curl", "openssl"]) {
    if (!env.PATH.split(":").some((dir) => dir && fs.existsSync(path.join(dir, tool)))) return `no ${tool} on PATH`;
  }
  return "";
}
const missing = missingPrerequisites();
const skip = missing && env.REDA_ALLOW_SKIP === "1" ? missing : false;

const webName = "web.reda.test";
const decoyAddress = { host: "127.0.0.1", port: 9090 };
// Where node A and node B send the test's host name.
const nodeAddress = { a: "127.0.0.2", b: "127.0.0.3" };

// ---- Processes: every one the suite starts is ended on every way out ---------------------------------------------

const children = new Set();
let marker = ""; // a part of the suite's own folder, in the command line of every Wine process it starts

function start(command, args, options = {}) {
  const child = spawn(command, args, { stdio: ["ignore", "pipe", "pipe"], ...options });
  child.output = "";
  for (const stream of [child.stdout, child.stderr]) {
    if (stream) stream.on("data", (data) => (child.output += data.toString()));
  }
  child.exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  child.on("error", (error) => (child.output += `\n${error.message}`));
  children.add(child);
  child.exited.then(() => children.delete(child));
  return child;
}

// Linux processes whose command line holds `name` and the suite's folder: the Wine processes of the programs the
// suite placed there (the host, and the cores it starts from the installation's bin folder).
function ours(name) {
  if (!marker) return [];
  const found = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    let cmdline;
    try {
      cmdline = fs.readFileSync(`/proc/${entry}/cmdline`, "utf8");
    } catch {
      continue;
    }
    // The Windows processes themselves, not the runner script that started one.
    if (cmdline.includes(marker) && cmdline.includes(name) && !cmdline.includes("wine-run.sh")) found.push(Number(entry));
  }
  return found;
}

// The command lines of processes, for a failure's message.
function describe(pids) {
  return pids.map((pid) => {
    try {
      return `${pid}: ${fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").replace(/\0/g, " ")}`;
    } catch {
      return `${pid}: gone`;
    }
  });
}

// Exactly one core process of the suite's installation (a process Wine is still starting or ending settles first).
async function assertOneCore() {
  const settled = await eventually(() => ours("mihomo.exe").length === 1, 5000);
  assert.ok(settled, `not one core process:\n${describe(ours("mihomo.exe")).join("\n")}`);
}

function endEverything() {
  for (const child of children) {
    try {
      child.kill("SIGKILL");
    } catch {}
    // Wine's own background processes may hold a copy of a pipe: the ends here are let go.
    for (const stream of [child.stdin, child.stdout, child.stderr]) if (stream) stream.destroy();
  }
  for (const pid of [...ours("reda-bridge.exe"), ...ours("mihomo.exe")]) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {}
  }
}
process.on("exit", endEverything);
for (const signal of ["SIGINT", "SIGTERM", "SIGHUP"]) {
  process.on(signal, () => {
    endEverything();
    process.exit(128 + os.constants.signals[signal]);
  });
}

// What `promise` gives within `ms`, else undefined; the timer does not outlive the answer.
function within(promise, ms) {
  let timer;
  const late = new Promise((resolve) => (timer = setTimeout(resolve, ms)));
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}


// A Linux program run to its end (killed after `timeoutMs`); answers {ok, stdout, stderr}.
function run(command, args, { timeoutMs = 60000 } = {}) {
  const options = { encoding: "utf8", timeout: timeoutMs, killSignal: "SIGKILL" };
  return new Promise((resolve) => {
    execFile(command, args, options, (error, stdout, stderr) =>
      resolve({ ok: !error, stdout, stderr: String(stderr || (error && error.message) || "") }),
    );
  });
}

const winPath = (p) => `Z:${p.replace(/\//g, "\\")}`;

// A Windows program run to its end in the suite's prefix; answers its output. Its output goes to a file, not a pipe:
// the first Wine program of a prefix starts Wine's background processes, which keep the pipes they inherit open.
async function runUnderWine(dir, args, ms = 60000) {
  const out = path.join(dir, "wine-output");
  const fd = fs.openSync(out, "w");
  const child = start("sh", [paths.wineRun, "--prefix", paths.prefix, ...args], { stdio: ["ignore", fd, fd] });
  fs.closeSync(fd);
  const ended = await within(child.exited, ms);
  if (!ended) child.kill("SIGKILL");
  return { ok: Boolean(ended) && ended.code === 0, output: fs.readFileSync(out, "utf8").replace(/\r/g, "") };
}

// ---- Servers on loopback -------------------------------------------------------------------------------------------

function listen(server, port, host) {
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, host, () => {
      server.off("error", reject);
      resolve(server.address().port);
    });
  });
}

async function freePort() {
  const server = net.createServer();
  const port = await listen(server, 0, "127.0.0.1");
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// The web server both nodes reach, on one port at node A's address and node B's: it answers with the address it was
// reached at. A 204 for the delay tests' address.
async function startWeb() {
  const answer = (request, response) => {
    if (request.url === "/generate_204") return response.writeHead(204).end();
    response.writeHead(200, { "content-type": "text/plain", connection: "close" });
    response.end(`to ${request.socket.localAddress}\n`);
  };
  for (let attempt = 0; attempt < 10; attempt++) {
    const a = http.createServer(answer);
    const port = await listen(a, 0, nodeAddress.a);
    const b = http.createServer(answer);
    try {
      await listen(b, port, nodeAddress.b);
      return { port, servers: [a, b] };
    } catch {
      a.close();
    }
  }
  throw new Error("no port free on both 127.0.0.2 and 127.0.0.3");
}

// Another program on the page's default control address: it records every request and is no core.
async function startDecoy() {
  const requests = [];
  const server = http.createServer((request, response) => {
    requests.push(`${request.method} ${request.url} authorization=${request.headers.authorization || ""}`);
    response.writeHead(404, { "content-type": "text/plain", connection: "close" }).end("not a core\n");
  });
  try {
    await listen(server, decoyAddress.port, decoyAddress.host);
  } catch (error) {
    const where = `${decoyAddress.host}:${decoyAddress.port}`;
    throw new Error(`the suite needs ${where} for a program of its own: ${error.message}`);
  }
  return { server, requests };
}

// A node that accepts connections and never says a word (`silent`), or a resolver that hangs up at once.
async function startTcpListener({ silent }) {
  const sockets = new Set();
  const server = net.createServer((socket) => {
    socket.on("error", () => {});
    if (!silent) return socket.destroy();
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
  });
  const port = await listen(server, 0, "127.0.0.1");
  server.closeAll = () => {
    for (const s of sockets) s.destroy();
  };
  return { server, port };
}

async function portOpens(port, ms, child) {
  return eventually(
    () =>
      child.exitCode === null &&
      new Promise((resolve) => {
        const socket = net.connect(port, "127.0.0.1");
        socket.once("connect", () => (socket.destroy(), resolve(true)));
        socket.once("error", () => resolve(false));
      }),
    ms,
    100,
  );
}

// A trojan node: the Linux core serving the protocol on loopback, resolving the test's host name to `webAddress`.
async function startNode(dir, which, { password, webAddress }) {
  const home = path.join(dir, `node-${which}`);
  fs.mkdirSync(home);
  const cert = path.join(home, "node.crt");
  const key = path.join(home, "node.key");
  const made = await run("openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
    "-nodes", "-days", "2", "-subj", "/CN=node.example", "-keyout", key, "-out", cert], { timeoutMs: 20000 });
  if (!made.ok) throw new Error(`openssl: ${made.stderr}`);
  const port = await freePort();
  const lines = [
    "log-level: info",
    "ipv6: false",
    "listeners:",
    "  - name: trojan-in",
    "    type: trojan",
    "    listen: 127.0.0.1",
    `    port: ${port}`,
    "    users:",
    "      - username: reda",
    `        password: '${password}'`,
    `    certificate: ${cert}`,
    `    private-key: ${key}`,
    "hosts:",
    `  '${webName}': ${webAddress}`,
    "rules:",
    "  - MATCH,DIRECT",
    "",
  ];
  fs.writeFileSync(path.join(home, "config.yaml"), lines.join("\n"));
  const node = { port };
  // Started again on the same port, with the same certificate, for a node that comes back.
  node.restart = async () => {
    node.child = start(paths.core, ["-d", home, "-f", path.join(home, "config.yaml")]);
    const up = await portOpens(port, 15000, node.child);
    if (!up) throw new Error(`node ${which} did not start:\n${node.child.output}`);
  };
  await node.restart();
  return node;
}

// ---- The configurations the page writes ------------------------------------------------------------------------

// The node blocks, both selector groups and the rules, as buildRedaConfig and buildProbeConfig in ui/script/config.js write
// them: the blocks in list order, the selected node first in 节点选择 and the others after it in list order.
function proxiesGroupsAndRules(nodes, selected, rules) {
  const q = (text) => `'${String(text).replace(/'/g, "''")}'`;
  const lines = [];
  for (const n of nodes) {
    lines.push(`  - name: ${q(n.name)}`, `    type: ${n.type}`, `    server: ${q(n.server)}`, `    port: ${n.port}`);
    lines.push(`    password: ${q(n.password)}`, "    skip-cert-verify: true");
  }
  lines.push("", "proxy-groups:", "  - name: 节点选择", "    type: select", "    proxies:");
  for (const n of [selected, ...nodes.filter((n) => n !== selected)]) lines.push(`      - ${q(n.name)}`);
  lines.push("      - DIRECT", "  - name: GLOBAL", "    type: select", "    proxies:", "      - 节点选择", "      - DIRECT");
  lines.push(`      - ${q(selected.name)}`, "", "rules:", ...rules);
  return `\n${lines.join("\n")}`;
}

// The measuring core's text (buildProbeConfig): no controller line, the host adds its own.
function probeConfig(nodes) {
  const head = ["mixed-port: 0", "allow-lan: false", "mode: rule", "log-level: warning", "ipv6: false", "", "proxies:"];
  return head.join("\n") + proxiesGroupsAndRules(nodes, nodes[0], ["  - MATCH,节点选择"]);
}

// The connecting core's text (buildRedaConfig) with the page's controller line, changed where Wine 8 or a
// loopback-only test needs it: no tun: block (no TUN driver), `port:` for `mixed-port:` (a mixed port opens a UDP
// socket, which fails under Wine 8, and takes its HTTP side down with it), and one resolver, over TCP on loopback,
// for the page's resolvers on the internet. That resolver hangs up at once: the rules' GEOIP look-ups fail without
// leaving the machine, so the test's requests reach 节点选择 with their host name, which the node resolves itself.
// (A hosts: entry would not do: the core would hand the node the address instead of the name.)
function connectText(nodes, selected, port, resolverPort) {
  const head = [
    `port: ${port}`,
    `external-controller: ${decoyAddress.host}:${decoyAddress.port}`,
    "allow-lan: false",
    "mode: rule",
    "log-level: warning",
    "ipv6: false",
    "",
    "dns:",
    "  enable: true",
    "  ipv6: false",
    "  nameserver:",
    `    - tcp://127.0.0.1:${resolverPort}`,
    "",
    "proxies:",
  ];
  const rules = ["  - GEOIP,LAN,DIRECT", "  - GEOSITE,CN,DIRECT", "  - GEOIP,CN,DIRECT,no-resolve", "  - MATCH,节点选择"];
  return head.join("\n") + proxiesGroupsAndRules(nodes, selected, rules);
}

// ---- The host ----------------------------------------------------------------------------------------------------

// reda-bridge.exe under Wine: one JSON call per line, answers matched by id. Every call is bounded in time.
class BridgeHost {
  constructor(exe, hostEnv) {
    this.waiting = new Map();
    this.sent = new Map(); // id -> the line, while unanswered
    this.nextId = 1;
    this.launch(exe, hostEnv, true);
  }

  // Starts the host with its output streamed. About one Wine start in a few hundred dies at once without running the
  // program (no output, a failure within a second); that start, and only that one, is made once more, and the calls
  // already sent go to the new host.
  launch(exe, hostEnv, mayRetry) {
    const stdio = ["pipe", "pipe", "pipe"];
    const launched = Date.now();
    let heard = false;
    const child = start("sh", [paths.wineRun, "--prefix", paths.prefix, "--stream", exe], { env: hostEnv, stdio });
    this.child = child;
    readline.createInterface({ input: child.stdout }).on("line", (line) => {
      heard = true;
      let answer;
      try {
        answer = JSON.parse(line);
      } catch {
        return;
      }
      const next = this.waiting.get(answer.id);
      this.waiting.delete(answer.id);
      this.sent.delete(answer.id);
      if (next) next(answer);
    });
    child.stdin.on("error", () => {});
    child.exited.then(({ code }) => {
      const diedAtOnce = !heard && child.output === "" && code !== 0 && Date.now() - launched < 1000;
      if (mayRetry && diedAtOnce) {
        console.log("# the Wine start of reda-bridge.exe died at once with no output; starting it once more");
        this.launch(exe, hostEnv, false);
        for (const line of this.sent.values()) this.child.stdin.write(line);
        return;
      }
      for (const next of this.waiting.values()) next({ reject: "reda-bridge.exe ended" });
      this.waiting.clear();
      this.sent.clear();
    });
  }

  call(command, args = {}, ms = 30000) {
    return new Promise((resolve) => {
      if (this.child.exitCode !== null || this.child.signalCode !== null) {
        return resolve({ reject: "reda-bridge.exe ended" });
      }
      const id = this.nextId++;
      const timer = setTimeout(() => {
        this.waiting.delete(id);
        resolve({ reject: `no answer to ${command} within ${ms} ms` });
      }, ms);
      this.waiting.set(id, (answer) => {
        clearTimeout(timer);
        resolve(answer);
      });
      const line = `${JSON.stringify({ id, command, args })}\n`;
      this.sent.set(id, line);
      this.child.stdin.write(line);
    });
  }

  async health() {
    const answer = await this.call("core_health");
    assert.ok(answer.resolve, JSON.stringify(answer));
    return answer.resolve;
  }

  // Polls core_health until the state is `state` (or the core failed or ended); answers the last record.
  async until(state, ms) {
    let last;
    await eventually(async () => {
      last = await this.health();
      return last.state === state || last.state === "failed" || last.state === "exited";
    }, ms, 200);
    return last;
  }
}

// ---- The suite ---------------------------------------------------------------------------------------------------

test.describe("the Windows host with the real core, under Wine", { skip }, () => {
  let dir, installDir, runtimeDir, toolLog, web, decoy, silent, resolver, nodeA, nodeB, host, proxyPort, connected;
  let nodes; // [A, B, wrong password, silent]

  // The page's text with `selected` chosen, on the suite's local port and resolver.
  const connectConfig = (list, selected) => connectText(list, selected, proxyPort, resolver.port);

  // One HTTP request through the core's local port: the address the web server was reached at, or the failure.
  async function throughCore(p) {
    const proxy = `http://127.0.0.1:${proxyPort}`;
    const url = `http://${webName}:${web.port}${p}`;
    const got = await run("curl", ["-sS", "--max-time", "5", "--noproxy", "", "-x", proxy, url], { timeoutMs: 10000 });
    return got.ok ? got.stdout.trim() : `failed: ${got.stderr.trim()}`;
  }

  // The address and secret the host wrote into the runtime directory's config.yaml.
  function controllerInFile() {
    const text = fs.readFileSync(path.join(runtimeDir, "config.yaml"), "utf8");
    const address = /^external-controller:\s*'?([^'\s]+)'?\s*$/m.exec(text);
    const secret = /^secret:\s*'([^']*)'\s*$/m.exec(text);
    assert.ok(address && secret, `no controller or secret in config.yaml:\n${text}`);
    return { address: address[1], secret: secret[1] };
  }

  function controlStatus(address, secret) {
    const [hostname, port] = address.split(":");
    return new Promise((resolve) => {
      const headers = secret ? { authorization: `Bearer ${secret}` } : {};
      const options = { hostname, port: Number(port), path: "/version", headers, timeout: 5000 };
      const request = http.get(options, (response) => {
        response.resume();
        resolve(response.statusCode);
      });
      request.on("timeout", () => request.destroy(new Error("timed out")));
      request.on("error", (error) => resolve(error.message));
    });
  }

  test.before(async () => {
    if (missing) throw new Error(`${missing} (REDA_ALLOW_SKIP=1 skips this suite instead)`);
    dir = fs.mkdtempSync(path.join(os.tmpdir(), "reda-win-core-"));
    marker = path.basename(dir);
    // The installation's layout: the host, the core in bin\ with the geodata beside it, a fake reg.exe beside the
    // host (the stop sequence switches the system proxy off with it).
    installDir = path.join(dir, "安装 目录");
    const bin = path.join(installDir, "bin");
    fs.mkdirSync(bin, { recursive: true });
    fs.copyFileSync(paths.bridge, path.join(installDir, "reda-bridge.exe"));
    fs.copyFileSync(paths.fakeReg, path.join(installDir, "reg.exe"));
    fs.copyFileSync(paths.winCore, path.join(bin, "mihomo.exe"));
    const shipped = ["GeoSite.dat", "Country.mmdb"].map((f) => path.join(paths.shippedGeodata, f));
    if (shipped.every((f) => fs.existsSync(f))) {
      for (const f of shipped) fs.copyFileSync(f, path.join(bin, path.basename(f)));
    } else {
      const made = await run(paths.fixture, ["-out", bin, "-cn-ip", "203.0.113.128/25", "-cn-domain", "cn.example"]);
      if (!made.ok) throw new Error(`geodata-fixture: ${made.stderr}`);
    }

    // The prefix (made on first use) and where its %TEMP% lies: the host's runtime directory is in there.
    const temp = await runUnderWine(dir, ["cmd", "/c", "winepath -u %TEMP%"]);
    const tempDir = temp.output.trim().split("\n").pop();
    if (!temp.ok || !tempDir || !fs.existsSync(tempDir)) throw new Error(`no %TEMP% in the prefix: ${temp.output}`);
    runtimeDir = path.join(tempDir, "vavaze-raru");
    // Go programs abort on Wine 8 without bcryptprimitives.dll. A later Wine brings its own: that one stays.
    const system32 = path.join(paths.prefix, "drive_c/windows/system32/bcryptprimitives.dll");
    if (!fs.existsSync(system32) || !fs.readFileSync(system32).includes("Wine builtin DLL")) {
      fs.copyFileSync(paths.dll, system32);
    }

    web = await startWeb();
    decoy = await startDecoy();
    silent = await startTcpListener({ silent: true });
    resolver = await startTcpListener({ silent: false });
    [nodeA, nodeB] = await Promise.all([
      startNode(dir, "a", { password: "pass-a", webAddress: nodeAddress.a }),
      startNode(dir, "b", { password: "pass-b", webAddress: nodeAddress.b }),
    ]);
    const a = { name: "香港 A | 实测", type: "trojan", server: "127.0.0.1", port: nodeA.port, password: "pass-a" };
    const b = { name: "日本 B", type: "trojan", server: "127.0.0.1", port: nodeB.port, password: "pass-b" };
    nodes = [a, b, { ...a, name: "密码错误", password: "wrong" }, { ...a, name: "无响应", port: silent.port }];
    proxyPort = await freePort();

    // The core is found the way an installation finds it: nothing points at it.
    toolLog = path.join(dir, "tool-events.log");
    const hostEnv = { ...env, FAKE_TOOL_LOG: winPath(toolLog) };
    delete hostEnv.DIZOZE_ROVADE;
    host = new BridgeHost(path.join(installDir, "reda-bridge.exe"), hostEnv);
  });

  test.after(async () => {
    if (host && host.child.exitCode === null && host.child.signalCode === null) {
      host.child.stdin.end();
      await within(host.child.exited, 15000);
    }
    endEverything();
    const servers = [...(web ? web.servers : []), decoy && decoy.server, silent && silent.server];
    for (const s of [...servers, resolver && resolver.server].filter(Boolean)) {
      if (s.closeAll) s.closeAll();
      if (s.closeAllConnections) s.closeAllConnections();
      s.close();
    }
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  test("core_status gives the pinned core's version line, from the installation's bin folder", async () => {
    const answer = await host.call("core_status");
    assert.ok(answer.resolve, JSON.stringify(answer));
    const { ok, message } = answer.resolve;
    assert.equal(ok, true, message);
    assert.match(message, new RegExp(`^Mihomo Meta ${pinned.replace(/\./g, "\\.")} windows amd64 `));
    assert.ok(message.endsWith(`安装 目录\\bin\\mihomo.exe)`), message);
  });

  test("not connected: a measuring core gives a figure, 失败 and 超时, then ends", async () => {
    const names = [nodes[0].name, nodes[1].name, "密码错误", "无响应"];
    const answer = await host.call(
      "measure_node_delays",
      { config: probeConfig(nodes), names, url: `http://${webName}:${web.port}/generate_204`, timeout_ms: 3000 },
      45000,
    );
    assert.ok(answer.resolve, JSON.stringify(answer));
    const results = answer.resolve.results;
    for (const r of results) console.log(`# ${r.message}`);
    assert.deepEqual(results.map((r) => r.name), names);
    const [a, b, wrong, quiet] = results;
    for (const r of [a, b]) {
      assert.equal(r.outcome, "ok", r.message);
      assert.ok(Number.isInteger(r.delay_ms), r.message);
      assert.equal(r.message, `${r.name}：${r.delay_ms} ms`);
    }
    assert.equal(wrong.outcome, "failed", wrong.message);
    assert.match(wrong.message, /^密码错误：失败（.+）$/);
    assert.equal(quiet.outcome, "timeout", quiet.message);
    assert.equal(quiet.message, "无响应：超时");
    assert.ok(await eventually(() => ours("mihomo.exe").length === 0, 10000), "the measuring core was left running");
    assert.equal((await host.health()).state, "idle");
  });

  test("start_core without TUN runs the core, and traffic goes through the first node", async () => {
    const answer = await host.call("start_core", { config: connectConfig(nodes, nodes[0]) });
    assert.ok(answer.resolve && answer.resolve.ok, JSON.stringify(answer));
    // The host says "starting" until it has confirmed its own core (its controller answers the host's secret alone,
    // the nodes and groups are loaded), then "running". Today's host says "running" as soon as the process exists;
    // the wait takes either.
    const health = await host.until("running", 30000);
    assert.equal(health.state, "running", JSON.stringify(health));
    assert.ok(Number.isInteger(health.pid), JSON.stringify(health));
    await assertOneCore();
    connected = health;
    // The local port may open a moment after the controller.
    let got;
    await eventually(async () => !(got = await throughCore("/first")).startsWith("failed"), 15000, 250);
    assert.equal(got, `to ${nodeAddress.a}`);
  });

  test("the control interface: the host's own address, answering its secret alone", async (t) => {
    if (!connected) return t.skip("no core runs");
    const { address, secret } = controllerInFile();
    console.log(`# controller ${address}`);
    // Depends on the host choosing its core's controller address itself at every start (a free loopback port,
    // written over the page's line) and on "running" meaning that it has confirmed the controller (hence no wait
    // here). Today's host keeps the page's 127.0.0.1:9090, where another program listens: the core cannot open its
    // controller there, and this case fails.
    assert.notEqual(address, `${decoyAddress.host}:${decoyAddress.port}`, "the controller is the page's address");
    assert.match(address, /^127\.0\.0\.1:\d+$/);
    assert.ok(secret.length >= 32, "a short secret");
    assert.equal(await controlStatus(address, ""), 401);
    assert.equal(await controlStatus(address, `${secret}x`), 401);
    assert.equal(await controlStatus(address, secret), 200);
  });

  test("a node switch reaches the running core without a restart; traffic moves to the other node", async (t) => {
    if (!connected) return t.skip("no core runs");
    const answer = await host.call("start_core", { config: connectConfig(nodes, nodes[1]) });
    assert.ok(answer.resolve && answer.resolve.ok, JSON.stringify(answer));
    const health = await host.until("running", 30000);
    assert.equal(health.state, "running", JSON.stringify(health));
    let got;
    await eventually(async () => (got = await throughCore("/second")) === `to ${nodeAddress.b}`, 15000, 250);
    assert.equal(got, `to ${nodeAddress.b}`);
    // Depends on the host's own controller address: today's host asks the page's 127.0.0.1:9090, where the other
    // program answers, takes that for a core that refused the switch and starts a fresh core instead.
    assert.equal(health.pid, connected.pid, "the core was restarted for a node switch");
    await assertOneCore();
  });

  // Waits until the host says running for a core other than `before`'s and a request to `path` goes through the
  // local port to node B; that core becomes the suite's connection. Answers the record and the time since `since`.
  async function replaced(before, since, path, limitMs) {
    let health, got;
    const back = await eventually(async () => {
      health = await host.health();
      if (health.state !== "running" || health.pid === before.pid) return false;
      got = await throughCore(path);
      return got === `to ${nodeAddress.b}`;
    }, limitMs, 100);
    assert.ok(back, `not back within ${limitMs / 1000} s: ${JSON.stringify(health)} ${got}`);
    connected = health;
    return { health, took: Date.now() - since };
  }

  test("a core killed outright is started again: running and routing within 3 s", async (t) => {
    if (!connected) return t.skip("no core runs");
    const before = await host.until("running", 15000);
    assert.equal(before.state, "running", JSON.stringify(before));
    const cores = ours("mihomo.exe");
    assert.equal(cores.length, 1, describe(cores).join("\n"));
    const killed = Date.now();
    process.kill(cores[0], "SIGKILL");
    const { health, took } = await replaced(before, killed, "/healed", 10000);
    console.log(`# a killed core was routing again after ${took} ms (pid ${before.pid} -> ${health.pid})`);
    assert.ok(took <= 3000, `back only after ${took} ms`);
    // A healed core reads as any running one: no failure kind, not reconnecting.
    assert.equal(health.kind, null, JSON.stringify(health));
    assert.equal(health.reconnecting, false, JSON.stringify(health));
    await assertOneCore();
  });

  test("a core whose threads are all suspended is noticed, ended and replaced: running and routing within 8 s", async (t) => {
    if (!connected) return t.skip("no core runs");
    const before = await host.until("running", 15000);
    assert.equal(before.state, "running", JSON.stringify(before));
    // The core lives and holds its port, and answers nothing: a hung core, as the system suspends it.
    const suspended = await runUnderWine(dir, [paths.suspendTool, String(before.pid)], 30000);
    assert.ok(suspended.ok, `suspend-process: ${suspended.output}`);
    const { health, took } = await replaced(before, Date.now(), "/after-hang", 15000);
    console.log(`# a suspended core was replaced and routing after ${took} ms (pid ${before.pid} -> ${health.pid})`);
    assert.ok(took <= 8000, `back only after ${took} ms`);
    await assertOneCore();
  });

  test("a probe address given: the node's server stopped reads node_ok false within 60 s, true once back", async (t) => {
    if (!connected) return t.skip("no core runs");
    // The same text with an address the node check fetches through the selected node (B): a steer, no restart.
    const probeUrl = `http://${webName}:${web.port}/generate_204`;
    const answer = await host.call("start_core", { config: connectConfig(nodes, nodes[1]), probeUrl });
    assert.ok(answer.resolve && answer.resolve.ok, JSON.stringify(answer));
    let health;
    await eventually(async () => (health = await host.health()).node_ok === true, 20000, 250);
    assert.equal(health.node_ok, true, `node B never checked as answering: ${JSON.stringify(health)}`);
    nodeB.child.kill("SIGKILL");
    await nodeB.child.exited;
    const stopped = Date.now();
    await eventually(async () => (health = await host.health()).node_ok === false, 60000, 500);
    console.log(`# node_ok false ${Date.now() - stopped} ms after node B's server stopped`);
    assert.equal(health.state, "running", JSON.stringify(health));
    assert.equal(health.node_ok, false, JSON.stringify(health));
    assert.equal(health.node, nodes[1].name);
    assert.equal(health.message, `当前节点无响应：${nodes[1].name}`);
    assert.equal(health.pid, connected.pid, "the core was restarted for a node that does not answer");

    // The node's server back on its port: the mark is cleared by a later check, which comes sooner for a node
    // that does not answer.
    await nodeB.restart();
    const restarted = Date.now();
    await eventually(async () => (health = await host.health()).node_ok === true, 30000, 500);
    console.log(`# node_ok true ${Date.now() - restarted} ms after node B's server came back`);
    assert.equal(health.node_ok, true, JSON.stringify(health));
    assert.equal(health.message, "内核运行中", JSON.stringify(health));
    assert.equal(health.pid, connected.pid, JSON.stringify(health));
  });

  test("stop_core ends the core and switches the system proxy off; the host is idle", async () => {
    const answer = await host.call("stop_core");
    assert.ok(answer.resolve && answer.resolve.ok, JSON.stringify(answer));
    const health = await host.until("idle", 15000);
    assert.equal(health.state, "idle", JSON.stringify(health));
    assert.ok(await eventually(() => ours("mihomo.exe").length === 0, 10000), "the core is still running");
    assert.equal((await throughCore("/stopped")).startsWith("failed"), true);
    // Through the reg.exe beside the host, which Windows finds before its own.
    const tools = fs.existsSync(toolLog) ? fs.readFileSync(toolLog, "utf8") : "";
    assert.match(tools, /^reg add HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings \/v ProxyEnable /m);
  });

  test("a host killed outright takes its core along (the job object)", async () => {
    const answer = await host.call("start_core", { config: connectConfig(nodes, nodes[0]) });
    assert.ok(answer.resolve && answer.resolve.ok, JSON.stringify(answer));
    const health = await host.until("running", 30000);
    assert.equal(health.state, "running", JSON.stringify(health));
    await assertOneCore();
    const bridge = ours("reda-bridge.exe");
    assert.equal(bridge.length, 1, `the host's Wine processes: ${bridge}`);
    process.kill(bridge[0], "SIGKILL");
    assert.ok(await eventually(() => ours("reda-bridge.exe").length === 0, 5000), "the host survived SIGKILL");
    const gone = await eventually(() => ours("mihomo.exe").length === 0, 15000);
    assert.ok(gone, `the core outlived its host:\n${describe(ours("mihomo.exe")).join("\n")}`);
  });

  test("another program on 127.0.0.1:9090 got no request during the whole suite", () => {
    // Depends on the host choosing its core's controller address itself (see the control-interface case): today's
    // host sends its secret there.
    assert.equal(decoy.requests.length, 0, `${decoy.requests.length} requests, the first: ${decoy.requests[0]}`);
  });
});
