
// ---- benchmark probe (appended to app.js in benchmark builds only) ---------
// Signs in with demo / demo as soon as the page has loaded, notes when the
// dashboard is filled, then times sequential round trips to the host, and
// reports the figures: through the bridge in the app (as the configuration
// file), through a plain message handler in the bare window.
(() => {
  const inApp = typeof hostBridge !== "undefined";
  const report = (figures) => {
    const text = JSON.stringify(figures);
    return inApp
      ? hostBridge.invoke("apply_config", { config: text })
      : window.webkit.messageHandlers.report.postMessage(text);
  };
  const roundTrip = inApp
    ? () => hostBridge.invoke("test_proxy_node", { name: "香港 01 | 高速" })
    : () => window.webkit.messageHandlers.echo.postMessage("香港 01 | 高速");
  const timeRoundTrips = async (count) => {
    for (let i = 0; i < 30; i += 1) await roundTrip();
    const start = performance.now();
    for (let i = 0; i < count; i += 1) await roundTrip();
    return (performance.now() - start) / count;
  };
  const filled = () =>
    document.querySelectorAll("#quickNodes .nodeItem").length > 0 && el("trafficTotal").textContent !== "--";

  window.addEventListener("load", () => {
    const figures = { load: Date.now(), navigation: Math.round(performance.timeOrigin) };
    el("loginAccount").value = "demo";
    el("loginPassword").value = "demo";
    el("loginBtn").click();
    const observer = new MutationObserver(async () => {
      if (figures.dashboard || !filled()) return;
      figures.dashboard = Date.now();
      observer.disconnect();
      figures.roundTripMs = await timeRoundTrips(3000);
      report(figures);
    });
    observer.observe(document.body, { childList: true, subtree: true, characterData: true });
  });
})();
