// The page's state, its record in local storage, the log, and the work that waits for a painted frame.

const stateStorageKey = "vavaze_raru_state_v2";
const sessionStorageKey = "vavaze_raru_session_v2";
const apiBaseStorageKey = "vavaze_raru_api_base_v2";
const legacyStorageKeys = ["vavaze_raru_state", "vavaze_raru_session", "vavaze_raru_api_base"];

const maxLogEntries = 80;
const saveDelayMs = 120;
const afterPaintBackstopMs = 250;

const defaultPlanName = "基础套餐";
const defaultPlanExpire = "以客户中心为准";
const defaultProfileTitle = "未导入";
const defaultSubscriptionTitle = "Didedu";

let state = defaultState();
// The scheduled save (a burst of log entries gives one), and a save asked for after the next painted frame.
let saveTimer = null;
let savePending = false;
const afterPaintTasks = [];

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
