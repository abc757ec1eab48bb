"use strict";

// A core that carries network capabilities, run by a user without root rights, as the Debian package installs it:
// the core file belongs to one group (mode 0750) and has cap_net_admin, and the geodata is the one the packages ship
// (scripts/build-geodata.sh), not the tests' fixture. Two set-ups:
//   - default: the build's own core, copied and given its group and capabilities here, with the built geodata;
//   - REDA_INSTALLED=1: the installed package itself (/usr/lib/didedu-reda/reda-bridge, its core and geodata),
//     with nothing added by hand (no DIZOZE_ROVADE).
// A member of the group connects and traffic leaves through a node; a user outside it is told at once how to join;
// and a host killed with SIGKILL leaves no core, TUN device or routing rule behind, although Linux drops the
// parent-death signal of a program that gains capabilities.

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { execFileSync } = require("node:child_process");
const { Lab, addresses, eventually, missingPrerequisites } = require("./support/lab");
const { BridgeHost, launchBrowserIn, openPage, signIn, pageStatus } = require("./support/host");
const { paths, nodeA, startWorld, coreProcesses: coresIn } = require("./support/world");

const installed = process.env.REDA_INSTALLED === "1";
const packageDir = "/usr/lib/didedu-reda";
const coreGroup = installed ? "didedu-reda" : "reda-net-core";
const shippedGeodata = process.env.REDA_SHIPPED_GEODATA || path.join(paths.root, "build/geodata");
const member = "reda-net-member";
const outsider = "reda-net-outsider";

function prerequisites() {
  const missing = missingPrerequisites();
  if (missing) return missing;
  for (const tool of ["setcap", "setpriv", "useradd"]) {
    try {
      execFileSync("sh", ["-c", `command -v ${tool}`]);
    } catch {
      return `the capability tests need ${tool}`;
    }
  }
  if (installed && !fs.existsSync(`${packageDir}/mihomo`)) return `no packaged core at ${packageDir}/mihomo`;
  if (!installed && !fs.existsSync(paths.core)) return `no core at ${paths.core}`;
  if (!installed && !fs.existsSync(path.join(shippedGeodata, "GeoSite.dat"))) return `no built geodata in ${shippedGeodata}`;
  return "";
}
const missing = prerequisites();
const skip = missing && process.env.REDA_ALLOW_SKIP === "1" ? missing : false;

