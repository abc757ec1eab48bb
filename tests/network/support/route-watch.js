"use strict";

// Where the client's requests go while the host reports the core's state: one short request to the web server after
// another, in the background, each recorded with the address it arrived from (or that it failed), set against the
// host's core_health events. A scenario asks for the longest time the host said running while requests went
// nowhere or around the nodes.

const { addresses, sleep } = require("./lab");

class RouteWatch {
  constructor(lab, host, { label = "watch", everyMs = 300, timeoutS = 1 } = {}) {
    Object.assign(this, { lab, host, label, everyMs, timeoutS });
    this.probes = [];
    this.on = false;
    this.loop = null;
  }

  start() {
    this.on = true;
    this.loop = this.run();
    return this;
  }

  async stop() {
    this.on = false;
    if (this.loop) await this.loop;
  }

  async run() {
    for (let i = 0; this.on; i++) {
      const at = Date.now();
      const p = `/${this.label}-${i}`;
      const answer = await this.lab.fetchFromClientAsync(`http://${addresses.web}${p}`, {
        timeoutS: this.timeoutS,
        extra: ["--connect-timeout", String(this.timeoutS)],
      });
      const line = answer.ok ? this.lab.requests().find((r) => r.path === p) : null;
      this.probes.push({ at, done: Date.now(), from: line ? line.from : null });
      await sleep(Math.max(0, this.everyMs - (Date.now() - at)));
    }
  }

  // The host's latest core_health record at `t`.
  stateAt(t) {
    let record = null;
    for (const e of this.host.events) {
      if (e.at > t) break;
      if (e.event === "core_health") record = e.record;
    }
    return record;
  }

  // The longest stretch, among requests sent from `since` to `until`, in which the host said running (not healing,
  // not warning about its node) and every request failed or arrived from somewhere other than a node.
  worstBlindRunning(since = 0, until = Infinity) {
    const nodes = new Set([addresses.nodeA, addresses.nodeB]);
    let worst = 0;
    let start = null;
    for (const p of this.probes) {
      if (p.at < since || p.at > until) continue;
      const s = this.stateAt(p.at);
      const says = s && s.state === "running" && s.reconnecting !== true && s.node_ok !== false;
      if (says && !nodes.has(p.from)) {
        if (start === null) start = p.at;
        worst = Math.max(worst, p.done - start);
      } else {
        start = null;
      }
    }
    return worst;
  }
}

module.exports = { RouteWatch };
