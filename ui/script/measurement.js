// Node delay measurement through the host.

const latencyTestCount = 20;
// Delay measurement: a page that answers 204 with no body, fetched through each node, each bounded by the timeout.
const latencyProbeUrl = "http://www.gstatic.com/generate_204";
const latencyTimeoutMs = 5000;

// Nodes a test without a host left unmeasured; shown as such until measured, never saved.
const unmeasuredNodes = new WeakMap();
let measuring = false;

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
// the column says so. Resolves with the nodes measured (none while a measurement is already running).
async function testAll() {
  if (measuring) return [];
  const nodes = (Array.isArray(state.nodes) ? state.nodes : []).slice(0, latencyTestCount);
  if (nodes.length === 0) return [];
  if (!hasDesktopInvoke()) {
    for (const node of nodes) unmeasuredNodes.set(node, "未测速：测速需要桌面客户端");
    renderQuickNodes();
    renderHome();
    log("未测速：测速需要桌面客户端");
    return [];
  }
  const buttons = [el("testAllBtn"), el("fastestNodeBtn")];
  measuring = true;
  for (const button of buttons) {
    button.disabled = true;
    button.setAttribute("aria-busy", "true");
  }
  const testButton = buttons[0];
  testButton.classList.add("busy");
  testButton.textContent = "测速中…";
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
    const fallbackNote = (reply && reply.kind !== "ok" && textOf(reply.message)) || "没有测速结果";
    nodes.forEach((node, index) => {
      const result = isRecord(results[index]) && textOf(results[index].name) === names[index] ? results[index] : null;
      takeMeasurement(node, result, fallbackNote);
    });
    renderQuickNodes();
    renderHome();
    saveStateSoon();
    log(`已完成前 ${nodes.length} 个节点测速`);
    return nodes;
  } finally {
    measuring = false;
    for (const button of buttons) {
      button.disabled = false;
      button.removeAttribute("aria-busy");
    }
    testButton.classList.remove("busy");
    testButton.textContent = "测速";
  }
}

// The measured delay of a node in milliseconds, or null when it did not answer.
function measuredDelay(node) {
  const match = /^(\d+) ms$/.exec(textOf(node.latency));
  return match ? Number(match[1]) : null;
}

// The way out of a node that stopped answering: the nodes are measured, and the fastest that answers is chosen
// (which sends the running core the new choice).
async function switchToFastestNode() {
  const measured = await testAll();
  let fastest = null;
  for (const node of measured) {
    const delay = measuredDelay(node);
    if (delay !== null && (fastest === null || delay < fastest.delay)) fastest = { node, delay };
  }
  if (fastest === null) {
    if (measured.length > 0) log("没有节点响应测速");
    return;
  }
  await selectNode(textOf(fastest.node.name));
}
