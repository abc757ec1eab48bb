// The connection: what the status card says about it, the host calls that start and stop the core, and the core's
// state as the host reports it.
//
// state.connected says only that the user asked to be connected. With a host the page says 连接中… from the click
// until the host reports this connect's core running, then 已连接, until a report that the core failed or exited
// (未连接 with the host's reason) or the user stops. Node and mode switches while connected send the core a new
// configuration and keep 已连接. Without a host nothing can confirm, and asking is all there is.
//
// A page that starts while its host's core runs (the window reloads a page whose renderer died) takes over that
// connection: the host's current record decides what the card shows, never the flag saved by the page before.
//
// The host reports the core's state as events (core_health records: state, message, kind, order, and while running
// node_ok/node, while healing reconnecting). The host numbers each start_core/stop_core order it takes and stamps each
// record with the latest number it had taken; a record stamped lower than an order this page has since handed over
// describes a run that order replaces, and is ignored.

const connectionTexts = {
  disconnected: { status: "未连接", button: "启动连接", core: "" },
  connecting: { status: "连接中…", button: "取消连接", core: "Core starting" },
  // The host heals a connection it had confirmed (a lost TUN device, a dead core) by starting its core again.
  reconnecting: { status: "重新连接中…", button: "取消连接", core: "Core starting" },
  connected: { status: "已连接", button: "停止连接", core: "Core running" },
};

// Why the core is not running, shown in the status card until the next connect; never saved.
let coreIssue = "";
// Counts connects: an answer about an earlier connection is dropped.
let connectEpoch = 0;
// The connect whose core the host has confirmed running; never saved (a page that starts asks the host).
let confirmedEpoch = -1;
// The host says its core is starting again after the confirmation, healing the connection by itself.
let reconnecting = false;
// The host's word that the chosen node does not answer: { node, message }, or null.
let nodeNotice = null;
// Records stamped lower than this describe runs that a start this page has handed over replaces.
let orderFloor = 0;
// The highest order number seen in any answer or record: a start handed over now gets a higher one.
let highestOrderSeen = 0;
// Whether this page has sent the host a start or a stop. Until then a run the host reports is one an earlier page
// asked for, and the page takes it over.
let orderedCore = false;

function orderOf(record) {
  return isRecord(record) && Number.isInteger(record.order) ? record.order : null;
}

function noteOrder(record) {
  const order = orderOf(record);
  if (order !== null && order > highestOrderSeen) highestOrderSeen = order;
  return order;
}

// What the status card shows.
function connectionPhase() {
  if (!state.connected) return "disconnected";
  if (!hasDesktopInvoke()) return "connected";
  if (confirmedEpoch !== connectEpoch) return "connecting";
  return reconnecting ? "reconnecting" : "connected";
}

// Asks the host to report the core's state as it changes. The host answers at once with the current record.
function subscribeToCoreHealth() {
  const bridge = desktopBridge();
  if (!bridge || typeof bridge.on !== "function") return;
  try {
    bridge.on("core_health", takeCoreHealth);
  } catch (error) {
    log(`桌面命令失败：${errorText(error)}`);
  }
}

// One core_health record from the host.
function takeCoreHealth(record) {
  if (!isRecord(record)) return;
  const order = noteOrder(record);
  if (!hasDesktopInvoke()) return;
  if (order !== null && order < orderFloor) return;
  if (!state.connected && !takeOverRun(record)) return;
  if (record.state === "idle" && !orderedCore) {
    // The run taken over was stopped by whoever started it: nothing routes any more.
    state.connected = false;
    endConnection();
    render();
    saveStateSoon();
    log("代理已停止");
    return;
  }
  const notice = record.state === "running" && record.node_ok === false ? nodeNoticeOf(record) : null;
  if (record.state === "exited" || record.state === "failed") {
    showCoreFailure(textOf(record.message) || (record.state === "failed" ? "代理连接失败" : "代理核心已退出"));
    return;
  }
  const changed = textOf(nodeNotice && nodeNotice.message) !== textOf(notice && notice.message);
  nodeNotice = notice;
  if (record.state === "running") {
    reconnecting = false;
    if (confirmedEpoch !== connectEpoch) {
      // Confirmed once, the connection stays so through node and mode switches until the core fails or exits.
      confirmedEpoch = connectEpoch;
      // The host's message names what the user should know though traffic flows (a local port another program holds).
      const message = textOf(record.message);
      log(message && message !== "内核运行中" && !notice ? `代理已连接：${message}` : "代理已连接");
    }
  } else if (record.state === "starting" && confirmedEpoch === connectEpoch) {
    reconnecting = record.reconnecting === true;
  }
  if (changed && notice) log(notice.message);
  renderHome();
}

