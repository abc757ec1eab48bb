const customerPortalBase = "https://portal.didedu.example";
const rechargeUrl = "https://pay.didedu.example/recharge";
const defaultApiBase = "https://portal.didedu.example/api";

// The three addresses above stay one per line in exactly that form: the build that embeds this page (and the demo
// service) rewrites them line by line. Everything below is the page's logic, in one classic script whose functions and
// `state` are global so the host, tests and tools can reach them.

// Host name of the desktop host's own page origin. Local storage belongs to that origin, so it never changes.
const pageOriginHost = "reda.localhost";

const stateStorageKey = "vavaze_raru_state_v2";
const sessionStorageKey = "vavaze_raru_session_v2";
const apiBaseStorageKey = "vavaze_raru_api_base_v2";
const legacyStorageKeys = ["vavaze_raru_state", "vavaze_raru_session", "vavaze_raru_api_base"];

const maxLogEntries = 80;
const healthPollMs = 2000;
// While a connect waits for the host to confirm that its core routes, the host is asked this often, so that 已连接
// shows soon after the confirmation: a core usually routes within a tenth of a second, and the question costs the host
// next to nothing.
const connectingPollMs = 25;
const saveDelayMs = 120;
const latencyTestCount = 20;
// Delay measurement: a page that answers 204 with no body, fetched through each node, each bounded by the timeout.
const latencyProbeUrl = "http://www.gstatic.com/generate_204";
const latencyTimeoutMs = 5000;
const afterPaintBackstopMs = 250;

const defaultPlanName = "基础套餐";
const defaultPlanExpire = "以客户中心为准";
const defaultProfileTitle = "未导入";
const defaultSubscriptionTitle = "Didedu";

const plainDnsResolvers = ["223.5.5.5", "119.29.29.29"];
const httpsDnsResolvers = ["https://1.1.1.1/dns-query", "https://8.8.8.8/dns-query"];

const clashNodeKeys = new Set([
  "type",
  "server",
  "port",
  "password",
  "up",
  "down",
  "obfs",
  "obfs-password",
  "sni",
  "skip-cert-verify",
]);

const optionalNodeKeys = ["password", "up", "down", "obfs", "obfs-password", "sni"];

const descriptionRotation = ["新加坡高速线路", "美国通用线路", "香港优化线路", "日本低延迟线路", "德国访问线路"];

// ---------------------------------------------------------------------------------------------------------------
// Small helpers

function el(id) {
  return document.getElementById(id);
}

