"use strict";

// The demo service: plays the customer portal, the account API and the subscription download on loopback, and
// serves the page with its three addresses pointed at itself (the page's script joined as the build joins it).

const fs = require("node:fs");
const http = require("node:http");
const path = require("node:path");
const { pageScript } = require("../../ui/join");
const { demoAccount, checkLogin, sameSecret, subscriptionYaml, accountDetail } = require("./account");

const defaultUiDir = path.resolve(__dirname, "..", "..", "ui");
const maxBodyBytes = 64 * 1024;

const pageFiles = {
  "/index.html": "text/html; charset=utf-8",
  "/styles.css": "text/css; charset=utf-8",
  "/app.js": "text/javascript; charset=utf-8",
};

function corsHeaders() {
  return {
    "access-control-allow-origin": "*",
    "access-control-allow-methods": "GET, POST, OPTIONS",
    "access-control-allow-headers": "content-type",
    "access-control-expose-headers": "profile-title",
    "access-control-max-age": "600",
  };
}

function send(response, status, body, headers = {}) {
  const data = Buffer.isBuffer(body) ? body : Buffer.from(String(body), "utf8");
  response.writeHead(status, {
    ...corsHeaders(),
    "cache-control": "no-store",
    "content-length": data.length,
    ...headers,
  });
  response.end(data);
}

function sendJson(response, status, record) {
  send(response, status, JSON.stringify(record), { "content-type": "application/json; charset=utf-8" });
}

function readJsonBody(request) {
  return new Promise((resolve) => {
    const chunks = [];
    let size = 0;
    let tooLarge = false;
    request.on("data", (chunk) => {
      size += chunk.length;
      if (size > maxBodyBytes) tooLarge = true;
      else chunks.push(chunk);
    });
    request.on("end", () => {
      if (tooLarge) return resolve({ error: 413 });
      try {
        resolve({ body: JSON.parse(Buffer.concat(chunks).toString("utf8")) });
      } catch {
        resolve({ error: 400 });
      }
    });
    request.on("error", () => resolve({ error: 400 }));
  });
}

function createDemoService(options = {}) {
  const demo = options.demo || demoAccount();
  const uiDir = options.uiDir || defaultUiDir;
  // Told of every sign-in: the account given, the password's length and whether they were accepted.
  const onLogin = options.onLogin || (() => {});
  const noteLogin = (body, ok) =>
    onLogin({
      account: body && typeof body.account === "string" ? body.account : "",
      passwordLength: body && typeof body.password === "string" ? body.password.length : 0,
      ok,
    });
  // The latest requests, method and path without the query, for tests that check what the page asked for.
  const requests = [];
  let origin = "";

  function loginRecord(ok) {
    return {
      ok,
      id: ok ? demo.id : "",
      account: demo.account,
      url: ok ? `${origin}/` : "",
      subscription_url: ok ? `${origin}/s/${demo.subscriptionKey}?token=${demo.token}` : "",
      message: ok ? "登录成功" : "用户名或密码错误",
    };
  }

  function servePage(response, key) {
    let text;
    try {
      text = key === "/app.js" ? pageScript(origin) : fs.readFileSync(path.join(uiDir, key.slice(1)), "utf8");
    } catch {
      return send(response, 404, "not found", { "content-type": "text/plain; charset=utf-8" });
    }
    send(response, 200, text, { "content-type": pageFiles[key] });
  }

  async function portalLogin(request, response) {
    const { body, error } = await readJsonBody(request);
    if (error) return sendJson(response, error, { message: "请求格式错误" });
    const record = loginRecord(checkLogin(demo, body));
    noteLogin(body, record.ok);
    if (!record.ok && body && typeof body.account === "string") record.account = body.account;
    sendJson(response, 200, record);
  }

  async function customerLogin(request, response) {
    const { body, error } = await readJsonBody(request);
    if (error) return sendJson(response, error, { message: "请求格式错误" });
    const ok = checkLogin(demo, body);
    noteLogin(body, ok);
    if (!ok) return sendJson(response, 403, { message: "用户名或密码错误" });
    sendJson(response, 200, loginRecord(true));
  }

  function customerDetail(response, id, token) {
    if (id !== demo.id || !sameSecret(token, demo.token)) return sendJson(response, 403, { message: "无权访问" });
    sendJson(response, 200, accountDetail(demo));
  }

  function subscription(response, key, token) {
    if (key !== demo.subscriptionKey || !sameSecret(token, demo.token)) {
      return send(response, 403, "forbidden", { "content-type": "text/plain; charset=utf-8" });
    }
    send(response, 200, subscriptionYaml(demo), {
      "content-type": "text/yaml; charset=utf-8",
      "profile-title": encodeURIComponent(demo.profileTitle),
      "subscription-userinfo": "upload=0; download=0; total=0; expire=0",
    });
  }

  function recharge(response) {
    send(
      response,
      200,
      '<!doctype html><html lang="zh-CN"><meta charset="UTF-8"><title>充值</title>' +
        "<body style=\"font-family:sans-serif;padding:40px\"><h1>演示充值页</h1><p>这是演示服务，不会产生任何费用。</p></body></html>",
      { "content-type": "text/html; charset=utf-8" },
    );
  }

  async function handle(request, response) {
    const url = new URL(request.url, "http://127.0.0.1");
    const pathname = url.pathname;
    const method = request.method;
    requests.push(`${method} ${pathname}`);
    if (requests.length > 500) requests.shift();
    if (method === "OPTIONS") return send(response, 204, "");

    if (method === "POST" && pathname === "/api/app/login") return portalLogin(request, response);
    if (method === "POST" && pathname === "/api/customer/login") return customerLogin(request, response);
    if (method !== "GET" && method !== "HEAD") return sendJson(response, 405, { message: "不支持的请求" });

    const detail = /^\/api\/customer\/([^/]+)$/.exec(pathname);
    if (detail) return customerDetail(response, decodeURIComponent(detail[1]), url.searchParams.get("token") || "");
    const sub = /^(?:\/api)?\/s\/([^/]+)$/.exec(pathname);
    if (sub) return subscription(response, decodeURIComponent(sub[1]), url.searchParams.get("token") || "");
    if (pathname === "/recharge") return recharge(response);
    if (pathname === "/" || pathname === "/index.html") return servePage(response, "/index.html");
    if (pageFiles[pathname]) return servePage(response, pathname);
    sendJson(response, 404, { message: "not found" });
  }

  const server = http.createServer((request, response) => {
    handle(request, response).catch(() => {
      if (!response.headersSent) sendJson(response, 500, { message: "服务内部错误" });
      else response.destroy();
    });
  });

  server.on("listening", () => {
    origin = `http://127.0.0.1:${server.address().port}`;
  });

  return { server, demo, requests, origin: () => origin };
}

// Starts the service on 127.0.0.1; port 0 picks a free one. Resolves with the running service and its origin.
function startDemoService(options = {}) {
  const service = createDemoService(options);
  return new Promise((resolve, reject) => {
    service.server.once("error", reject);
    service.server.listen(options.port || 0, "127.0.0.1", () => {
      service.server.off("error", reject);
      resolve({
        ...service,
        origin: service.origin(),
        close: () =>
          new Promise((done) => {
            service.server.close(() => done());
            service.server.closeAllConnections();
          }),
      });
    });
  });
}

module.exports = { createDemoService, startDemoService };