// A core the host runs, or starts, for a page before this one: the page shows it as its own connection, so that the
// button stops it. A run that is healing had been confirmed; one that is starting has not been yet.
function takeOverRun(record) {
  if (orderedCore) return false;
  if (record.state !== "running" && record.state !== "starting") return false;
  state.connected = true;
  coreIssue = "";
  connectEpoch += 1;
  endConnection();
  if (record.state === "starting" && record.reconnecting === true) confirmedEpoch = connectEpoch;
  saveStateSoon();
  return true;
}

function nodeNoticeOf(record) {
  const node = textOf(record.node);
  return { node, message: textOf(record.message) || `当前节点无响应：${node}` };
}

// The core stopped or never started: the page goes back to disconnected and the status card says why until the
// next connect.
function showCoreFailure(message) {
  state.connected = false;
  coreIssue = message;
  endConnection();
  render();
  saveStateSoon();
  log(message);
}

// What a connection shows only while it stands.
function endConnection() {
  reconnecting = false;
  nodeNotice = null;
}

// Sends the host the configuration of `snapshot` for the current connect, after the click has been painted; host
// calls keep the order of the clicks. An answer of any kind but "ok" ends the connect with the host's reason: a
// refusal, and a start with no core to run (nothing would route). The host refuses before it touches a core, so
// when the refused start was to replace one (`replacing`), that core is stopped too: 未连接 must not hide a core that
// still routes. An answer for a connect that has since ended is only logged.
function sendStartCore(snapshot, failureText, successText, replacing) {
  orderedCore = true;
  const epoch = connectEpoch;
  return afterPaint(() => {
    // From here on, a record about a run before this order describes a run the order replaces.
    if (epoch === connectEpoch) orderFloor = Math.max(orderFloor, highestOrderSeen + 1);
    // The host checks now and then that the connected node still answers, by this same address.
    return invokeDesktop("start_core", { config: buildRedaConfig(snapshot), probeUrl: latencyProbeUrl });
  }).then((reply) => {
    const order = noteOrder(reply);
    const current = epoch === connectEpoch;
    const message = reply ? textOf(reply.message) : "";
    const failed = Boolean(reply) && reply.kind !== "ok";
    if (failed && current && state.connected) {
      if (replacing) stopCore();
      showCoreFailure(message || failureText);
      return;
    }
    if (current && order !== null) orderFloor = Math.max(orderFloor, order);
    log(message || (failed ? failureText : successText));
  });
}

// Stops the core once the work queued before has reached the host; resolves with the host's answer.
function stopCore() {
  orderedCore = true;
  return afterPaint(() => invokeDesktop("stop_core")).then((reply) => {
    noteOrder(reply);
    return reply;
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
    endConnection();
    render();
    log("正在停止代理");
    pending = stopCore().then((reply) => {
      log((reply && reply.message && textOf(reply.message)) || "代理已停止");
    });
  } else {
    state.connected = true;
    coreIssue = "";
    connectEpoch += 1;
    endConnection();
    render();
    log("正在启动 TUN，请确认 Windows 管理员权限");
    pending = sendStartCore(configSnapshot(), "代理启动失败", "代理已启动", false);
  }
  saveStateSoon();
  button.disabled = false;
  return pending;
}
