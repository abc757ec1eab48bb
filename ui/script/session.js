// Session, login and account detail.

// Host name of the desktop host's own page origin. Local storage belongs to that origin, so it never changes.
const pageOriginHost = "reda.localhost";

// The account API's address: a stored override, else the built-in one, else (when the page is served by a portal) the
// portal's own.
const apiBase = resolveApiBase();
// Counts sign-outs: an answer that arrives after the session it was asked for has ended is dropped.
let sessionEpoch = 0;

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
      if (result.kind !== "ok") throw new Error(result.message || "用户名或密码错误");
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
      if (result.kind !== "ok") throw new Error(result.message || `HTTP ${result.status}`);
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
  state.coreLabel = result.kind === "ok" ? "Core bundled" : "Core missing";
  log(textOf(result.message));
  renderHome();
}

function logoutCustomer() {
  sessionEpoch += 1;
  // A running tunnel would otherwise go on routing with no control left on screen to stop it.
  // It goes after any host call a click before it has queued.
  if (state.connected) stopCore();
  coreIssue = "";
  endConnection();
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
