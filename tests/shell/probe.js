
// ---- shell test probe (appended to app.js in the test build only) ----------
// Makes calls the way a foreign script would, without the bridge key or with
// another one, then reports through the bridge itself what became of them:
// the report is written as the configuration file, where the test reads it.
// Last, it tries to navigate the top frame away from the app's page.
(() => {
  const outcome = {};
  const watch = (name, promise) => {
    outcome[name] = "pending";
    Promise.resolve(promise).then(
      (value) => (outcome[name] = `resolved ${JSON.stringify(value)}`),
      (error) => (outcome[name] = `rejected ${error && error.message ? error.message : String(error)}`),
    );
  };
  const channel = window.webkit.messageHandlers.redaHost;
  const apply = { command: "apply_config", args: { config: "written by a call that has no key" } };
  watch("keyless", channel.postMessage(JSON.stringify({ call: "invoke", ...apply })));
  watch("wrongKey", channel.postMessage(JSON.stringify({ key: "0".repeat(32), call: "invoke", ...apply })));
  watch("notText", channel.postMessage({ call: "invoke", ...apply }));
  watch("ftp", hostBridge.openExternal("ftp://example.org/file"));
  watch("mailtoX", hostBridge.openExternal("mailto:x"));
  watch("https", hostBridge.openExternal("https://portal.didedu.example/register?from=app"));
  watch("mailtoXY", hostBridge.openExternal("mailto:xy"));
  watch("unknownCommand", hostBridge.invoke("restart_core"));
  watch("coreStatus", hostBridge.invoke("core_status"));
  setTimeout(() => hostBridge.invoke("apply_config", { config: JSON.stringify(outcome) }), 1500);
  // Then the top frame is sent away: an https address (for the system's
  // handler) and an ftp one (for no one). The page stays and says where it is.
  setTimeout(() => (location.href = "ftp://portal.didedu.example/file"), 2500);
  setTimeout(() => (location.href = "https://portal.didedu.example/away?from=app"), 3000);
  setTimeout(() => hostBridge.invoke("apply_config", { config: `still home at ${location.href}` }), 4500);
})();
