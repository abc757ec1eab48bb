// The dashboard: account, plan, traffic and the status card.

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
  // While connected, the host's word that the chosen node does not answer takes the reason line, with a way out.
  const notice = phase === "connected" && nodeNotice ? nodeNotice.message : "";
  el("connectStateText").textContent = connectionTexts[phase].status;
  const coreMessage = el("coreMessage");
  coreMessage.textContent = issue || notice;
  coreMessage.classList.toggle("nodeNotice", Boolean(notice));
  if (issue || notice) coreMessage.title = issue || notice;
  else coreMessage.removeAttribute("title");
  el("fastestNodeBtn").hidden = !notice;
  const connectButton = el("connectBtn");
  connectButton.textContent = connectionTexts[phase].button;
  // Stopping and cancelling are one action, and look alike.
  connectButton.classList.toggle("running", phase !== "disconnected");
  const dot = el("statusDot");
  dot.classList.toggle("online", phase === "connected");
  dot.classList.toggle("connecting", phase === "connecting" || phase === "reconnecting");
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
}

// The node list is windowed: only the rows in view (and a few on either side) exist, inside a box padded to the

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
