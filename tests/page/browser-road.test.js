"use strict";

// The page in a plain browser: it signs in, downloads the subscription and reads the account detail itself,
// here against the demo suite.service.

const { test } = require("node:test");
const assert = require("node:assert/strict");
const { useBrowserAndService, openPage, settled, logs } = require("./support/harness");

const suite = useBrowserAndService();

async function login(page, account, password) {
  await page.fill("#loginAccount", account);
  await page.fill("#loginPassword", password);
  await page.press("#loginPassword", "Enter");
}

// The page's own requests since the mark; the browser's favicon probe comes whenever it likes.
const since = (mark) => suite.service.requests.slice(mark).filter((request) => request !== "GET /favicon.ico");

test("demo / demo signs in and fills the dashboard; a restart keeps the session and the nodes", async () => {
  const page = await openPage(suite.browser, suite.service);
  await settled(page);
  const mark = suite.service.requests.length;
  await login(page, "demo", "demo");
  await page.waitForFunction(() => state.customerDetail !== null);

  const view = await page.evaluate(() => ({
    loggedIn: document.body.classList.contains("loggedIn"),
    title: document.getElementById("profileTitle").textContent,
    line: document.querySelector(".accountInfo p").textContent,
    figures: ["trafficTotal", "trafficUsed", "trafficRemain", "trafficBar", "todayUsed"].map(
      (id) => document.getElementById(id).textContent,
    ),
    barWidth: document.getElementById("trafficBar").style.width,
    rows: [...document.querySelectorAll("#quickNodes .nodeItem")].map((row) =>
      [...row.children].map((cell) => cell.textContent),
    ),
    session: JSON.parse(localStorage.getItem("vavaze_raru_session_v2")),
    profileTitle: state.profileTitle,
  }));
  assert.equal(view.loggedIn, true);
  assert.equal(view.title, "demo");
  assert.match(view.line, /^演示月付套餐 · 到期 \d{4}-\d\d-\d\d$/);
  assert.deepEqual(view.figures, ["200GB", "37.5GB", "163GB", "19%", "1.25 GB"]);
  assert.equal(view.barWidth, "19%");
  assert.deepEqual(view.rows[0], ["✓香港 01 | 高速当前", "香港优化线路", ""]);
  assert.deepEqual(view.rows.map((row) => row[1]), [
    "香港优化线路",
    "香港优化线路",
    "新加坡高速线路",
    "日本低延迟线路",
    "美国通用线路",
    "德国访问线路",
  ]);
  assert.equal(
    view.session.subscription_url,
    `${suite.service.origin}/api/s/demo-sub?token=${suite.service.demo.token}`,
    "the subscription address is moved onto the account API",
  );
  assert.equal(view.profileTitle, "%E6%BC%94%E7%A4%BA%E6%9C%88%E4%BB%98%E5%A5%97%E9%A4%90");
  assert.deepEqual(since(mark), ["POST /api/customer/login", "GET /api/s/demo-sub", "GET /api/customer/10001"]);
  assert.ok((await logs(page)).includes("订阅更新成功，节点 6 个"));

  const restart = suite.service.requests.length;
  await page.reload();
  await settled(page);
  assert.equal(await page.evaluate(() => document.body.classList.contains("loggedIn")), true);
  assert.equal(
    await page.evaluate(() => JSON.parse(localStorage.getItem("vavaze_raru_session_v2")).subscription_url),
    view.session.subscription_url,
  );
  assert.deepEqual(
    since(restart).filter((entry) => entry.includes("/api/")),
    ["GET /api/customer/10001"],
    "saved nodes are not downloaded again",
  );
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("login failures on the account API", async () => {
  const cases = [
    { status: null, text: "登录失败：用户名或密码错误", password: "wrong" },
    { status: 500, text: "登录失败：HTTP 500" },
    { status: 401, text: "登录失败：HTTP 401" },
    { abort: true, text: "登录失败：Failed to fetch" },
    { body: "not json", text: /^登录失败：.*JSON/ },
  ];
  for (const item of cases) {
    const page = await openPage(suite.browser, suite.service);
    await settled(page);
    if (item.status || item.abort || item.body) {
      await page.route("**/api/customer/login", (route) =>
        item.abort
          ? route.abort("connectionrefused")
          : route.fulfill({ status: item.status || 200, body: item.body || "{}", headers: { "access-control-allow-origin": "*" } }),
      );
    }
    await login(page, "demo", item.password || "demo");
    await page.waitForFunction(() => document.getElementById("loginMessage").textContent.startsWith("登录失败"));
    const message = await page.textContent("#loginMessage");
    if (item.text instanceof RegExp) assert.match(message, item.text);
    else assert.equal(message, item.text);
    assert.equal(await page.evaluate(() => localStorage.getItem("vavaze_raru_session_v2")), null);
    assert.ok((await logs(page)).includes(`登录接口不可达：${suite.service.origin}/api/customer/login`));
    await page.context().close();
  }
});

test("the account detail is not asked for without an id or a token", async () => {
  for (const session of [
    { account: "demo", subscription_url: `${suite.service.origin}/api/s/demo-sub?token=${suite.service.demo.token}` },
    { account: "demo", id: "10001", subscription_url: `${suite.service.origin}/api/s/demo-sub` },
  ]) {
    const mark = suite.service.requests.length;
    const page = await openPage(suite.browser, suite.service, {
      storage: { vavaze_raru_session_v2: JSON.stringify(session) },
    });
    await settled(page);
    assert.ok(!since(mark).some((entry) => entry.startsWith("GET /api/customer/")), JSON.stringify(session));
    await page.context().close();
  }
});

test("an account detail without a plan keeps the stored plan and still shows its figures", async () => {
  const page = await openPage(suite.browser, suite.service);
  await settled(page);
  await page.route("**/api/customer/7?token=t", (route) =>
    route.fulfill({
      status: 200,
      contentType: "application/json",
      headers: { "access-control-allow-origin": "*" },
      body: JSON.stringify({ traffic: { total_used_bytes: 5 * 1024 ** 3 }, expires_at: "2025-06-30T20:00:00-08:00" }),
    }),
  );
  const view = await page.evaluate(async () => {
    state.customer = { id: "7", subscription_url: "https://sub.invalid/s/x?token=t" };
    state.plan = { name: "Stored plan", expire: "2030-01-01" };
    await refreshCustomerDetail();
    return {
      plan: state.plan,
      shown: ["planName", "planExpire", "trafficTotal", "trafficUsed", "trafficRemain", "trafficBar"].map(
        (id) => document.getElementById(id).textContent,
      ),
      width: document.getElementById("trafficBar").style.width,
    };
  });
  assert.deepEqual(view.plan, { name: "Stored plan", expire: "2030-01-01" });
  assert.deepEqual(view.shown, ["Stored plan", "2025-07-01", "不限量", "5GB", "不限量", ""]);
  assert.equal(view.width, "0%");
  await page.context().close();
});

test("the account-API base: override, page host, and the subscription address mapping", async () => {
  const page = await openPage(suite.browser, suite.service, { storage: { vavaze_raru_api_base_v2: "https://api.override.test/api///" } });
  await settled(page);
  const mapped = await page.evaluate(() => ({
    base: apiBase,
    resolved: resolveApiBase(),
    mapped: localSubscriptionUrl("https://sub.other.test:8443/s/abc?token=t#frag"),
    empty: localSubscriptionUrl(""),
    relative: localSubscriptionUrl("/s/abc?token=t"),
  }));
  assert.deepEqual(mapped, {
    base: "https://api.override.test/api",
    resolved: "https://api.override.test/api",
    mapped: "https://api.override.test/api/s/abc?token=t",
    empty: "",
    relative: "/s/abc?token=t",
  });
  await page.context().close();

  // A page served from some web host on another port: that host's /api on the scheme's default port. The requests
  // are answered here from the demo service's files, never from the network.
  const context = await suite.browser.newContext();
  const web = await context.newPage();
  await web.route("http://web.reda-test.localhost:8080/**", async (route) => {
    const path = new URL(route.request().url()).pathname;
    const response = await fetch(`${suite.service.origin}${path === "/" ? "/index.html" : path}`);
    await route.fulfill({ status: response.status, headers: Object.fromEntries(response.headers), body: await response.text() });
  });
  await web.goto("http://web.reda-test.localhost:8080/");
  await web.evaluate(() => startup);
  assert.equal(await web.evaluate(() => apiBase), "http://web.reda-test.localhost/api");
  await context.close();
});
