"use strict";

// The real desktop app on a virtual display inside a namespace, driven with xdotool and read with ImageMagick the
// way tests/support/xvfb.sh does it for the shell tests: pixels of the page's brand colours tell its state.

const { sleep } = require("./lab");

class Screen {
  constructor(lab, ns) {
    this.lab = lab;
    this.ns = ns;
  }

  async start() {
    this.xvfb = this.lab.spawn(this.ns, "Xvfb", ["-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"]);
    await this.lab.waitForOutput(this.xvfb, /^\d+$/m, 10000);
    this.display = `:${/^(\d+)$/m.exec(this.xvfb.output)[1]}`;
    return this;
  }

  run(command, args) {
    return this.lab.exec(this.ns, "env", [`DISPLAY=${this.display}`, command, ...args]);
  }

  tryRun(command, args) {
    try {
      return this.run(command, args);
    } catch {
      return "";
    }
  }

  windowOf(pid) {
    return this.tryRun("xdotool", ["search", "--all", "--onlyvisible", "--pid", String(pid), "--name", "^Didedu Reda$"]).split("\n")[0];
  }

  pixel(win, x, y) {
    const text = this.tryRun("import", ["-window", win, "-crop", `1x1+${x}+${y}`, "-depth", "8", "txt:-"]);
    const m = /srgb\((\d+),(\d+),(\d+)\)/.exec(text);
    return m ? m.slice(1, 4).map(Number) : [0, 0, 0];
  }

  isGreen(win, x, y) {
    const [r, g, b] = this.pixel(win, x, y);
    return r < 90 && g > 120 && b > 60 && b < 160;
  }

  isRed(win, x, y) {
    const [r, g, b] = this.pixel(win, x, y);
    return r > 150 && g < 110 && b < 110;
  }

  click(win, x, y) {
    this.run("xdotool", ["mousemove", "--window", win, String(x), String(y), "click", "1"]);
  }

  async type(text) {
    this.run("xdotool", ["key", "ctrl+a"]);
    this.run("xdotool", ["type", "--delay", "40", text]);
    await sleep(50);
  }

  shot(file) {
    this.tryRun("import", ["-window", "root", file]);
  }
}

module.exports = { Screen };
