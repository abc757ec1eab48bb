// The desktop host's bridge: commands, external links and the window buttons. Without a host (a plain browser)
// every command answers null.

function desktopBridge() {
  return typeof hostBridge === "undefined" || !hostBridge ? null : hostBridge;
}

function hasDesktopInvoke() {
  const bridge = desktopBridge();
  return Boolean(bridge && typeof bridge.invoke === "function");
}

async function invokeDesktop(command, args = {}) {
  if (!hasDesktopInvoke()) return null;
  try {
    return await desktopBridge().invoke(command, args);
  } catch (error) {
    const message = errorText(error);
    log(`桌面命令失败：${message}`);
    return { ok: false, dry_run: true, kind: "rejected", message };
  }
}

async function openExternalUrl(url) {
  const bridge = desktopBridge();
  if (bridge && typeof bridge.openExternal === "function") {
    try {
      await bridge.openExternal(url);
    } catch (error) {
      log(`打开链接失败：${errorText(error)}`);
    }
    return;
  }
  window.open(url, "_blank", "noopener");
}

function bindWindowControls() {
  const bridge = desktopBridge();
  if (!bridge) return;
  const controls = [
    ["minimizeBtn", "minimize"],
    ["maximizeBtn", "toggleMaximize"],
    ["closeBtn", "close"],
  ];
  for (const [id, operation] of controls) {
    if (typeof bridge[operation] !== "function") continue;
    el(id).addEventListener("click", () => {
      Promise.resolve()
        .then(() => bridge[operation]())
        .catch(() => {});
    });
  }
}
