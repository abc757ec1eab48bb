"use strict";

// A small network made of namespaces, for tests that send real traffic through the real core:
//
//   client ── router ─┬─ node-a   (a hysteria2 node)
//   (app, core, TUN)  ├─ node-b   (a hysteria2 node with obfuscation)
//                     └─ web      (the "internet" web server, a CN-listed one, and a LAN one)
//
// Only documentation ranges and one private (LAN) range are used, only inside namespaces made here; none is joined
// to the machine's own interfaces, so nothing can leave the machine. Every namespace, process and file the lab makes
// is removed by down(), which also runs on exit, on SIGINT/SIGTERM and on an uncaught failure.

const { execFile, execFileSync, spawn } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { sleep, eventually } = require("../../support/waiting");

const addresses = {
  client: "192.0.2.2",
  router: { client: "192.0.2.1", nodeA: "198.51.100.1", nodeB: "198.51.100.17", web: "203.0.113.1", cn: "203.0.113.129", lan: "10.77.0.1" },
  nodeA: "198.51.100.2",
  nodeB: "198.51.100.18",
  web: "203.0.113.10",
  cnWeb: "203.0.113.130",
  lanWeb: "10.77.0.10",
  // Where the client's resolver sends queries; only the core's DNS hijack answers there.
  dns: "203.0.113.53",
};
const cnNetwork = "203.0.113.128/25";
const cnDomain = "cn-site.example";
const prefix = "rdnet";

const live = new Set();

