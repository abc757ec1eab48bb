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
    // Answers are matched by id: a long command answers after later ones.
    this.waiting = new Map();
    this.nextId = 1;
    this.lines = readline.createInterface({ input: this.child.stdout });
    this.lines.on("line", (line) => {
      const answer = JSON.parse(line);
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
  await context.addInitScript(() => {
    window.hostBridge = Object.freeze({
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
