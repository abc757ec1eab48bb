"use strict";

// The ways a connected client's traffic could leave around the core, opened in the lab:
//   - IPv6: the client's uplink and the web server get IPv6 addresses (a private range) and routes the core does
//     not carry; a request to the web server's IPv6 address that arrives from the client's own is a leak;
//   - DNS: the resolver address the client's resolv.conf names gets a listener that records every query; a query
//     that reaches it went around the core's DNS hijack.
// Everything stays inside the lab's namespaces and ends with it.

const fs = require("node:fs");
const path = require("node:path");
const { execFileSync } = require("node:child_process");
const { addresses } = require("./lab");

const v6 = { client: "fd77:1::2", routerClient: "fd77:1::1", routerWeb: "fd77:3::1", web: "fd77:3::10" };

const dnsRecorder = `
const dgram = require("node:dgram");
const fs = require("node:fs");
const [log, address] = process.argv.slice(1);
const socket = dgram.createSocket("udp4");
socket.on("message", (message, from) => {
  // The first question's name, label by label.
  const labels = [];
  for (let at = 12; at < message.length && message[at] > 0 && labels.length < 64; at += message[at] + 1)
    labels.push(message.subarray(at + 1, at + 1 + message[at]).toString("latin1"));
  fs.appendFileSync(log, JSON.stringify({ from: from.address, name: labels.join(".") }) + "\\n");
});
socket.bind(53, address, () => console.log("listening"));
`;

async function openLeaks(lab) {
  const ip = (ns, ...args) => execFileSync("ip", ["-n", ns, ...args], { stdio: "pipe", timeout: 10000 });
  const { client, router, web } = lab.ns;
  lab.exec(router, "sysctl", ["-qw", "net.ipv6.conf.all.forwarding=1"]);
  ip(router, "-6", "addr", "add", `${v6.routerClient}/64`, "dev", "r-client", "nodad");
  ip(router, "-6", "addr", "add", `${v6.routerWeb}/64`, "dev", "r-web", "nodad");
  ip(client, "-6", "addr", "add", `${v6.client}/64`, "dev", "eth0", "nodad");
  ip(client, "-6", "route", "add", "default", "via", v6.routerClient);
  ip(web, "-6", "addr", "add", `${v6.web}/64`, "dev", "eth0", "nodad");
  ip(web, "-6", "route", "add", "default", "via", v6.routerWeb);
  const server = lab.spawn(web, process.execPath, [path.join(__dirname, "web-server.js"), lab.webLog, "80", v6.web]);
  await lab.waitForOutput(server, /^listening/m, 10000);

  ip(web, "addr", "add", `${addresses.dns}/32`, "dev", "lo");
  ip(router, "route", "add", `${addresses.dns}/32`, "via", addresses.web);
  const dnsLog = path.join(lab.dir, "dns.log");
  const recorder = lab.spawn(web, process.execPath, ["-e", dnsRecorder, dnsLog, addresses.dns]);
  await lab.waitForOutput(recorder, /^listening/m, 10000);

  let counter = 0;
  return {
    v6,
    // Asks for the web server's IPv6 address: the request as the web server saw it when it came from the client's
    // own address (a leak), else null.
    async ipv6Leak(label) {
      const p = `/${label}-v6-${++counter}`;
      await lab.fetchFromClientAsync(`http://[${v6.web}]${p}`, { timeoutS: 2, extra: ["-6"] });
      return lab.requests().find((r) => r.path === p && r.from === v6.client) || null;
    },
    // Looks up a name no one else asks for through the client's resolver: the queries for it that reached the
    // resolver address (a leak); the answer is the core's (a fake address) when hijacked.
    dnsLeak(label) {
      const name = `${label}-${++counter}.leak.example`;
      let answer = "";
      try {
        answer = lab.exec(client, "getent", ["ahostsv4", name], { timeout: 8000 });
      } catch {}
      const seen = fs.existsSync(dnsLog) ? fs.readFileSync(dnsLog, "utf8").split("\n").filter(Boolean).map((l) => JSON.parse(l)) : [];
      return { leaked: seen.filter((q) => q.name.toLowerCase() === name), answer: answer.split("\n")[0] || "" };
    },
  };
}

module.exports = { openLeaks, v6 };