function sh(command, args) {
  return execFileSync(command, args, { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
}
function tryRemoveUser(name) {
  try {
    sh("userdel", [name]);
  } catch {}
}
function ids(name) {
  return { uid: Number(sh("id", ["-u", name]).trim()), gid: Number(sh("id", ["-g", name]).trim()) };
}

test.describe("a capability-carrying core run by a user without root rights", { skip }, () => {
  let lab, world, browser;
  const hosts = [];

  // The host (reda-bridge) started as `user`, with a runtime directory and home of that user's own.
  function hostAs(user) {
    const { uid, gid } = ids(user);
    const tag = `${user}-${hosts.length}`;
    const run = path.join(lab.dir, `run-${tag}`);
    const home = path.join(lab.dir, `home-${tag}`);
    for (const dir of [run, home]) {
      fs.mkdirSync(dir, { mode: 0o700 });
      fs.chownSync(dir, uid, gid);
    }
    const env = { ...world.env, HOME: home, XDG_RUNTIME_DIR: run, USER: user, LOGNAME: user };
    if (installed) delete env.DIZOZE_ROVADE;
    else env.DIZOZE_ROVADE = path.join(lab.dir, "capability-core", "mihomo");
    const bridge = installed ? `${packageDir}/reda-bridge` : paths.bridge;
    const wrapper = path.join(lab.dir, `bridge-as-${tag}`);
    fs.writeFileSync(wrapper, `#!/bin/sh\nexec setpriv --reuid=${uid} --regid=${gid} --init-groups ${bridge}\n`, { mode: 0o755 });
    const host = new BridgeHost(lab, wrapper, env);
    host.coreLog = () => {
      try {
        return fs.readFileSync(path.join(run, "vavaze-raru", "mihomo.log"), "utf8").split("\n").slice(-12).join("\n");
      } catch {
        return "(no mihomo.log)";
      }
    };
    hosts.push(host);
    return host;
  }

  // The configuration the page composes for node A in rule mode.
  async function pageAs(host) {
    const page = await openPage(browser, world.origin, host);
    await signIn(page, "demo", "demo");
    return page;
  }

  // A desktop's /dev/net/tun is open to every user (udev gives it mode 0666), and what keeps a user from making a
  // TUN device is the want of cap_net_admin. Some build machines keep it for root alone: as on a desktop, for the test.
  let tunMode = null;

  test.before(async () => {
    if (missing) throw new Error(missing);
    tunMode = fs.statSync("/dev/net/tun").mode & 0o777;
    if (tunMode !== 0o666) fs.chmodSync("/dev/net/tun", 0o666);
    for (const user of [member, outsider]) tryRemoveUser(user);
    if (!installed) {
      try {
        sh("groupadd", ["--system", coreGroup]);
      } catch {}
    }
    sh("useradd", ["--system", "--no-create-home", "--shell", "/usr/sbin/nologin", "--groups", coreGroup, member]);
    sh("useradd", ["--system", "--no-create-home", "--shell", "/usr/sbin/nologin", outsider]);
    lab = new Lab().up();
    fs.chmodSync(lab.dir, 0o755);
    // A name only the shipped site list knows as CN (its address is not CN in any list).
    fs.appendFileSync(`/etc/netns/${lab.ns.client}/hosts`, `${addresses.web} www.baidu.com\n`);
    world = await startWorld(lab);
    if (!installed) {
      // The build's core, given what the package's maintainer scripts give the packaged one.
      const dir = path.join(lab.dir, "capability-core");
      fs.mkdirSync(dir, { mode: 0o755 });
      const core = path.join(dir, "mihomo");
      fs.copyFileSync(paths.core, core);
      sh("chown", [`root:${coreGroup}`, core]);
      fs.chmodSync(core, 0o750);
      sh("setcap", ["cap_net_admin,cap_net_bind_service=+ep", core]);
      for (const file of ["GeoSite.dat", "Country.mmdb"]) {
        fs.copyFileSync(path.join(shippedGeodata, file), path.join(dir, file));
        fs.chmodSync(path.join(dir, file), 0o644);
      }
    }
    browser = await launchBrowserIn(lab);
  });

  test.after(async () => {
    if (tunMode !== null && tunMode !== 0o666) fs.chmodSync("/dev/net/tun", tunMode);
    if (browser) await browser.close().catch(() => {});
    if (lab) lab.down();
    for (const user of [member, outsider]) tryRemoveUser(user);
    if (!installed) {
      try {
        sh("groupdel", [coreGroup]);
      } catch {}
    }
  });

  const routingClean = () => {
    const r = lab.clientRouting();
    return coresIn(lab).length === 0 && !r.tun && r.coreRules.length === 0;
  };

  test("a user outside the core's group is told at once which group to join and how", async () => {
    const host = hostAs(outsider);
    const page = await pageAs(host);
    const asked = Date.now();
    await page.evaluate(() => toggleConnect());
    const status = await eventually(async () => {
      const s = await pageStatus(page);
      return s.text === "未连接" && s.message.includes(coreGroup) ? s : null;
    }, 3000, 50);
    assert.ok(status, `the page says: ${JSON.stringify(await pageStatus(page))}`);
    console.log(`# after ${Date.now() - asked} ms the page says: ${status.message}`);
    assert.match(status.message, new RegExp(`usermod -aG ${coreGroup}`));
    assert.ok(routingClean());
    await page.close();
    await host.close();
  });

  test("a member connects: traffic leaves through node A, and a disconnect leaves nothing", async () => {
    const host = hostAs(member);
    const page = await pageAs(host);
    await page.evaluate(() => toggleConnect());
    let from = null;
    const ok = await eventually(async () => {
      const p = `/member-${Date.now()}`;
      lab.fetchFromClient(`http://${addresses.web}${p}`, { timeoutS: 2 });
      const line = lab.requests().find((r) => r.path === p);
      from = line ? line.from : null;
      return from === addresses.nodeA;
    }, 15000, 200);
    assert.ok(ok, `requests arrived from ${from}; the page says ${JSON.stringify(await pageStatus(page))}\n${host.coreLog()}`);
    assert.equal((await pageStatus(page)).node, nodeA.name);
    // The shipped site list routes by name: a CN-listed name goes direct, although its address goes through the node.
    // curl asks the core's DNS (the hosts file, where the core finds the name's address, is hidden from curl alone).
    const p = `/by-name-${Date.now()}`;
    const noHosts = path.join(lab.dir, "no-hosts");
    fs.writeFileSync(noHosts, "127.0.0.1 localhost\n");
    const script = `mount --bind ${noHosts} /etc/hosts && exec curl -sS --max-time 5 http://www.baidu.com${p}`;
    let answer;
    try {
      answer = execFileSync("ip", ["netns", "exec", lab.ns.client, "unshare", "-m", "sh", "-c", script], { encoding: "utf8", timeout: 10000 });
    } catch (error) {
      assert.fail(`www.baidu.com: ${error.stderr || error.message}`);
    }
    const line = lab.requests().find((r) => r.path === p);
    assert.equal(line && line.from, addresses.client, `www.baidu.com arrived from ${line && line.from}: ${answer}`);
    console.log(`# web server saw: ${JSON.stringify(line)}`);
    const [pid] = coresIn(lab);
    const caps = fs.readFileSync(`/proc/${pid}/status`, "utf8").match(/^CapEff:\s*(\S+)/m)[1];
    assert.ok((BigInt(`0x${caps}`) & (1n << 12n)) !== 0n, `the core runs without cap_net_admin (CapEff ${caps})`);
    assert.notEqual(fs.statSync(`/proc/${pid}`).uid, 0, "the core runs as root");
    await page.evaluate(() => toggleConnect());
    assert.ok(await eventually(routingClean, 5000), JSON.stringify(lab.clientRouting().coreRules));
    await page.close();
    await host.close();
  });

  test("kill -9 of a member's host while connected: core, TUN device and rules are gone within 2 s", async () => {
    const host = hostAs(member);
    const page = await pageAs(host);
    await page.evaluate(() => toggleConnect());
    assert.ok(await eventually(() => coresIn(lab).length === 1 && lab.clientRouting().tun, 10000), `the core did not start:\n${host.coreLog()}`);
    await eventually(() => lab.clientRouting().coreRules.length > 0, 5000);
    host.child.kill("SIGKILL");
    const killed = Date.now();
    const clean = await eventually(routingClean, 2000, 50);
    assert.ok(clean, `after ${Date.now() - killed} ms: cores ${coresIn(lab)} rules ${JSON.stringify(lab.clientRouting().coreRules)}`);
    console.log(`# clean ${Date.now() - killed} ms after kill -9 of the host`);
    await page.close();
  });
});
