"use strict";

// Bounded waits shared by the suites that drive real programs.

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Polls `check` until it returns a truthy value or `ms` pass; answers the last value.
async function eventually(check, ms, step = 100) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value || Date.now() >= deadline) return value;
    await sleep(step);
  }
}

module.exports = { sleep, eventually };
