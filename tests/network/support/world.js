"use strict";

// The pieces every real-network scenario starts from: the core the host finds (a link to the pinned core, with
// test geodata beside it), the demo service handing out a subscription of the lab's nodes, and the host's
// environment. Paths come from CTest's environment, or the usual build folders.

const fs = require("node:fs");
const path = require("node:path");
const { execFileSync } = require("node:child_process");
const { addresses, cnNetwork, cnDomain } = require("./lab");

const root = path.resolve(__dirname, "../../..");
const build = path.join(root, "build/linux");
const paths = {
  root,
  core: process.env.REDA_CORE || path.join(root, "build/core/mihomo"),
  fixture: process.env.REDA_GEODATA_FIXTURE || path.join(root, "build/core/geodata-fixture"),
  bridge: process.env.REDA_BRIDGE || path.join(build, "bin/reda-bridge"),
  app: process.env.REDA_DEMO_APP || path.join(build, "bin/didedu-reda-demo"),
  fakes: process.env.REDA_FAKES || path.join(build, "fakes"),
  standInLogind: process.env.REDA_STAND_IN_LOGIND || path.join(build, "tests/stand-in-logind"),
  artifacts: process.env.REDA_ARTIFACTS || path.join(build, "network-test"),
};

const nodeA = { name: "香港 A | 实测", server: addresses.nodeA, port: 443, password: "pass-a", "skip-cert-verify": true };
const nodeB = {
  name: "日本 B 混淆",
  server: addresses.nodeB,
  port: 443,
  password: "pass-b",
  obfs: "salamander",
  "obfs-password": "obfs-b",
  "skip-cert-verify": true,
};

// Everything a scenario's host needs, in the lab: nodes A and B, the web server, the core with geodata, the demo
// service (on `demoPort`, or any free port), and the host's environment. `setNodes` changes the subscription.
async function startWorld(lab, { demoPort = "0", nodes = [nodeA, nodeB] } = {}) {
  const coreDir = path.join(lab.dir, "core");
  fs.mkdirSync(coreDir);
  fs.symlinkSync(paths.core, path.join(coreDir, "mihomo"));
  execFileSync(paths.fixture, ["-out", coreDir, "-cn-ip", cnNetwork, "-cn-domain", cnDomain]);
  await lab.startNode("a", { core: paths.core, password: nodeA.password });
  await lab.startNode("b", { core: paths.core, password: nodeB.password, obfsPassword: nodeB["obfs-password"] });
  await lab.startWeb();
  const nodesFile = path.join(lab.dir, "nodes.json");
  const setNodes = (list) => fs.writeFileSync(nodesFile, JSON.stringify(list));
  setNodes(nodes);
  const demo = lab.spawn(lab.ns.client, process.execPath, [path.join(root, "tools/demo-service/server.js"), "--port", demoPort], {
    env: { ...process.env, REDA_DEMO_NODES_FILE: nodesFile },
  });
  await lab.waitForOutput(demo, /^listening /m, 10000);
  const origin = /^listening (\S+)/m.exec(demo.output)[1];
  const run = path.join(lab.dir, "run");
  fs.mkdirSync(run, { mode: 0o700 });
  const events = path.join(lab.dir, "events");
  // A home of its own, so a test can tell that the core wrote nothing outside the runtime directory.
  const home = path.join(lab.dir, "home");
  fs.mkdirSync(home);
  const env = {
    ...process.env,
    HOME: home,
    XDG_RUNTIME_DIR: run,
    DIZOZE_ROVADE: path.join(coreDir, "mihomo"),
    PATH: `${paths.fakes}:${process.env.PATH}`,
    FAKE_TOOL_LOG: events,
  };
  return { coreDir, origin, env, events, setNodes, demo };
}

// Processes named mihomo in a namespace.
function coreProcesses(lab) {
  return lab.pidsIn(lab.ns.client).filter((pid) => {
    try {
      return fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim() === "mihomo";
    } catch {
      return false;
    }
  });
}

// How often the fake system tools saw the proxy switched off.
function proxyResets(events) {
  return fs.existsSync(events) ? fs.readFileSync(events, "utf8").split("\n").filter((l) => l.startsWith("gsettings set ")).length : 0;
}

module.exports = { paths, nodeA, nodeB, startWorld, coreProcesses, proxyResets };
