// The node list: a windowed list box of the subscription's nodes; choosing one re-sends a running configuration.

const descriptionRotation = ["新加坡高速线路", "美国通用线路", "香港优化线路", "日本低延迟线路", "德国访问线路"];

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

function selectNode(name) {
  state.activeNode = name;
  log(`节点已选择：${name}`);
  renderHome();
  renderQuickNodes();
  saveStateSoon();
  return applyRunningConfig("节点切换已生效");
}
