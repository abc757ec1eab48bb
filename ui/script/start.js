// Start-up: the page's controls bound to their actions, the saved state read, the session restored.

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
  el("fastestNodeBtn").addEventListener("click", switchToFastestNode);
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

loadState();
cleanupLegacyStorage();
watchSignedInClass();
bindWindowControls();
bindEvents();
subscribeToCoreHealth();
// Resolves once the session, the subscription and the account detail have been read (tools and tests wait on it).
const startup = bootFromSession();
