"use strict";

// A private system bus for the host, with a stand-in logind on it that sends PrepareForSleep when a test asks:
// dbus-daemon on a socket in the lab's folder, and stand-in-logind (tests/network/support/stand_in_logind.cpp)
// owning org.freedesktop.login1 there. Both are the lab's children and end with it. The host hears this bus when
// its environment names it as DBUS_SYSTEM_BUS_ADDRESS.

const fs = require("node:fs");
const path = require("node:path");

async function startSystemBus(lab, standInLogind) {
  const dir = path.join(lab.dir, "bus");
  fs.mkdirSync(dir);
  fs.writeFileSync(
    path.join(dir, "bus.conf"),
    [
      '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"',
      ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">',
      "<busconfig>",
      "  <type>custom</type>",
      `  <listen>unix:path=${path.join(dir, "socket")}</listen>`,
      "  <auth>EXTERNAL</auth>",
      '  <policy context="default">',
      '    <allow user="*"/>',
      '    <allow own="*"/>',
      '    <allow send_destination="*"/>',
      '    <allow receive_sender="*"/>',
      "  </policy>",
      "</busconfig>",
      "",
    ].join("\n"),
  );
  const daemon = lab.spawn(lab.ns.client, "dbus-daemon", [`--config-file=${path.join(dir, "bus.conf")}`, "--nofork", "--nopidfile", "--print-address=1"]);
  await lab.waitForOutput(daemon, /^unix:\S+$/m, 10000);
  const address = /^(unix:\S+)$/m.exec(daemon.output)[1];
  const logind = lab.spawn(lab.ns.client, standInLogind, [address], { stdio: ["pipe", "pipe", "pipe"] });
  await lab.waitForOutput(logind, /^ready$/m, 10000);
  let sent = 0;
  // Sends PrepareForSleep(false), as logind does when the machine wakes; resolves once the bus has it.
  async function resume() {
    sent += 1;
    logind.stdin.write("resume\n");
    const deadline = Date.now() + 5000;
    while ((logind.output.match(/^sent$/gm) || []).length < sent) {
      if (Date.now() > deadline || logind.exitCode !== null) throw new Error(`the stand-in logind did not send:\n${logind.output}`);
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
  }
  return { address, resume };
}

module.exports = { startSystemBus };