function isRecord(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

function textOf(value) {
  return value === undefined || value === null ? "" : String(value);
}

function errorText(error) {
  if (typeof error === "string") return error;
  if (error && typeof error.message === "string") return error.message;
  return textOf(error);
}

// A figure from the account API; anything that is not a finite number counts as 0.
function numberOf(value) {
  const number = Number(value === undefined || value === null ? 0 : value);
  return Number.isFinite(number) ? number : 0;
}

function desktopBridge() {
  return typeof hostBridge === "undefined" || !hostBridge ? null : hostBridge;
}

function hasDesktopInvoke() {
  const bridge = desktopBridge();
  return Boolean(bridge && typeof bridge.invoke === "function");
}

function storageGet(key) {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function storageSet(key, value) {
  try {
    window.localStorage.setItem(key, value);
    return true;
  } catch {
    // Storage can be full or switched off; the page keeps working with what it holds in memory.
    return false;
  }
}

function storageRemove(key) {
  try {
    window.localStorage.removeItem(key);
  } catch {
    // nothing to undo
  }
}

// ---------------------------------------------------------------------------------------------------------------
// State, storage, log and the host bridge

function defaultState() {
  return {
    profileTitle: defaultProfileTitle,
    subscriptionUrl: "",
    customer: null,
    customerDetail: null,
    coreLabel: "Core idle",
    connected: false,
    mode: "rule",
    activeNode: "",
    nodes: [],
    logs: [],
    plan: { name: defaultPlanName, expire: defaultPlanExpire },
    settings: { mixedPort: 7890, controlPort: 9090, dnsMode: "simple", startup: "none" },
  };
}

function saveState() {
  const saved = {
    profileTitle: state.profileTitle,
    subscriptionUrl: state.subscriptionUrl,
    customer: state.customer,
    customerDetail: state.customerDetail,
    coreLabel: state.coreLabel,
    connected: state.connected,
    mode: state.mode,
    activeNode: state.activeNode,
    nodes: state.nodes,
    plan: state.plan,
    settings: state.settings,
  };
  // This write holds everything a scheduled one would.
  clearTimeout(saveTimer);
  saveTimer = null;
  savePending = false;
  storageSet(stateStorageKey, JSON.stringify(saved));
}

function scheduleSaveState() {
  clearTimeout(saveTimer);
  saveTimer = setTimeout(() => {
    saveTimer = null;
    saveState();
  }, saveDelayMs);
}

// Saves the state once the frame that shows a click has been painted: with a long node list the write takes longer
// than a frame. Requests made before then give one write, of the state as it is by then.
function saveStateSoon() {
  if (savePending) return;
  savePending = true;
  afterPaint(() => {
    if (savePending) saveState();
  });
}

// Runs `task` after the next frame has been painted, in the order of the requests; resolves with what it returns.
// Work a click causes but the user does not see at once (a configuration text, a write to storage, a host call) goes
// here, so that the click shows without waiting for it. A window that paints nothing (hidden) runs the tasks on a
// timer instead.
function afterPaint(task) {
  return new Promise((resolve, reject) => {
    afterPaintTasks.push(() => {
      try {
        resolve(task());
      } catch (error) {
        reject(error);
      }
    });
    if (afterPaintTasks.length > 1) return;
    let ran = false;
    const run = () => {
      if (ran) return;
      ran = true;
      clearTimeout(backstop);
      runAfterPaintTasks();
    };
    const backstop = setTimeout(run, afterPaintBackstopMs);
    requestAnimationFrame(() => setTimeout(run, 0));
  });
}

function runAfterPaintTasks() {
  const tasks = afterPaintTasks.splice(0);
  for (const task of tasks) task();
}

// Resolves once the work waiting for a painted frame has run (the page's tools and tests wait on it).
function afterPaintSettled() {
  return afterPaintTasks.length === 0 ? Promise.resolve() : afterPaint(() => undefined);
}

function loadState() {
  const text = storageGet(stateStorageKey);
  if (!text) return;
  let saved;
  try {
    saved = JSON.parse(text);
  } catch {
    storageRemove(stateStorageKey);
    return;
  }
  if (!isRecord(saved)) {
    // Valid JSON but not a state record: as unusable as broken text.
    storageRemove(stateStorageKey);
    return;
  }
  for (const key of Object.keys(saved)) {
    if (key === "__proto__") continue;
    state[key] = saved[key];
  }
  state.logs = [];
  state.connected = false;
  if (state.mode !== "rule" && state.mode !== "global") state.mode = "rule";
  // Entries that are not node records would break every view of the list, so they go.
  state.nodes = Array.isArray(state.nodes) ? state.nodes.filter(isRecord) : [];
  if (state.plan === undefined || state.plan === null) state.plan = { name: defaultPlanName, expire: defaultPlanExpire };
  if (state.customerDetail === undefined) state.customerDetail = null;
}

function cleanupLegacyStorage() {
  for (const key of legacyStorageKeys) storageRemove(key);
}

function loadSession() {
  const text = storageGet(sessionStorageKey);
  if (text === null) return null;
  try {
    const session = JSON.parse(text);
    return isRecord(session) ? session : null;
  } catch {
    storageRemove(sessionStorageKey);
    return null;
  }
}

function log(message) {
  const now = new Date();
  const two = (value) => String(value).padStart(2, "0");
  const stamp = `${two(now.getHours())}:${two(now.getMinutes())}:${two(now.getSeconds())}`;
  state.logs.unshift(`[${stamp}] ${message}`);
  if (state.logs.length > maxLogEntries) state.logs.length = maxLogEntries;
  scheduleSaveState();
}

async function invokeDesktop(command, args = {}) {
  if (!hasDesktopInvoke()) return null;
  try {
    return await desktopBridge().invoke(command, args);
  } catch (error) {
    const message = errorText(error);
    log(`桌面命令失败：${message}`);
    return { ok: false, dryRun: true, message };
  }
}

async function openExternalUrl(url) {
  const bridge = desktopBridge();
  if (bridge && typeof bridge.openExternal === "function") {
    try {
      await bridge.openExternal(url);
    } catch (error) {
      log(`打开链接失败：${errorText(error)}`);
    }
    return;
  }
  window.open(url, "_blank", "noopener");
}

function bindWindowControls() {
  const bridge = desktopBridge();
  if (!bridge) return;
  const controls = [
    ["minimizeBtn", "minimize"],
    ["maximizeBtn", "toggleMaximize"],
    ["closeBtn", "close"],
  ];
  for (const [id, operation] of controls) {
    if (typeof bridge[operation] !== "function") continue;
    el(id).addEventListener("click", () => {
      Promise.resolve()
        .then(() => bridge[operation]())
        .catch(() => {});
    });
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Subscription reading

function yamlUnquote(value) {
  const text = textOf(value);
  return unquotedRange(text, 0, text.length);
}

// yamlUnquote of text.slice(from, to), cutting only the one string that is returned out of the text.
function unquotedRange(text, from, to) {
  while (from < to && isBlankCode(text.charCodeAt(from))) from += 1;
  while (to > from && isBlankCode(text.charCodeAt(to - 1))) to -= 1;
  return unquotedTrimmedRange(text, from, to);
}

// The same for a range that has no blanks at either end.
function unquotedTrimmedRange(text, from, to) {
  if (to > from) {
    const first = text.charCodeAt(from);
    if ((first === 39 || first === 34) && text.charCodeAt(to - 1) === first) {
      const inner = text.slice(from + 1, to - 1);
      return inner.indexOf("''") === -1 ? inner : inner.replace(doubledSingleQuotes, "'");
    }
  }
  return text.slice(from, to);
}

const doubledSingleQuotes = /''/g;

// The line patterns of the Clash reader. The scanner below applies them by hand, character by character, because a
// 10,000-node document must read in a few milliseconds and because the lazy value captures take time quadratic in
// the length of a run of blanks inside a value. The patterns themselves still read the rare lines where the hand-made
// reading could differ: blank values and values holding a line-breaking character.
const clashNameLine = /^\s*-\s+name:\s+['"]?(.+?)['"]?\s*$/;
const clashFieldLine = /^\s+([a-zA-Z0-9_-]+):\s+(.+?)\s*$/;
const clashOddBreak = /\r(?!\n)|[\u2028\u2029]/;
const lineBreakInValue = /[\r\u2028\u2029]/;

// White space as the script's \s pattern (and String.prototype.trim) sees it.
function isBlankCode(code) {
  if (code < 128) return code === 32 || (code >= 9 && code <= 13);
  return (
    code === 0xa0 ||
    code === 0x1680 ||
    (code >= 0x2000 && code <= 0x200a) ||
    code === 0x2028 ||
    code === 0x2029 ||
    code === 0x202f ||
    code === 0x205f ||
    code === 0x3000 ||
    code === 0xfeff
  );
}

function isKeyCode(code) {
  return (
    (code >= 97 && code <= 122) || (code >= 65 && code <= 90) || (code >= 48 && code <= 57) || code === 95 || code === 45
  );
}

function skipBlanks(text, index, end) {
  while (index < end && isBlankCode(text.charCodeAt(index))) index += 1;
  return index;
}

function restIsBlank(text, index, end) {
  return skipBlanks(text, index, end) === end;
}

// The unquoted value of a name or field line whose key ends just before `index` (where a blank must follow): the text
// after the blank run, less its trailing blanks and, for names, less one leading and one trailing quote, then passed
// through yamlUnquote. Null when the line's pattern does not match after all.
function clashLineValue(text, start, index, end, quotes, oddBreaks, pattern) {
  let from = index;
  while (text.charCodeAt(from) === 32) from += 1;
  if (from < end && isBlankCode(text.charCodeAt(from))) from = skipBlanks(text, from, end);
  let to = end;
  const last = text.charCodeAt(to - 1);
  if (last <= 32 || last >= 127) {
    while (to > from && isBlankCode(text.charCodeAt(to - 1))) to -= 1;
  }
  let slow = to === from;
  if (!slow && quotes) {
    const first = text.charCodeAt(from);
    if (first === 39 || first === 34) from += 1;
    const last = text.charCodeAt(to - 1);
    if (to - from >= 2 && (last === 39 || last === 34)) to -= 1;
    slow = to === from;
  }
  if (slow || (oddBreaks && lineBreakInValue.test(text.slice(from, to)))) {
    const match = pattern.exec(text.slice(start, end));
    return match ? yamlUnquote(match[match.length - 1]) : null;
  }
  return quotes ? unquotedRange(text, from, to) : unquotedTrimmedRange(text, from, to);
}

// The accepted node keys by length, so a key is found without cutting a string out of the document.
const clashKeysByLength = [];
for (const key of clashNodeKeys) {
  if (clashKeysByLength[key.length] === undefined) clashKeysByLength[key.length] = [];
  clashKeysByLength[key.length].push(key);
}

function clashKeyAt(text, start, end) {
  const length = end - start;
  const candidates = length < clashKeysByLength.length ? clashKeysByLength[length] : undefined;
  if (candidates === undefined) return null;
  const first = text.charCodeAt(start);
  for (let i = 0; i < candidates.length; i += 1) {
    const key = candidates[i];
    if (key.charCodeAt(0) === first && text.startsWith(key, start)) return key;
  }
  return null;
}

function parseClashProxies(text) {
  const source = textOf(text);
  const length = source.length;
  // A CR that does not end a line, or a Unicode line break, can sit inside a value; only then are values checked.
  const oddBreaks =
    source.indexOf("\u2028") !== -1 ||
    source.indexOf("\u2029") !== -1 ||
    (source.indexOf("\r") !== -1 && clashOddBreak.test(source));
  const nodes = [];
  let current = null;
  let armed = false;
  let position = 0;
  while (position <= length) {
    let lineEnd = source.indexOf("\n", position);
    if (lineEnd === -1) lineEnd = length;
    const start = position;
    let end = lineEnd;
    if (end > start && source.charCodeAt(end - 1) === 13) end -= 1;
    position = lineEnd + 1;
    if (start === end) continue;

    // Lines of a node are indented by spaces almost always; other blanks take the longer test.
    let index = start;
    let code = source.charCodeAt(index);
    while (code === 32) code = source.charCodeAt(++index);
    const indented = index > start || isBlankCode(code);
    if (!indented) {
      // A top-level key without a value: `proxies:` arms the stop; once armed, any other such key ends the scan. The
      // test runs on every top-level line, not only once armed, so that the engine has seen it run before the stop.
      while (index < end && isKeyCode(source.charCodeAt(index))) index += 1;
      if (index > start && source.charCodeAt(index) === 58 && restIsBlank(source, index + 1, end)) {
        if (index === start + 7 && source.startsWith("proxies", start)) {
          armed = true;
          continue;
        }
        if (armed) break;
      }
      index = start;
    } else if (index < end && isBlankCode(code)) {
      index = skipBlanks(source, index, end);
      code = source.charCodeAt(index);
    }

    // A name line: blanks, a dash, blanks, "name:", a blank, then the name.
    if (code === 45 && index + 1 < end && isBlankCode(source.charCodeAt(index + 1))) {
      const key = skipBlanks(source, index + 1, end);
      if (source.startsWith("name:", key) && key + 5 < end && isBlankCode(source.charCodeAt(key + 5))) {
        const name = clashLineValue(source, start, key + 5, end, true, oddBreaks, clashNameLine);
        if (name !== null) {
          if (current && current.name) nodes.push(current);
          current = { name, type: "hysteria2", server: "", port: "" };
          continue;
        }
      }
    }
    if (!current || !indented) continue;

    // A field line: blanks, a key, a colon, a blank, then the value.
    const keyStart = index;
    let keyEnd = keyStart;
    code = source.charCodeAt(keyEnd);
    while (keyEnd < end && ((code >= 97 && code <= 122) || code === 45 || isKeyCode(code))) {
      keyEnd += 1;
      code = source.charCodeAt(keyEnd);
    }
    if (keyEnd === keyStart || source.charCodeAt(keyEnd) !== 58) continue;
    if (keyEnd + 1 >= end || !isBlankCode(source.charCodeAt(keyEnd + 1))) continue;
    const key = clashKeyAt(source, keyStart, keyEnd);
    if (key === null) continue;
    const value = clashLineValue(source, start, keyEnd + 1, end, false, oddBreaks, clashFieldLine);
    if (value !== null) current[key] = value;
  }
  if (current && current.name) nodes.push(current);
  return nodes;
}

function parseUriProxies(text) {
  const lines = textOf(text)
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line.startsWith("hysteria2://"));
  return lines.map((line, index) => {
    const url = new URL(line);
    const name = decodeURIComponent(url.hash.replace(/^#/, ""));
    const query = url.searchParams;
    return {
      name: name || `节点 ${index + 1}`,
      type: "hysteria2",
      server: url.hostname,
      port: url.port || "443",
      password: decodeURIComponent(url.username),
      obfs: query.get("obfs") ?? "",
      "obfs-password": query.get("obfs-password") ?? "",
      sni: query.get("sni") ?? "",
      "skip-cert-verify": query.get("insecure") === "1" ? "true" : "false",
    };
  });
}

// Reads the node list out of a subscription document: the Clash list when it has one, else hysteria2 URI lines.
function parseSubscription(text) {
  if (typeof text !== "string") throw new TypeError("订阅内容缺失");
  const clashNodes = parseClashProxies(text);
  return clashNodes.length > 0 ? clashNodes : parseUriProxies(text);
}

function parsePlanTitle(value) {
  const text = textOf(value).trim();
  if (!text || text === defaultSubscriptionTitle) return defaultPlanName;
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Proxy-core configuration

function yamlQuote(value) {
  return `'${yamlQuoteBody(value)}'`;
}

// The text of a single-quoted YAML scalar without its outer quotes: every single quote doubled.
function yamlQuoteBody(value) {
  const text = textOf(value);
  return text.indexOf("'") === -1 ? text : text.replace(singleQuotes, "''");
}

const singleQuotes = /'/g;

function activeNode() {
  return selectedNodeIn(state);
}

// The node a configuration treats as chosen: the one named `activeNode`, else the first, else none.
function selectedNodeIn(source) {
  const nodes = Array.isArray(source.nodes) ? source.nodes : [];
  return nodes.find((node) => node.name === source.activeNode) || nodes[0] || null;
}

// What a configuration is built from, taken at the instant of a click so that the text can be built later (after the
// click has been painted) and still say what the user saw. Node records are shared: only their latency changes later,
// and no configuration reads it.
function configSnapshot() {
  return {
    nodes: Array.isArray(state.nodes) ? state.nodes.slice() : [],
    activeNode: state.activeNode,
    mode: state.mode,
    settings: isRecord(state.settings) ? { ...state.settings } : {},
  };
}

function configPort(value, fallback) {
  return value === undefined || value === null || value === "" ? fallback : value;
}

function nodePort(value) {
  const text = textOf(value).trim();
  return text === "" ? 443 : Number(text);
}

// The optional node fields of a configuration block, each with the start of its line.
const optionalNodeLines = optionalNodeKeys.map((key) => [key, `\n    ${key}: '`]);

const routingRules = ["  - GEOIP,LAN,DIRECT", "  - GEOSITE,CN,DIRECT", "  - GEOIP,CN,DIRECT,no-resolve", "  - MATCH,节点选择"];
// A measuring core sends everything to the selector and so needs no geodata files.
const probeRules = ["  - MATCH,节点选择"];

// The configuration of the core that carries the machine's traffic. `source` holds nodes, activeNode, mode and
// settings: the state itself, or a snapshot of it.
function buildRedaConfig(source = state) {
  const settings = isRecord(source.settings) ? source.settings : {};
  const mode = source.mode === "global" ? "global" : "rule";
  const head = [
    `mixed-port: ${configPort(settings.mixedPort, 7890)}`,
    `external-controller: 127.0.0.1:${configPort(settings.controlPort, 9090)}`,
    "allow-lan: false",
    `mode: ${mode}`,
    "log-level: warning",
    "ipv6: false",
    "",
    "tun:",
    "  enable: true",
    "  stack: gvisor",
    "  device: Didedu",
    "  mtu: 1500",
    "  dns-hijack:",
    "    - 0.0.0.0:53",
    "    - '[::]:53'",
    "  auto-route: true",
    "  auto-detect-interface: true",
    "  strict-route: true",
    "",
    "dns:",
    "  enable: true",
    "  ipv6: false",
    "  enhanced-mode: fake-ip",
    "  nameserver:",
    ...plainDnsResolvers.map((resolver) => `    - ${resolver}`),
    "  fallback:",
    ...httpsDnsResolvers.map((resolver) => `    - ${resolver}`),
    "",
    "proxies:",
  ];
  return head.join("\n") + proxiesGroupsAndRules(source, routingRules);
}

// The configuration of a short-lived core that only measures node delays: the same nodes and groups, but no TUN device,
// no DNS, no local proxy port. It names no control address: the host adds the line
// `external-controller: 127.0.0.1:{port}` for a free loopback port of its choosing.
function buildProbeConfig(source = state) {
  const head = ["mixed-port: 0", "allow-lan: false", "mode: rule", "log-level: warning", "ipv6: false", "", "proxies:"];
  return head.join("\n") + proxiesGroupsAndRules(source, probeRules);
}

// The node blocks, both selector groups and the rules, each line starting with its line break.
function proxiesGroupsAndRules(source, rules) {
  const nodes = Array.isArray(source.nodes) ? source.nodes : [];
  const selected = selectedNodeIn(source);

  // The node blocks and the groups hold most of the text: they are written as pieces and joined once at the end.
  const pieces = [];
  for (const node of nodes) {
    pieces.push(
      "\n  - name: '",
      yamlQuoteBody(node.name),
      "'\n    type: ",
      textOf(node.type) || "hysteria2",
      "\n    server: '",
      yamlQuoteBody(node.server),
      "'\n    port: ",
      String(nodePort(node.port)),
    );
    for (const [key, start] of optionalNodeLines) {
      const value = textOf(node[key]);
      if (value !== "") pieces.push(start, yamlQuoteBody(value), "'");
    }
    const skipCertVerify = textOf(node["skip-cert-verify"]).toLowerCase() === "true";
    pieces.push(skipCertVerify ? "\n    skip-cert-verify: true" : "\n    skip-cert-verify: false");
  }

  pieces.push(["", "", "proxy-groups:", "  - name: 节点选择", "    type: select", "    proxies:"].join("\n"));
  // The group order: the selected node first, then every other node in list order; DIRECT alone without a node.
  if (selected) {
    pieces.push("\n      - '", yamlQuoteBody(selected.name), "'");
    for (const node of nodes) {
      if (node.name !== selected.name) pieces.push("\n      - '", yamlQuoteBody(node.name), "'");
    }
  } else {
    pieces.push("\n      - 'DIRECT'");
  }
  pieces.push(
    ["", "      - DIRECT", "  - name: GLOBAL", "    type: select", "    proxies:", "      - 节点选择", "      - DIRECT"].join("\n"),
  );
  if (selected) pieces.push("\n      - '", yamlQuoteBody(selected.name), "'");
  pieces.push(["", "", "rules:", ...rules].join("\n"));
  return pieces.join("");
}

// ---------------------------------------------------------------------------------------------------------------
// Session, login and account detail

function resolveApiBase() {
  const override = storageGet(apiBaseStorageKey);
  if (override) return override.replace(/\/+$/, "");
  const host = window.location.hostname;
  if (!host || host === "localhost" || host === "127.0.0.1" || host === pageOriginHost) return defaultApiBase;
  return `${window.location.protocol}//${host}/api`;
}

function showLogin(message = "") {
  document.body.classList.remove("loggedIn");
  syncApplicationReach();
  el("loginMessage").textContent = message;
}

function showApp() {
  document.body.classList.add("loggedIn");
  syncApplicationReach();
  el("loginMessage").textContent = "";
  // A list drawn while hidden could not be scrolled to its chosen node; now it can.
  if (nodeView.revealPending) renderQuickNodes();
}

async function loginCustomer(event) {
  if (event && typeof event.preventDefault === "function") event.preventDefault();
  const account = el("loginAccount").value.trim();
  const password = el("loginPassword").value;
  if (!account || !password) {
    showLogin("请输入用户名和密码");
    return;
  }
  const button = el("loginBtn");
  button.disabled = true;
  el("loginMessage").textContent = "正在登录...";
  try {
    let session;
    const result = await invokeDesktop("customer_portal_login", { baseUrl: customerPortalBase, account, password });
    if (result) {
      if (result.ok !== true) throw new Error(result.message || "用户名或密码错误");
      session = result;
    } else {
      const response = await fetch(`${apiBase}/customer/login`, {
        method: "POST",
        headers: { "content-type": "application/json" },
        body: JSON.stringify({ account, password }),
      });
      if (!response.ok) throw new Error(response.status === 403 ? "用户名或密码错误" : `HTTP ${response.status}`);
      session = await response.json();
    }
    if (!isRecord(session)) throw new Error("登录响应格式错误");
    saveSession(session);
    showApp();
    focusDashboard();
    log(`登录成功：${account}`);
    render();
    await updateSubscription();
    await refreshCustomerDetail();
  } catch (error) {
    showLogin(`登录失败：${errorText(error)}`);
    log(`登录接口不可达：${apiBase}/customer/login`);
  } finally {
    button.disabled = false;
  }
}

function saveSession(session) {
  session.subscription_url = localSubscriptionUrl(session.subscription_url);
  storageSet(sessionStorageKey, JSON.stringify(session));
  takeSession(session);
}

// Takes a session record into the state (shared by a fresh login and a restored one).
function takeSession(session) {
  state.customer = session;
  if (session.subscription_url) state.subscriptionUrl = session.subscription_url;
  if (session.account) state.profileTitle = session.account;
  saveState();
}

function localSubscriptionUrl(url) {
  if (!url) return "";
  if (hasDesktopInvoke()) return url;
  try {
    const parsed = new URL(url);
    return `${apiBase}${parsed.pathname}${parsed.search}`;
  } catch {
    return url;
  }
}

async function bootFromSession() {
  const session = loadSession();
  if (!session || !session.subscription_url) {
    showLogin();
    render();
    updateCoreStatus();
    return;
  }
  takeSession(session);
  showApp();
  render();
  if (state.nodes.length === 0) await updateSubscription();
  await refreshCustomerDetail();
  await updateCoreStatus();
}

async function updateSubscription() {
  const input = el("subscriptionInput");
  const url = (input && input.value.trim()) || textOf(state.subscriptionUrl);
  if (!url) {
    log("订阅地址为空");
    return;
  }
  const epoch = sessionEpoch;
  try {
    let text = "";
    let title = defaultSubscriptionTitle;
    const result = await invokeDesktop("fetch_subscription", { url });
    if (result) {
      if (result.ok !== true) throw new Error(result.message || `HTTP ${result.status}`);
      text = result.text;
      title = result.profile_title || result.profileTitle || defaultSubscriptionTitle;
    } else {
      const response = await fetch(url);
      if (!response.ok) throw new Error(`HTTP ${response.status}`);
      text = await response.text();
      const header = response.headers.get("profile-title");
      if (header !== null) title = header;
    }
    if (epoch !== sessionEpoch) return;
    const nodes = parseSubscription(text);
    const plan = isRecord(state.plan) ? state.plan : {};
    state.nodes = nodes;
    state.subscriptionUrl = url;
    state.profileTitle = title;
    state.plan = { ...plan, name: parsePlanTitle(title), expire: defaultPlanExpire };
    if (!state.activeNode && nodes.length > 0) state.activeNode = nodes[0].name;
    log(`订阅更新成功，节点 ${nodes.length} 个`);
    saveState();
    render();
  } catch (error) {
    if (epoch !== sessionEpoch) return;
    log(`订阅更新失败：${errorText(error)}`);
  }
}

async function refreshCustomerDetail() {
  const epoch = sessionEpoch;
  try {
    const customer = isRecord(state.customer) ? state.customer : {};
    const id = textOf(customer.id);
    const token = subscriptionToken();
    if (!id || !token) return;
    const response = await fetch(`${apiBase}/customer/${encodeURIComponent(id)}?token=${encodeURIComponent(token)}`);
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
    const detail = JSON.parse(await response.text());
    if (epoch !== sessionEpoch) return;
    state.customerDetail = detail;
    if (isRecord(detail) && detail.plan) {
      const plan = isRecord(state.plan) ? state.plan : {};
      state.plan = {
        ...plan,
        name: isRecord(detail.plan) && detail.plan.name ? detail.plan.name : plan.name,
        expire: formatDate(detail.expires_at),
      };
    }
    saveState();
    renderHome();
  } catch (error) {
    if (epoch !== sessionEpoch) return;
    log(`客户状态读取失败：${errorText(error)}`);
  }
}

function subscriptionToken() {
  const customer = isRecord(state.customer) ? state.customer : {};
  const url = textOf(customer.subscription_url || state.subscriptionUrl || "");
  try {
    return new URL(url).searchParams.get("token") ?? "";
  } catch {
    const match = /[?&]token=([^&]+)/.exec(url);
    return match ? decodeURIComponent(match[1]) : "";
  }
}

async function updateCoreStatus() {
  const result = await invokeDesktop("core_status");
  if (!result || !result.message) return;
  state.coreLabel = result.ok === true ? "Core bundled" : "Core missing";
  log(textOf(result.message));
  renderHome();
}

function logoutCustomer() {
  sessionEpoch += 1;
  // A running tunnel would otherwise go on routing with no control left on screen to stop it.
  // It goes after any host call a click before it has queued.
  if (state.connected) afterPaint(() => invokeDesktop("stop_core"));
  coreIssue = "";
  storageRemove(sessionStorageKey);
  state.customer = null;
  state.customerDetail = null;
  state.connected = false;
  state.nodes = [];
  state.activeNode = "";
  state.subscriptionUrl = "";
  state.profileTitle = defaultProfileTitle;
  saveState();
  render();
  showLogin("已退出登录");
  el("loginAccount").focus();
}

// The login screen only covers the application; while it shows, everything of the application below the title bar is
// made inert as well, so that no key, click or screen reader can reach an account or a connect button behind it. The
// title bar (window buttons and drag area) stays in use. Runs whenever the body's loggedIn class changes.
function syncApplicationReach() {
  const signedIn = document.body.classList.contains("loggedIn");
  for (const part of document.querySelectorAll(".app main > :not(.appTitle)")) part.inert = !signedIn;
}

function watchSignedInClass() {
  new MutationObserver(syncApplicationReach).observe(document.body, { attributes: true, attributeFilter: ["class"] });
  syncApplicationReach();
}

// Focus left in the login form once it has gone moves to the dashboard's main control.
function focusDashboard() {
  const focused = document.activeElement;
  if (focused === null || focused === document.body || el("loginScreen").contains(focused)) el("connectBtn").focus();
}

function openRecharge() {
  return openExternalUrl(rechargeUrl);
}

// ---------------------------------------------------------------------------------------------------------------
// Dashboard and node list

function render() {
  renderHome();
  renderQuickNodes();
}

function renderHome() {
  const detail = isRecord(state.customerDetail) ? state.customerDetail : {};
  const storedPlan = isRecord(state.plan) ? state.plan : {};
  const plan = isRecord(detail.plan) ? detail.plan : storedPlan;
  const traffic = isRecord(detail.traffic) ? detail.traffic : {};
  const total = numberOf(plan.bandwidth_limit_bytes);
  const used = numberOf(traffic.total_used_bytes);
  const limited = total > 0;
  const remaining = limited ? Math.max(total - used, 0) : 0;
  const percent = limited ? Math.max(0, Math.min(100, Math.round((used / total) * 100))) : 0;

  const session = isRecord(state.customer) ? state.customer : null;
  el("profileTitle").textContent = session && session.account ? textOf(session.account) : textOf(state.profileTitle);
  const planName = textOf(plan.name || storedPlan.name || defaultPlanName);
  el("planName").textContent = planName;
  const hasExpiry = detail.expires_at !== undefined && detail.expires_at !== null && detail.expires_at !== "";
  el("planExpire").textContent = formatDate(hasExpiry ? detail.expires_at : storedPlan.expire);
  el("planBadge").textContent = planName;
  el("subscriptionInput").value = textOf(state.subscriptionUrl);

  const selected = activeNode();
  el("statusText").textContent = selected ? textOf(selected.name) : "未选择";
  const latency = selected ? latencyView(selected) : { text: "", note: "" };
  const latencyElement = el("nodeLatency");
  latencyElement.textContent = latency.text || "--";
  if (latency.note) latencyElement.title = latency.note;
  else latencyElement.removeAttribute("title");
  const phase = connectionPhase();
  const issue = phase === "disconnected" ? coreIssue : "";
  el("connectStateText").textContent = connectionTexts[phase].status;
  const coreMessage = el("coreMessage");
  coreMessage.textContent = issue;
  if (issue) coreMessage.title = issue;
  else coreMessage.removeAttribute("title");
  const connectButton = el("connectBtn");
  connectButton.textContent = connectionTexts[phase].button;
  // Stopping and cancelling are one action, and look alike.
  connectButton.classList.toggle("running", phase !== "disconnected");
  const dot = el("statusDot");
  dot.classList.toggle("online", phase === "connected");
  dot.classList.toggle("connecting", phase === "connecting");
  dot.classList.toggle("failed", Boolean(issue));
  el("coreState").textContent = connectionTexts[phase].core || textOf(state.coreLabel);

  if (limited) el("trafficTotal").innerHTML = splitBytes(total);
  else el("trafficTotal").textContent = "不限量";
  el("trafficUsed").innerHTML = splitBytes(used);
  if (limited) el("trafficRemain").innerHTML = splitBytes(remaining);
  else el("trafficRemain").textContent = "不限量";
  const bar = el("trafficBar");
  bar.style.width = `${percent}%`;
  bar.textContent = limited ? `${percent}%` : "";
  el("todayUsed").textContent = formatBytes(todayTrafficBytes(detail));

  for (const button of document.querySelectorAll(".segmented button")) {
    const chosen = button.dataset.mode === state.mode;
    button.classList.toggle("active", chosen);
    button.setAttribute("aria-pressed", String(chosen));
  }
  syncHealthPoll();
}

// The node list is windowed: only the rows in view (and a few on either side) exist, inside a box padded to the
// height of the whole list, so a list of thousands of nodes costs no more to draw, scroll or click than a short one.
// Rows are kept between refreshes and only what changed in them is written.
const nodeRowHeight = 31;
const nodeRowsAround = 6;
// The list's greatest height (as in the style sheet), used while it is hidden and has no height of its own.
const nodeListHeight = 160;

// cursor: the index of the row the keyboard is on (the list holds focus and points at that row); -1 for none.
const nodeView = { nodes: null, rows: [], box: null, revealPending: false, cursor: -1 };

function renderQuickNodes() {
  const list = el("quickNodes");
  const nodes = Array.isArray(state.nodes) ? state.nodes : [];
  if (nodes.length === 0) {
    if (nodeView.box !== null || list.firstElementChild === null) {
      const empty = document.createElement("div");
      empty.className = "nodeEmpty";
      empty.textContent = "暂无节点";
      list.replaceChildren(empty);
      setNodeListRole(list, false);
    }
    nodeView.nodes = nodes;
    nodeView.rows = [];
    nodeView.box = null;
    nodeView.cursor = -1;
    return;
  }
  if (nodeView.box === null) {
    nodeView.box = document.createElement("div");
    nodeView.box.className = "nodeRows";
    list.replaceChildren(nodeView.box);
    setNodeListRole(list, true);
  }
  const box = nodeView.box;
  const total = nodes.length * nodeRowHeight;
  if (box.style.height !== `${total}px`) box.style.height = `${total}px`;
  if (nodes !== nodeView.nodes) {
    // A new list: show its chosen node, once the list is on screen; the keyboard starts on it too.
    nodeView.nodes = nodes;
    nodeView.revealPending = true;
    nodeView.cursor = Math.max(0, nodes.findIndex((node) => textOf(node.name) === state.activeNode));
  }
  if (nodeView.revealPending && list.clientHeight > 0) {
    nodeView.revealPending = false;
    revealNode(list, nodes.findIndex((node) => textOf(node.name) === state.activeNode));
  }
  renderNodeWindow();
}

// Scrolls the list so that the row at `index` is in view, when it is not.
function revealNode(list, index) {
  if (index < 0) return;
  const top = index * nodeRowHeight;
  const height = list.clientHeight;
  if (top >= list.scrollTop && top + nodeRowHeight <= list.scrollTop + height) return;
  list.scrollTop = Math.max(0, top - Math.floor((height - nodeRowHeight) / 2));
}

// Puts the rows of the visible stretch of the list in place, reusing the rows already there.
function renderNodeWindow() {
  const box = nodeView.box;
  if (box === null) return;
  const list = el("quickNodes");
  const nodes = nodeView.nodes;
  const height = list.clientHeight || nodeListHeight;
  const first = Math.max(0, Math.floor(list.scrollTop / nodeRowHeight) - nodeRowsAround);
  const end = Math.min(nodes.length, Math.ceil((list.scrollTop + height) / nodeRowHeight) + nodeRowsAround);

  const rows = nodeView.rows;
  // Rows that left the stretch are kept for reuse at its other end.
  const spare = [];
  while (rows.length > 0 && (rows[0].index < first || rows[0].index >= end)) spare.push(rows.shift());
  while (rows.length > 0 && (rows[rows.length - 1].index >= end || rows[rows.length - 1].index < first)) {
    spare.push(rows.pop());
  }
  const takeRow = () => spare.pop() || newNodeRow();
  const kept = rows.length > 0 ? [rows[0].index, rows[rows.length - 1].index + 1] : [first, first];
  const before = [];
  for (let index = first; index < kept[0]; index += 1) before.push(takeRow());
  const after = [];
  for (let index = kept[1]; index < end; index += 1) after.push(takeRow());
  for (const row of spare) row.element.remove();
  if (before.length > 0) box.prepend(...before.map((row) => row.element));
  if (after.length > 0) box.append(...after.map((row) => row.element));
  nodeView.rows = [...before, ...rows, ...after];
  nodeView.rows.forEach((row, offset) => fillNodeRow(row, nodes[first + offset], first + offset));

  const padding = `${first * nodeRowHeight}px`;
  if (box.style.paddingTop !== padding) box.style.paddingTop = padding;

  const cursorRow = nodeView.rows.find((row) => row.index === nodeView.cursor);
  if (cursorRow) list.setAttribute("aria-activedescendant", cursorRow.element.id);
  else list.removeAttribute("aria-activedescendant");
}

// With rows the list is one stop in the tab order, a list box whose rows are chosen with the arrow keys and Enter;
// empty, it is a plain note.
function setNodeListRole(list, withRows) {
  if (withRows) {
    list.setAttribute("role", "listbox");
    list.setAttribute("aria-label", "节点列表");
    list.tabIndex = 0;
  } else {
    for (const name of ["role", "aria-label", "tabindex", "aria-activedescendant"]) list.removeAttribute(name);
  }
}

// The rows wholly inside the list's visible area, as [first, last].
function visibleNodeRange(list) {
  const count = nodeView.nodes ? nodeView.nodes.length : 0;
  const first = Math.ceil(list.scrollTop / nodeRowHeight);
  const last = Math.floor((list.scrollTop + list.clientHeight) / nodeRowHeight) - 1;
  return [Math.min(first, count - 1), Math.max(Math.min(last, count - 1), first)];
}

// While the list has focus, its marked row stays on screen: scrolling the list by other means carries the mark along.
function keepNodeCursorInView(list) {
  if (document.activeElement !== list || nodeView.box === null) return;
  const [first, last] = visibleNodeRange(list);
  nodeView.cursor = Math.min(Math.max(nodeView.cursor, first), last);
}

// Moves the keyboard's mark to row `index`, scrolling the list as little as shows that row whole.
function moveNodeCursor(list, index) {
  const count = nodeView.nodes ? nodeView.nodes.length : 0;
  if (count === 0) return;
  nodeView.cursor = Math.min(Math.max(index, 0), count - 1);
  const top = nodeView.cursor * nodeRowHeight;
  const bottom = top + nodeRowHeight;
  if (top < list.scrollTop) list.scrollTop = top;
  else if (bottom > list.scrollTop + list.clientHeight) list.scrollTop = bottom - list.clientHeight;
  renderNodeWindow();
}

function onNodeListKey(event) {
  const list = el("quickNodes");
  if (event.target !== list || nodeView.box === null || event.altKey || event.ctrlKey || event.metaKey) return;
  const cursor = nodeView.cursor;
  const page = Math.max(1, Math.floor(list.clientHeight / nodeRowHeight) - 1);
  const moves = {
    ArrowDown: cursor + 1,
    ArrowUp: cursor - 1,
    PageDown: cursor + page,
    PageUp: cursor - page,
    Home: 0,
    End: nodeView.nodes.length - 1,
  };
  if (event.key in moves) {
    event.preventDefault();
    moveNodeCursor(list, moves[event.key]);
  } else if (event.key === "Enter" || event.key === " ") {
    event.preventDefault();
    const node = nodeView.nodes[cursor];
    if (node) selectNode(textOf(node.name));
  }
}

// A pressed row gives focus to the list, not to itself (rows come and go as the list scrolls), and takes the mark.
function onNodeListPress(event) {
  const list = el("quickNodes");
  const element = event.target instanceof Element ? event.target.closest(".nodeItem") : null;
  if (event.button !== 0 || !element || !list.contains(element)) return;
  event.preventDefault();
  const row = nodeView.rows.find((candidate) => candidate.element === element);
  if (row) nodeView.cursor = row.index;
  list.focus({ preventScroll: true });
  renderNodeWindow();
}

// One row: a button holding the name (with its check mark and, when current, its tag), the description and the latency.
function newNodeRow() {
  const element = document.createElement("button");
  element.type = "button";
  element.className = "nodeItem";
  element.tabIndex = -1;
  element.setAttribute("role", "option");
  element.setAttribute("aria-selected", "false");
  const span = (className, text = "") => {
    const made = document.createElement("span");
    made.className = className;
    made.textContent = text;
    return made;
  };
  const name = span("nodeItemName");
  const nameText = document.createTextNode("");
  const check = span("nodeCheck", "✓");
  check.setAttribute("aria-hidden", "true");
  name.append(check, nameText);
  const tag = span("currentTag", "当前");
  const description = span("nodeDesc");
  const latency = span("nodeItemLatency");
  element.append(name, description, latency);
  return { element, name, nameText, tag, description, latency, index: -1, node: null, shown: {} };
}

// Writes into a row what differs from what it shows.
function fillNodeRow(row, node, index) {
  const name = textOf(node.name);
  const shown = row.shown;
  row.index = index;
  if (row.node !== node || shown.name !== name || shown.index !== index) {
    row.node = node;
    shown.name = name;
    shown.index = index;
    row.element.setAttribute("data-node", encodeNodeName(name));
    row.element.id = `nodeOption${index}`;
    row.nameText.data = name;
    row.description.textContent = nodeDescription(node, index);
  }
  const active = name === state.activeNode;
  if (shown.active !== active) {
    shown.active = active;
    row.element.classList.toggle("active", active);
    row.element.setAttribute("aria-selected", String(active));
    if (active) row.name.append(row.tag);
    else row.tag.remove();
  }
  const { text, note, kind } = latencyView(node);
  if (shown.latency !== text) {
    shown.latency = text;
    row.latency.textContent = text;
  }
  if (shown.note !== note) {
    shown.note = note;
    if (note) row.latency.title = note;
    else row.latency.removeAttribute("title");
  }
  if (shown.kind !== kind) {
    shown.kind = kind;
    row.latency.className = kind ? `nodeItemLatency ${kind}` : "nodeItemLatency";
  }
  const marked = index === nodeView.cursor;
  if (shown.marked !== marked) {
    shown.marked = marked;
    row.element.classList.toggle("cursor", marked);
  }
}
function encodeNodeName(name) {
  try {
    return encodeURIComponent(name);
  } catch {
    // A name holding a lone surrogate cannot be encoded; its row then selects nothing rather than breaking the list.
    return "";
  }
}

function nodeDescription(node, index) {
  const name = textOf(node && node.name).toLowerCase();
  if (name.includes("hk") || name.includes("香港")) return "香港优化线路";
  if (name.includes("sg") || name.includes("新加坡")) return "新加坡高速线路";
  if (name.includes("us") || name.includes("美国")) return "美国通用线路";
  if (name.includes("jp") || name.includes("日本")) return "日本低延迟线路";
  if (name.includes("de") || name.includes("德国")) return "德国访问线路";
  const position = Math.trunc(Number(index)) || 0;
  return descriptionRotation[((position % 5) + 5) % 5];
}

function formatBytes(bytes) {
  let value = Number(bytes === undefined || bytes === null ? 0 : bytes);
  if (!Number.isFinite(value) || value <= 0) return "0 GB";
  const units = ["B", "KB", "MB", "GB", "TB"];
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const decimals = value >= 100 || unit === 0 ? 0 : value >= 10 ? 1 : 2;
  const figure = value.toFixed(decimals).replace(/\.0+$/, "");
  return `${figure} ${units[unit]}`;
}

function splitBytes(bytes) {
  const text = formatBytes(bytes);
  const space = text.indexOf(" ");
  const number = text.slice(0, space);
  const unit = text.slice(space + 1);
  return `<span class="trafficValue">${escapeHtml(number)}<small>${escapeHtml(unit)}</small></span>`;
}

function formatDate(value) {
  if (value === undefined || value === null || value === "") return defaultPlanExpire;
  const date = typeof value === "number" ? new Date(value) : new Date(String(value));
  if (Number.isNaN(date.getTime())) return String(value).slice(0, 10);
  return utcDay(date);
}

function utcDay(date) {
  const year = String(date.getUTCFullYear()).padStart(4, "0");
  const month = String(date.getUTCMonth() + 1).padStart(2, "0");
  const day = String(date.getUTCDate()).padStart(2, "0");
  return `${year}-${month}-${day}`;
}

function todayTrafficBytes(detail) {
  const days = detail && Array.isArray(detail.traffic_days) ? detail.traffic_days : [];
  const today = utcDay(new Date());
  const record = days.find((day) => isRecord(day) && textOf(day.date).slice(0, 10) === today);
  return record ? numberOf(record.total_used_bytes) : 0;
}

function escapeHtml(value) {
  const text = textOf(value);
  if (!/[&<>"']/.test(text)) return text;
  return text
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    .replace(/'/g, "&#39;");
}

function selectNode(name) {
  state.activeNode = name;
  log(`节点已选择：${name}`);
  renderHome();
  renderQuickNodes();
  saveStateSoon();
  return applyRunningConfig("节点切换已生效");
}

function setMode(mode) {
  state.mode = mode === "global" ? "global" : "rule";
  log(`网络模式：${modeLabel(state.mode)}`);
  renderHome();
  saveStateSoon();
  return applyRunningConfig("网络模式已生效");
}

function modeLabel(mode) {
  return mode === "global" ? "全局" : "分流";
}

// The core stopped or never started: the page goes back to disconnected and the status card says why until the
// next connect.
function showCoreFailure(message) {
  state.connected = false;
  coreIssue = message;
  render();
  saveStateSoon();
  log(message);
}

const connectionTexts = {
  disconnected: { status: "未连接", button: "启动连接", core: "" },
  connecting: { status: "连接中…", button: "取消连接", core: "Core starting" },
  connected: { status: "已连接", button: "停止连接", core: "Core running" },
};

// What the status card shows. state.connected says only that the user asked to be connected; with a host the page
// says 已连接 once the host has confirmed that the core of this connect routes, and 连接中… until then. Without a
// host nothing can confirm, and asking is all there is.
function connectionPhase() {
  if (!state.connected) return "disconnected";
  if (!hasDesktopInvoke() || confirmedEpoch === connectEpoch) return "connected";
  return "connecting";
}

// While connected with a host the core's health is asked, one question at a time: quickly while the connect waits
// for its confirmation, every few seconds after it. Each question is scheduled once the previous one has answered.
function syncHealthPoll() {
  const phase = connectionPhase();
  const wanted = phase !== "disconnected" && hasDesktopInvoke();
  const pace = phase === "connecting" ? connectingPollMs : healthPollMs;
  if (healthTimer !== null && (!wanted || healthTimerPace !== pace)) {
    clearTimeout(healthTimer);
    healthTimer = null;
  }
  if (!wanted || healthTimer !== null || healthInFlight) return;
  healthTimerPace = pace;
  healthTimer = setTimeout(() => {
    healthTimer = null;
    pollCoreHealth();
  }, pace);
}

async function pollCoreHealth() {
  if (!state.connected || !hasDesktopInvoke() || healthInFlight) return;
  // Until the latest start of this connect has answered, the host may still be describing the run it replaces
  // (an earlier attempt's end, for one); the question waits for the next turn.
  if (startsAwaited > 0) {
    syncHealthPoll();
    return;
  }
  healthInFlight = true;
  const epoch = connectEpoch;
  const starts = startsSent;
  try {
    const reply = await invokeDesktop("core_health");
    // An answer about a connection that has since ended or been replaced, or about a configuration sent again
    // since the question, is dropped.
    if (!isRecord(reply) || epoch !== connectEpoch || starts !== startsSent || !state.connected) return;
    if (reply.state === "exited" || reply.state === "failed") {
      showCoreFailure(textOf(reply.message) || (reply.state === "failed" ? "代理连接失败" : "代理核心已退出"));
    } else if (reply.state === "running" && confirmedEpoch !== epoch) {
      // Confirmed once, the connection stays so through node and mode switches until the core fails or exits.
      confirmedEpoch = epoch;
      renderHome();
      // The host's message names what the user should know though traffic flows (a local port another program holds).
      const message = textOf(reply.message);
      log(message && message !== "内核运行中" ? `代理已连接：${message}` : "代理已连接");
    }
  } finally {
    healthInFlight = false;
    syncHealthPoll();
  }
}

// Sends the host the configuration of `snapshot` for the current connect, after the click has been painted; host
// calls keep the order of the clicks. A refusal ends the connect with the host's reason, and so does a start with no
// core to run (dry_run): nothing would route. The host refuses before it touches a core, so when the refused start
// was to replace one (`replacing`), that core is stopped too: 未连接 must not hide a core that still routes. An
// answer for a connect that has since ended is only logged.
function sendStartCore(snapshot, failureText, successText, replacing) {
  const epoch = connectEpoch;
  // Counted from the click: a health question asked before this start reaches the host would describe the old run.
  startsAwaited += 1;
  startsSent += 1;
  return afterPaint(() => invokeDesktop("start_core", { config: buildRedaConfig(snapshot) })).then((reply) => {
    const current = epoch === connectEpoch;
    if (current) startsAwaited -= 1;
    const message = reply ? textOf(reply.message) : "";
    const failed = Boolean(reply) && (reply.ok === false || reply.dry_run === true);
    if (failed && current && state.connected) {
      if (replacing) afterPaint(() => invokeDesktop("stop_core"));
      showCoreFailure(message || failureText);
      return;
    }
    log(message || (failed ? failureText : successText));
    syncHealthPoll();
  });
}

// Sends a running core the configuration of this instant. The text is built and sent after the click has been
// painted. Callers do not wait; the returned promise is for tools.
function applyRunningConfig(successMessage) {
  if (!state.connected) return Promise.resolve();
  return sendStartCore(configSnapshot(), "配置应用失败", successMessage, true);
}

// Connects, or disconnects; a connect the host has not confirmed yet is cancelled the same way, by stopping the core.
function toggleConnect() {
  const button = el("connectBtn");
  button.disabled = true;
  let pending;
  if (state.connected) {
    state.connected = false;
    render();
    log("正在停止代理");
    pending = afterPaint(() => invokeDesktop("stop_core")).then((reply) => {
      log((reply && reply.message && textOf(reply.message)) || "代理已停止");
    });
  } else {
    state.connected = true;
    coreIssue = "";
    connectEpoch += 1;
    startsAwaited = 0;
    render();
    log("正在启动 TUN，请确认 Windows 管理员权限");
    pending = sendStartCore(configSnapshot(), "代理启动失败", "代理已启动", false);
  }
  saveStateSoon();
  button.disabled = false;
  return pending;
}

// What the latency column and the status card show for a node: a measured figure ("57 ms"), or 超时 / 失败 with the
// host's message as the tooltip, or, after a test without a host, that nothing was measured.
function latencyView(node) {
  const unmeasured = unmeasuredNodes.get(node);
  if (unmeasured !== undefined) return { text: "未测速", note: unmeasured, kind: "latencyNone" };
  const text = textOf(node.latency);
  const note = textOf(node.latencyNote);
  const kind = text === "超时" || text === "失败" ? "latencyFailed" : "";
  return { text, note, kind };
}

// The outcome of one node's measurement as stored in its record: latency "{n} ms" for a figure, else 超时 or 失败 (as
// the host's outcome says) with the host's message in latencyNote.
function takeMeasurement(node, result, fallbackNote) {
  unmeasuredNodes.delete(node);
  const delay = result ? result.delay_ms : null;
  if (typeof delay === "number" && Number.isInteger(delay) && delay >= 0) {
    node.latency = `${delay} ms`;
    delete node.latencyNote;
    return;
  }
  const message = result ? textOf(result.message) : "";
  node.latency = result && result.outcome === "timeout" ? "超时" : "失败";
  node.latencyNote = message || fallbackNote;
}

// Measures the first nodes of the list through the host, all in one call. Without a host nothing is measured, and
// the column says so.
async function testAll() {
  if (measuring) return;
  const nodes = (Array.isArray(state.nodes) ? state.nodes : []).slice(0, latencyTestCount);
  if (nodes.length === 0) return;
  if (!hasDesktopInvoke()) {
    for (const node of nodes) unmeasuredNodes.set(node, "未测速：测速需要桌面客户端");
    renderQuickNodes();
    renderHome();
    log("未测速：测速需要桌面客户端");
    return;
  }
  const button = el("testAllBtn");
  measuring = true;
  button.disabled = true;
  button.classList.add("busy");
  button.textContent = "测速中…";
  button.setAttribute("aria-busy", "true");
  const snapshot = configSnapshot();
  const names = nodes.map((node) => textOf(node.name));
  try {
    const reply = await afterPaint(() =>
      invokeDesktop("measure_node_delays", {
        config: buildProbeConfig(snapshot),
        names,
        url: latencyProbeUrl,
        timeout_ms: latencyTimeoutMs,
      }),
    );
    const results = reply && Array.isArray(reply.results) ? reply.results : [];
    const fallbackNote = (reply && reply.ok === false && textOf(reply.message)) || "没有测速结果";
    nodes.forEach((node, index) => {
      const result = isRecord(results[index]) && textOf(results[index].name) === names[index] ? results[index] : null;
      takeMeasurement(node, result, fallbackNote);
    });
    renderQuickNodes();
    renderHome();
    saveStateSoon();
    log(`已完成前 ${nodes.length} 个节点测速`);
  } finally {
    measuring = false;
    button.disabled = false;
    button.classList.remove("busy");
    button.textContent = "测速";
    button.removeAttribute("aria-busy");
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Start-up

function bindEvents() {
  el("loginForm").addEventListener("submit", loginCustomer);
  for (const id of ["registerLink", "portalLoginLink"]) {
    const link = el(id);
    link.setAttribute("href", customerPortalBase);
    link.addEventListener("click", (event) => {
      event.preventDefault();
      openExternalUrl(link.getAttribute("href"));
    });
  }
  el("connectBtn").addEventListener("click", toggleConnect);
  for (const button of document.querySelectorAll(".segmented button")) {
    button.addEventListener("click", () => setMode(button.dataset.mode));
  }
  el("testAllBtn").addEventListener("click", testAll);
  const list = el("quickNodes");
  list.addEventListener("click", (event) => {
    const row = event.target instanceof Element ? event.target.closest("[data-node]") : null;
    if (!row || !list.contains(row)) return;
    let name;
    try {
      name = decodeURIComponent(row.getAttribute("data-node"));
    } catch {
      return;
    }
    selectNode(name);
  });
  list.addEventListener("mousedown", onNodeListPress);
  list.addEventListener("keydown", onNodeListKey);
  list.addEventListener("focus", () => {
    keepNodeCursorInView(list);
    renderNodeWindow();
  });
  list.addEventListener(
    "scroll",
    () => {
      keepNodeCursorInView(list);
      renderNodeWindow();
    },
    { passive: true },
  );
  // Closing or leaving the page writes a save that is still waiting for a frame.
  window.addEventListener("pagehide", () => {
    if (savePending || saveTimer !== null) saveState();
  });
  el("logoutBtn").addEventListener("click", logoutCustomer);
  el("rechargeBtn").addEventListener("click", openRecharge);
}

const apiBase = resolveApiBase();
let state = defaultState();
let saveTimer = null;
// A save asked for after the next painted frame, not yet written.
let savePending = false;
const afterPaintTasks = [];
// Nodes a test without a host left unmeasured; shown as such until measured, never saved.
const unmeasuredNodes = new WeakMap();
let measuring = false;
// Counts sign-outs: an answer that arrives after the session it was asked for has ended is dropped.
let sessionEpoch = 0;
// Why the core is not running, shown in the status card until the next connect; never saved.
let coreIssue = "";
// Counts connects: a health answer about an earlier connection is dropped.
let connectEpoch = 0;
// The connect whose core the host has confirmed running; never saved (a restart of the page starts disconnected).
let confirmedEpoch = -1;
// start_core calls of the current connect not answered yet, and every start_core call so far.
let startsAwaited = 0;
let startsSent = 0;
let healthTimer = null;
let healthTimerPace = 0;
let healthInFlight = false;
loadState();
cleanupLegacyStorage();
watchSignedInClass();
bindWindowControls();
bindEvents();
const startup = bootFromSession();
