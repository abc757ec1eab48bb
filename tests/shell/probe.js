
// ---- shell test probe (appended to app.js in the test build only) ----------
// Makes calls the way a foreign script would, without the bridge key or with
// another one, then tries to navigate the top frame away from the app's page,
// and reports through the bridge itself what became of it all: the report is
// written as the configuration file, where the test reads it.
// Each step waits for the event it is about, never for the clock. That the
// keyless calls got no answer is shown by a keyed call sent after them: the
// host runs commands in the order they came, so its answer comes after any
// they could have had.
(() => {
  const outcome = {};
  const watch = (name, promise) => {
    outcome[name] = "pending";
    return Promise.resolve(promise).then(
      (value) => (outcome[name] = `resolved ${JSON.stringify(value)}`),
      (error) => (outcome[name] = `rejected ${error && error.message ? error.message : String(error)}`),
    );
  };
  // A navigation is decided when the host is asked; a keyed call sent once
  // it has been asked is answered after that.
  const decided = () => new Promise((resolve) => setTimeout(resolve, 0)).then(() => hostBridge.invoke("core_health"));

  const channel = window.webkit.messageHandlers.redaHost;
  const apply = { command: "apply_config", args: { config: "written by a call that has no key" } };
  watch("keyless", channel.postMessage(JSON.stringify({ call: "invoke", ...apply })));
  watch("wrongKey", channel.postMessage(JSON.stringify({ key: "0".repeat(32), call: "invoke", ...apply })));
  watch("notText", channel.postMessage({ call: "invoke", ...apply }));
  const answered = [
    watch("ftp", hostBridge.openExternal("ftp://example.org/file")),
    watch("mailtoX", hostBridge.openExternal("mailto:x")),
    watch("https", hostBridge.openExternal("https://portal.didedu.example/register?from=app")),
    watch("mailtoXY", hostBridge.openExternal("mailto:xy")),
    watch("unknownCommand", hostBridge.invoke("restart_core")),
    watch("coreStatus", hostBridge.invoke("core_status")),
    hostBridge.invoke("core_health"),
  ];
  Promise.allSettled(answered)
    .then(() => {
      // Then the top frame is sent away: an ftp address (for no one) and an
      // https one (for the system's handler). The page stays.
      location.href = "ftp://portal.didedu.example/file";
      return decided();
    })
    .then(() => {
      location.href = "https://portal.didedu.example/away?from=app";
      return decided();
    })
    .then(() => {
      outcome.home = location.href;
      return hostBridge.invoke("apply_config", { config: JSON.stringify(outcome) });
    });
})();