function run(command, args, options = {}) {
  return execFileSync(command, args, { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"], timeout: 20000, ...options });
}

function tryRun(command, args) {
  try {
    return run(command, args);
  } catch {
    return "";
  }
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

// Namespaces of an earlier run whose test process is gone (killed before it could clean up).
function removeStale() {
  for (const line of tryRun("ip", ["netns", "list"]).split("\n")) {
    const match = new RegExp(`^(${prefix}(\\d+)-\\S+)`).exec(line);
    if (match && !alive(Number(match[2]))) removeNamespace(match[1]);
  }
}

function removeNamespace(ns) {
  for (const pid of tryRun("ip", ["netns", "pids", ns]).split(/\s+/).filter(Boolean)) {
    try {
      process.kill(Number(pid), "SIGKILL");
    } catch {}
  }
  tryRun("ip", ["netns", "del", ns]);
  fs.rmSync(`/etc/netns/${ns}`, { recursive: true, force: true });
}

class Lab {
  constructor() {
    this.id = `${prefix}${process.pid}`;
    this.ns = {};
    for (const name of ["client", "router", "nodeA", "nodeB", "web"]) this.ns[name] = `${this.id}-${name}`;
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), "reda-net-"));
    this.children = [];
    this.webLog = path.join(this.dir, "web.log");
    this.downed = false;
  }

  // Builds the namespaces and their links; throws (after removing what it made) when the machine cannot.
  up() {
    live.add(this);
    removeStale();
    for (const ns of Object.values(this.ns)) run("ip", ["netns", "add", ns]);
    for (const ns of Object.values(this.ns)) this.exec(ns, "ip", ["link", "set", "lo", "up"]);
    const r = this.ns.router;
    const link = (ns, here, there, hereAddr, thereAddr, len) => {
      run("ip", ["-n", r, "link", "add", here, "type", "veth", "peer", "name", there, "netns", ns]);
      run("ip", ["-n", r, "addr", "add", `${hereAddr}/${len}`, "dev", here]);
      run("ip", ["-n", ns, "addr", "add", `${thereAddr}/${len}`, "dev", there]);
      run("ip", ["-n", r, "link", "set", here, "up"]);
      run("ip", ["-n", ns, "link", "set", there, "up"]);
    };
    link(this.ns.client, "r-client", "eth0", addresses.router.client, addresses.client, 28);
    link(this.ns.nodeA, "r-nodea", "eth0", addresses.router.nodeA, addresses.nodeA, 28);
    link(this.ns.nodeB, "r-nodeb", "eth0", addresses.router.nodeB, addresses.nodeB, 28);
    link(this.ns.web, "r-web", "eth0", addresses.router.web, addresses.web, 28);
    link(this.ns.web, "r-cn", "eth1", addresses.router.cn, addresses.cnWeb, 28);
    link(this.ns.web, "r-lan", "eth2", addresses.router.lan, addresses.lanWeb, 24);
    for (const [ns, via] of [
      [this.ns.client, addresses.router.client],
      [this.ns.nodeA, addresses.router.nodeA],
      [this.ns.nodeB, addresses.router.nodeB],
      [this.ns.web, addresses.router.web],
    ])
      run("ip", ["-n", ns, "route", "add", "default", "via", via]);
    // Answers from the CN and LAN addresses leave by the link they belong to.
    run("ip", ["-n", this.ns.web, "route", "add", "192.0.2.0/24", "via", addresses.router.web]);
    this.exec(r, "sysctl", ["-qw", "net.ipv4.ip_forward=1"]);
    // The client's resolver asks an address only the core's DNS hijack answers; the core itself finds the CN site
    // in the hosts file, as a core with its own resolver would on the internet.
    const etc = `/etc/netns/${this.ns.client}`;
    fs.mkdirSync(etc, { recursive: true });
    fs.writeFileSync(`${etc}/resolv.conf`, `nameserver ${addresses.dns}\noptions timeout:2 attempts:1\n`);
    fs.writeFileSync(`${etc}/hosts`, `127.0.0.1 localhost\n${addresses.cnWeb} www.${cnDomain}\n`);
    return this;
  }

  exec(ns, command, args, options) {
    return run("ip", ["netns", "exec", ns, command, ...args], options);
  }

  // Starts a program in a namespace; the lab ends it in down() unless the test ended it before.
  spawn(ns, command, args, options = {}) {
    const child = spawn("ip", ["netns", "exec", ns, command, ...args], { stdio: ["ignore", "pipe", "pipe"], ...options });
    child.output = "";
    for (const stream of [child.stdout, child.stderr]) {
      if (stream) stream.on("data", (data) => (child.output += data.toString()));
    }
    child.exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
    this.children.push(child);
    return child;
  }

  async waitForOutput(child, pattern, ms) {
    const deadline = Date.now() + ms;
    while (Date.now() < deadline) {
      if (pattern.test(child.output)) return;
      if (child.exitCode !== null) break;
      await sleep(50);
    }
    throw new Error(`no ${pattern} from ${child.spawnargs.slice(3).join(" ")} within ${ms} ms:\n${child.output}`);
  }

  // A self-signed certificate for a node (the subscription sets skip-cert-verify), in its home directory: the core
  // reads files only from there.
  certificate(home) {
    const cert = path.join(home, "node.crt");
    const key = path.join(home, "node.key");
    if (!fs.existsSync(cert)) {
      run("openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
        "-subj", "/CN=node.example", "-keyout", key, "-out", cert]);
    }
    return { cert, key };
  }

  // A hysteria2 node: a second core serving the protocol through a listener, leaving directly.
  async startNode(which, { core, password, obfsPassword }) {
    const home = path.join(this.dir, `node-${which}`);
    fs.mkdirSync(home, { recursive: true });
    const { cert, key } = this.certificate(home);
    const lines = [
      "log-level: info",
      "listeners:",
      "  - name: hy2-in",
      "    type: hysteria2",
      "    listen: 0.0.0.0",
      "    port: 443",
      "    users:",
      `      reda: '${password}'`,
      `    certificate: ${cert}`,
      `    private-key: ${key}`,
    ];
    if (obfsPassword) lines.push("    obfs: salamander", `    obfs-password: '${obfsPassword}'`);
    // The address the page's speed test asks for is the lab's web server.
    lines.push("hosts:", `  'www.gstatic.com': ${addresses.web}`);
    lines.push("dns:", "  enable: true", "  use-hosts: true", "  nameserver:", `    - ${addresses.dns}`);
    lines.push("rules:", "  - MATCH,DIRECT", "");
    fs.writeFileSync(path.join(home, "config.yaml"), lines.join("\n"));
    const ns = which === "a" ? this.ns.nodeA : this.ns.nodeB;
    const child = this.spawn(ns, core, ["-d", home, "-f", path.join(home, "config.yaml")]);
    await this.waitForOutput(child, /Hysteria2.*listening|listening at|Listen.*443|443|listen err/i, 15000);
    if (/listen err/.test(child.output)) throw new Error(`node ${which} did not start:\n${child.output}`);
    return child;
  }

  // A slow path to node A: a relay in the router holding each datagram towards the node `ms` long. Answers the
  // address and port a subscription names to take that path.
  async startSlowPath(ms) {
    const relay = path.join(__dirname, "udp-delay.js");
    const child = this.spawn(this.ns.router, process.execPath, [relay, addresses.router.nodeA, "4443", addresses.nodeA, "443", String(ms)]);
    await this.waitForOutput(child, /^listening/m, 10000);
    return { server: addresses.router.nodeA, port: 4443 };
  }

  async startWeb() {
    const server = path.join(__dirname, "web-server.js");
    const child = this.spawn(this.ns.web, process.execPath, [server, this.webLog, "80"]);
    await this.waitForOutput(child, /^listening/m, 10000);
    return child;
  }

  // Every request the web server saw so far: {to, from, path, host}.
  requests() {
    if (!fs.existsSync(this.webLog)) return [];
    return fs.readFileSync(this.webLog, "utf8").split("\n").filter(Boolean).map((line) => JSON.parse(line));
  }

  // Runs curl in the client namespace; answers {ok, body}.
  fetchFromClient(url, { timeoutS = 5, extra = [] } = {}) {
    try {
      const body = this.exec(this.ns.client, "curl", ["-sS", "--max-time", String(timeoutS), ...extra, url], {
        timeout: (timeoutS + 5) * 1000,
      });
      return { ok: true, body };
    } catch (error) {
      return { ok: false, body: String(error.stderr || error.message) };
    }
  }

  // The same without holding up the event loop (for requests made while events arrive); answers {ok, body}.
  fetchFromClientAsync(url, { timeoutS = 5, extra = [] } = {}) {
    return new Promise((resolve) => {
      execFile("ip", ["netns", "exec", this.ns.client, "curl", "-sS", "--max-time", String(timeoutS), ...extra, url],
        { encoding: "utf8", timeout: (timeoutS + 5) * 1000 },
        (error, stdout, stderr) => resolve(error ? { ok: false, body: String(stderr || error.message) } : { ok: true, body: stdout }));
    });
  }

  // The TUN device and the core's routing rules in the client namespace.
  clientRouting() {
    const links = tryRun("ip", ["-n", this.ns.client, "-o", "link", "show"]);
    const rules = tryRun("ip", ["-n", this.ns.client, "rule", "show"]);
    const coreRules = rules.split("\n").filter((line) => /^(90\d\d):/.test(line));
    return { tun: /: Didedu[:@]/.test(links), coreRules, rules, links };
  }

  pidsIn(ns) {
    return tryRun("ip", ["netns", "pids", ns]).split(/\s+/).filter(Boolean).map(Number);
  }

  down() {
    if (this.downed) return;
    this.downed = true;
    live.delete(this);
    for (const child of this.children) {
      if (child.exitCode === null && child.signalCode === null) {
        try {
          child.kill("SIGKILL");
        } catch {}
      }
    }
    for (const ns of Object.values(this.ns)) removeNamespace(ns);
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

function downAll() {
  for (const lab of [...live]) lab.down();
}
process.on("exit", downAll);
for (const signal of ["SIGINT", "SIGTERM", "SIGHUP"]) {
  process.on(signal, () => {
    downAll();
    process.exit(128 + os.constants.signals[signal]);
  });
}

// What the suite needs of the machine, or why it cannot run.
function missingPrerequisites() {
  if (process.getuid && process.getuid() !== 0) return "the real-network tests need root (network namespaces)";
  if (!fs.existsSync("/dev/net/tun")) return "the real-network tests need /dev/net/tun";
  for (const tool of ["ip", "curl", "openssl"]) {
    if (!tryRun("sh", ["-c", `command -v ${tool}`])) return `the real-network tests need ${tool}`;
  }
  return "";
}

module.exports = { Lab, addresses, cnNetwork, cnDomain, eventually, sleep, missingPrerequisites };
