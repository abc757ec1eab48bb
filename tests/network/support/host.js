"use strict";

// The host side of the real-network tests: reda-bridge run in the client namespace (the same command layer the app
// runs), and the real page in headless Chromium, also in the client namespace, whose hostBridge hands every command
// to that reda-bridge. The page composes every configuration; the test only acts as a user would.

const fs = require("node:fs");
const path = require("node:path");
const readline = require("node:readline");
const { chromium } = require("playwright-core");

const { chromiumFlags } = require("../../page/support/harness");

class BridgeHost {
  // env: the host's environment (runtime directory, core path, fake system tools). `args` run a wrapper program
  // that ends by starting the host.
  constructor(lab, bridgeExe, env, args = []) {
    this.child = lab.spawn(lab.ns.client, bridgeExe, args, { env, stdio: ["pipe", "pipe", "pipe"] });
    // Answers are matched by id: a long command answers after later ones. The host's events (the core's state as
    // it changes) come as lines of their own; the latest of each is kept for a listener that comes later.
    this.waiting = new Map();
    this.nextId = 1;
    this.latest = new Map();
    this.listeners = new Set();
    this.events = [];
    this.lines = readline.createInterface({ input: this.child.stdout });
    this.child.stdin.write(`${JSON.stringify({ listen: true })}\n`);
    this.lines.on("line", (line) => {
      const answer = JSON.parse(line);
      if (typeof answer.event === "string") {
        this.latest.set(answer.event, answer.record);
        this.events.push({ at: Date.now(), event: answer.event, record: answer.record });
        for (const listener of this.listeners) listener(answer.event, answer.record);
        return;
      }
      const next = this.waiting.get(answer.id);
      this.waiting.delete(answer.id);
      if (next) next(answer);
    });
    this.child.exited.then(() => {
      for (const next of this.waiting.values()) next({ reject: "reda-bridge ended" });
      this.waiting.clear();
    });
  }

  // One command; answers {resolve: record} or {reject: text}.
  call(command, args = {}) {
    return new Promise((resolve) => {
      if (this.child.exitCode !== null || this.child.signalCode !== null) return resolve({ reject: "reda-bridge ended" });
      const id = this.nextId++;
      this.waiting.set(id, resolve);
      this.child.stdin.write(`${JSON.stringify({ id, command, args })}\n`);
    });
  }

  // Hears every event from now on, after the latest of each so far.
  listen(listener) {
    for (const [event, record] of this.latest) listener(event, record);
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  // End of input: the host runs its exit sequence and ends.
  async close() {
    this.child.stdin.end();
    return this.child.exited;
  }
}

// Chromium started inside a namespace through a small wrapper program.
async function launchBrowserIn(lab) {
  const wrapper = path.join(lab.dir, "chromium-in-namespace");
  const chromiumPath = process.env.REDA_CHROMIUM || "/usr/bin/chromium";
  fs.writeFileSync(wrapper, `#!/bin/sh\nexec ip netns exec ${lab.ns.client} ${chromiumPath} "$@"\n`, { mode: 0o755 });
  return chromium.launch({ executablePath: wrapper, headless: true, args: chromiumFlags });
}

// Opens the page the demo service serves, with a hostBridge that forwards to `host`.
async function openPage(browser, origin, host) {
  const context = await browser.newContext({ viewport: { width: 680, height: 570 } });
  const page = await context.newPage();
  page.errors = [];
  page.on("pageerror", (error) => page.errors.push(error));
  await page.exposeFunction("__hostInvoke", (command, args) => host.call(command, args));
  // The host's events reach the page's handlers as the app's bridge hands them over.
  let unlisten = null;
  await page.exposeFunction("__hostListen", () => {
    if (unlisten) unlisten();
    unlisten = host.listen((event, record) => {
      page.evaluate(([name, value]) => window.__hostEvent(name, value), [event, record]).catch(() => {});
    });
  });
  await context.addInitScript(() => {
    const handlers = new Map();
    window.__hostEvent = (event, record) => {
      for (const handler of handlers.get(event) || []) handler(record);
    };
    window.hostBridge = Object.freeze({
      on(event, handler) {
        if (typeof handler !== "function") return;
        const first = handlers.size === 0;
        if (!handlers.has(event)) handlers.set(event, []);
        handlers.get(event).push(handler);
        if (first) window.__hostListen();
      },
      invoke(command, args) {
        return window.__hostInvoke(command, args === undefined ? {} : args).then((answer) =>
          "resolve" in answer ? answer.resolve : Promise.reject(answer.reject),
        );
      },
      openExternal: () => Promise.resolve(),
      minimize: () => Promise.resolve(),
      toggleMaximize: () => Promise.resolve(),
      close: () => Promise.resolve(),
    });
  });
  await page.goto(`${origin}/`);
  await page.evaluate(() => startup);
  return page;
}

async function signIn(page, account, password) {
  await page.fill("#loginAccount", account);
  await page.fill("#loginPassword", password);
  await page.click("#loginBtn");
  await page.waitForFunction(() => Array.isArray(state.nodes) && state.nodes.length > 0, null, { timeout: 20000 });
}

// What the page tells the user about the connection.
function pageStatus(page) {
  return page.evaluate(() => ({
    connected: Boolean(state.connected),
    text: document.getElementById("connectStateText").textContent,
    message: document.getElementById("coreMessage").textContent,
    node: document.getElementById("statusText").textContent,
  }));
}

// reda-bridge with the world's environment, and the page in Chromium signed in to the demo service through it.
async function signedInPage(lab, world, bridgeExe) {
  const host = new BridgeHost(lab, bridgeExe, world.env);
  const browser = await launchBrowserIn(lab);
  const page = await openPage(browser, world.origin, host);
  await signIn(page, "demo", "demo");
  return { host, browser, page };
}

module.exports = { BridgeHost, launchBrowserIn, openPage, signIn, pageStatus, signedInPage };
