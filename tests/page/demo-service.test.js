"use strict";

// The demo service's command line, its endpoints' shapes, cross-origin answers and the address substitution.

const { test } = require("node:test");
const assert = require("node:assert/strict");
const { spawn } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const { pageScript, pageAddresses, scriptBody, scriptFiles } = require("../../ui/join");

// The three address constants a script declares, as written.
function readAddresses(script) {
  const found = {};
  for (const match of script.matchAll(/^const (customerPortalBase|rechargeUrl|defaultApiBase) = (".*");$/gm)) {
    found[match[1]] = JSON.parse(match[2]);
  }
  return found;
}

const root = path.resolve(__dirname, "..", "..");
const serverPath = path.join(root, "tools", "demo-service", "server.js");

function startCli(args = []) {
  const child = spawn(process.execPath, [serverPath, ...args], { stdio: ["ignore", "pipe", "pipe"] });
  const ready = new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const match = /^listening (http:\/\/127\.0\.0\.1:(\d+))\n/.exec(out);
      if (match) resolve({ origin: match[1], port: Number(match[2]), out });
    });
    child.on("exit", (code) => reject(new Error(`exited with ${code} before listening`)));
  });
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  return { child, ready, exited };
}

test("the command line prints its address, answers, and ends cleanly on SIGTERM and SIGINT", async () => {
  for (const signal of ["SIGTERM", "SIGINT"]) {
    const run = startCli(["--port", "0"]);
    const { origin, port } = await run.ready;
    assert.ok(port > 0);
    const held = await fetch(`${origin}/index.html`);
    assert.equal(held.status, 200);
    run.child.kill(signal);
    assert.deepEqual(await run.exited, { code: 0, signal: null });
  }
});

test("the command line refuses a bad port", async () => {
  const child = spawn(process.execPath, [serverPath, "--port", "nope"], { stdio: "ignore" });
  const code = await new Promise((resolve) => child.on("exit", resolve));
  assert.equal(code, 2);
});

test("portal login, account API, account detail and subscription keep their shapes", async () => {
  const run = startCli();
  const { origin } = await run.ready;
  try {
    const post = (pathName, body, headers = {}) =>
      fetch(`${origin}${pathName}`, { method: "POST", headers: { "content-type": "application/json", ...headers }, body });

    const good = await post("/api/app/login", JSON.stringify({ account: "demo", password: "demo" }));
    const record = await good.json();
    assert.equal(good.status, 200);
    assert.deepEqual(Object.keys(record), ["ok", "id", "account", "url", "subscription_url", "message"]);
    assert.equal(record.ok, true);
    assert.ok(Object.values(record).slice(1).every((value) => typeof value === "string"));

    const bad = await (await post("/api/app/login", JSON.stringify({ account: "demo", password: "x" }))).json();
    assert.deepEqual(
      { ok: bad.ok, id: bad.id, subscription_url: bad.subscription_url, account: bad.account },
      { ok: false, id: "", subscription_url: "", account: "demo" },
    );

    assert.equal((await post("/api/customer/login", JSON.stringify({ account: "demo", password: "x" }))).status, 403);
    assert.equal((await post("/api/customer/login", "{broken")).status, 400);
    assert.equal((await post("/api/customer/login", "x".repeat(70000))).status, 413);
    const session = await (await post("/api/customer/login", JSON.stringify({ account: "demo", password: "demo" }))).json();
    assert.equal(session.id, "10001");

    const token = new URL(record.subscription_url).searchParams.get("token");
    for (const url of [record.subscription_url, `${origin}/api/s/demo-sub?token=${token}`]) {
      const sub = await fetch(url);
      assert.equal(sub.status, 200);
      assert.equal(decodeURIComponent(sub.headers.get("profile-title")), "演示月付套餐");
      assert.match(await sub.text(), /^proxies:\n {2}- name: '香港 01 \| 高速'\n {4}type: hysteria2$/m);
    }
    assert.equal((await fetch(`${origin}/s/demo-sub?token=wrong`)).status, 403);

    const detail = await (await fetch(`${origin}/api/customer/10001?token=${token}`)).json();
    assert.equal(detail.plan.bandwidth_limit_bytes, 200 * 1024 ** 3);
    assert.ok(Array.isArray(detail.traffic_days));
    assert.equal((await fetch(`${origin}/api/customer/10001?token=nope`)).status, 403);

    const preflight = await fetch(`${origin}/api/customer/login`, {
      method: "OPTIONS",
      headers: {
        origin: "reda://reda.localhost",
        "access-control-request-method": "POST",
        "access-control-request-headers": "content-type",
      },
    });
    assert.equal(preflight.status, 204);
    assert.equal(preflight.headers.get("access-control-allow-origin"), "*");
    assert.match(preflight.headers.get("access-control-allow-headers"), /content-type/);
    assert.match(preflight.headers.get("access-control-allow-methods"), /POST/);

    const script = await (await fetch(`${origin}/app.js`)).text();
    assert.deepEqual(readAddresses(script), {
      customerPortalBase: origin,
      rechargeUrl: `${origin}/recharge`,
      defaultApiBase: `${origin}/api`,
    });
    assert.equal((await fetch(`${origin}/nothing-here`)).status, 404);
  } finally {
    run.child.kill("SIGTERM");
    await run.exited;
  }
});

test("the joined script: the addresses of the record or of an origin in front of the same body", () => {
  const record = JSON.parse(fs.readFileSync(path.join(root, "ui", "addresses.json"), "utf8"));
  const live = pageScript();
  assert.deepEqual(readAddresses(live), record.service);
  const local = pageScript("http://127.0.0.1:9");
  assert.deepEqual(readAddresses(local), {
    customerPortalBase: "http://127.0.0.1:9",
    rechargeUrl: "http://127.0.0.1:9/recharge",
    defaultApiBase: "http://127.0.0.1:9/api",
  });
  const body = scriptBody();
  assert.ok(live.endsWith(body) && local.endsWith(body));
  // Every file of ui/script is joined, once, in the listed order.
  assert.deepEqual(fs.readdirSync(path.join(root, "ui", "script")).sort(), [...scriptFiles].sort());
  const at = scriptFiles.map((file) => body.indexOf(fs.readFileSync(path.join(root, "ui", "script", file), "utf8")));
  assert.ok(at.every((position, index) => position >= 0 && (index === 0 || position > at[index - 1])), String(at));
  for (const bad of ['https://x.test/"; alert(1); "', "https://x.test/\\", "https://x y.test", "https://中文.test"]) {
    assert.throws(() => pageAddresses(bad), /printable ASCII/, bad);
  }
});
