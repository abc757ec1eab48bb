
// ---- figures probe (appended to app.js in a test build only) ----------------
// Fills the dashboard with a 200 GB plan of which 37.5 GB are used, as after a
// login, then reports through the bridge whether each traffic figure shows
// whole: the report is written as the configuration file, where the test
// reads it.
window.addEventListener("load", async () => {
  const GiB = 1024 ** 3;
  state.customer = { id: "10001", account: "figures@didedu.example", subscription_url: "" };
  state.customerDetail = {
    plan: { name: "月付套餐", bandwidth_limit_bytes: 200 * GiB },
    traffic: { total_used_bytes: 37.5 * GiB },
    expires_at: "2027-06-14T16:00:00Z",
  };
  showApp();
  render();
  await document.fonts.ready;
  await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
  const figures = ["trafficTotal", "trafficUsed", "trafficRemain"].map((id) => {
    const figure = document.getElementById(id);
    return { id, text: figure.textContent, scrollWidth: figure.scrollWidth, clientWidth: figure.clientWidth };
  });
  hostBridge.invoke("apply_config", { config: JSON.stringify({ figures }) });
});
