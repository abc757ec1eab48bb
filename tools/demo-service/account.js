"use strict";

// The demo customer: one account, its subscription and its account detail, all made up.

const crypto = require("node:crypto");

const GiB = 1024 ** 3;

// The credentials come from the environment, "demo" / "demo" when unset. The token is derived from them so that a
// session saved by an earlier run of the service stays valid.
function demoAccount(env = process.env) {
  const account = env.REDA_DEMO_ACCOUNT || "demo";
  const password = env.REDA_DEMO_PASSWORD || "demo";
  const derived = crypto.createHash("sha256").update(`reda-demo\n${account}\n${password}`).digest("hex").slice(0, 24);
  return {
    id: "10001",
    account,
    password,
    token: env.REDA_DEMO_TOKEN || derived,
    subscriptionKey: "demo-sub",
    profileTitle: "演示月付套餐",
  };
}

function sameSecret(given, expected) {
  const a = crypto.createHash("sha256").update(String(given)).digest();
  const b = crypto.createHash("sha256").update(String(expected)).digest();
  return crypto.timingSafeEqual(a, b);
}

function checkLogin(demo, body) {
  return Boolean(
    body &&
      typeof body.account === "string" &&
      typeof body.password === "string" &&
      sameSecret(body.account, demo.account) &&
      sameSecret(body.password, demo.password),
  );
}

const demoNodes = [
  { name: "香港 01 | 高速", server: "hk1.nodes.didedu.example", port: 443, sni: "hk1.nodes.didedu.example" },
  { name: "HK 02 IPLC", server: "hk2.nodes.didedu.example", port: 8443, obfs: "salamander" },
  { name: "新加坡 01", server: "sg1.nodes.didedu.example", port: 443 },
  { name: "日本 东京 01", server: "jp1.nodes.didedu.example", port: 443 },
  { name: "美国 洛杉矶 01", server: "us1.nodes.didedu.example", port: 443 },
  { name: "德国 法兰克福 01", server: "de1.nodes.didedu.example", port: 443 },
];

function yamlSingle(text) {
  return `'${String(text).replace(/'/g, "''")}'`;
}

// The nodes the subscription lists: the made-up ones, or those of a JSON file named by REDA_DEMO_NODES_FILE (a list
// of {name, type, server, port, password, obfs, obfs-password, sni, skip-cert-verify}), which the real-network tests
// use to point the subscription at nodes they run.
function subscriptionNodes(env = process.env) {
  if (!env.REDA_DEMO_NODES_FILE) return demoNodes;
  return JSON.parse(require("node:fs").readFileSync(env.REDA_DEMO_NODES_FILE, "utf8"));
}

// A Clash document as the service hands it out: top-level keys, the proxies list, groups and rules.
function subscriptionYaml(demo, nodes = subscriptionNodes()) {
  const lines = ["mixed-port: 7890", "allow-lan: false", "mode: rule", "log-level: info", "", "proxies:"];
  for (const node of nodes) {
    lines.push(`  - name: ${yamlSingle(node.name)}`);
    lines.push(`    type: ${node.type || "hysteria2"}`);
    lines.push(`    server: ${node.server}`);
    lines.push(`    port: ${node.port}`);
    const password = node.password === undefined ? `${demo.token}-${node.port}` : node.password;
    if (password) lines.push(`    password: ${yamlSingle(password)}`);
    if (node.password === undefined) {
      lines.push("    up: '50 Mbps'");
      lines.push("    down: '200 Mbps'");
    }
    if (node.obfs) {
      lines.push(`    obfs: ${node.obfs}`);
      lines.push(`    obfs-password: ${yamlSingle(node["obfs-password"] || "demo-obfs")}`);
    }
    if (node.sni) lines.push(`    sni: ${node.sni}`);
    lines.push(`    skip-cert-verify: ${node["skip-cert-verify"] === true}`);
  }
  lines.push("", "proxy-groups:", "  - name: 节点选择", "    type: select", "    proxies:");
  for (const node of nodes) lines.push(`      - ${yamlSingle(node.name)}`);
  lines.push("", "rules:", "  - MATCH,节点选择", "");
  return lines.join("\n");
}

function utcDate(offsetDays) {
  const date = new Date(Date.now() + offsetDays * 86400000);
  return date.toISOString().slice(0, 10);
}

function accountDetail(demo) {
  return {
    id: demo.id,
    account: demo.account,
    status: "active",
    plan: { name: demo.profileTitle, bandwidth_limit_bytes: 200 * GiB },
    traffic: { total_used_bytes: Math.round(37.5 * GiB), upload_bytes: Math.round(4.5 * GiB) },
    expires_at: `${utcDate(180)}T16:00:00Z`,
    traffic_days: [
      { date: `${utcDate(0)}T00:00:00Z`, total_used_bytes: Math.round(1.25 * GiB) },
      { date: `${utcDate(-1)}T00:00:00Z`, total_used_bytes: Math.round(2.5 * GiB) },
    ],
  };
}

module.exports = { demoAccount, checkLogin, sameSecret, subscriptionYaml, accountDetail, demoNodes };
