"use strict";

// The look of the page, measured in the browser: design colours and sizes, one-line ellipsis, the scrolling node
// list, the login screen under the title bar, and the narrow layout. Screenshots for a person's eye come from
// tests/page/support/screenshots.js.

const { test } = require("node:test");
const assert = require("node:assert/strict");
const { useBrowserAndService, openPage, settled } = require("./support/harness");
const { filledState } = require("./support/screenshots");

const suite = useBrowserAndService();

async function dashboard(viewport) {
  const page = await openPage(suite.browser, suite.service, {
    viewport,
    storage: { vavaze_raru_state_v2: JSON.stringify(filledState(suite.service.origin)) },
  });
  await settled(page);
  await page.evaluate(() => {
    showApp();
    render();
  });
  return page;
}

function styles(page, list) {
  return page.evaluate((entries) => {
    return entries.map(([selector, property, pseudo]) => {
      const node = document.querySelector(selector);
      return node ? getComputedStyle(node, pseudo || null).getPropertyValue(property) : `missing ${selector}`;
    });
  }, list);
}

test("dashboard colours and sizes at 680 x 570", async () => {
  const page = await dashboard({ width: 680, height: 570 });
  await page.evaluate(() => {
    state.connected = true;
    renderHome();
  });
  const table = [
    ["body", "background-color", "rgb(245, 248, 249)"],
    ["body", "color", "rgb(18, 33, 48)"],
    ["body", "font-size", "13px"],
    ["body", "overflow", "hidden"],
    ["body", "user-select", "none"],
    [".appTitle", "height", "38px"],
    [".appTitle", "border-bottom-color", "rgb(223, 232, 235)"],
    [".appTitle", "background-color", "rgba(255, 255, 255, 0.94)"],
    [".appTitle .brandMark", "background-color", "rgb(7, 151, 109)"],
    [".appTitle .brandMark", "width", "24px"],
    ["#minimizeBtn", "width", "42px"],
    ["#minimizeBtn", "height", "37px"],
    ["#minimizeBtn", "color", "rgb(95, 112, 128)"],
    ["#coreState", "font-size", "11px"],
    ["#coreState", "color", "rgb(141, 160, 173)"],
    ["#profileTitle", "font-size", "24px"],
    ["#profileTitle", "font-weight", "800"],
    ["#profileTitle", "color", "rgb(14, 27, 47)"],
    [".avatar", "width", "50px"],
    ["#logoutBtn", "color", "rgb(4, 122, 89)"],
    ["#logoutBtn", "border-top-color", "rgb(169, 217, 199)"],
    ["#rechargeBtn", "background-color", "rgb(7, 151, 109)"],
    ["#rechargeBtn", "min-width", "78px"],
    ["#testAllBtn", "min-width", "72px"],
    ["#testAllBtn", "border-top-color", "rgb(223, 232, 235)"],
    [".card", "border-radius", "8px"],
    [".statusCard", "min-height", "178px"],
    ["#connectBtn", "background-color", "rgb(199, 67, 56)"],
    ["#connectBtn", "font-size", "14px"],
    ["#statusDot", "background-color", "rgb(7, 151, 109)"],
    ["#statusText", "color", "rgb(4, 122, 89)"],
    [".segmented button.active", "background-color", "rgb(234, 248, 242)"],
    [".segmented button", "height", "30px"],
    ["#trafficTotal", "font-size", "23px"],
    ["#trafficUsed", "color", "rgb(7, 151, 109)"],
    ["#trafficTotal small", "font-size", "11px"],
    [".usageBar", "height", "19px"],
    ["#trafficBar", "transition-duration", "0.25s"],
    [".nodeHeader", "height", "28px"],
    [".nodeHeader", "grid-template-columns", null],
    [".nodeItem.active", "background-color", "rgb(237, 251, 245)"],
    [".nodeItem.active .nodeCheck", "visibility", "visible"],
    [".nodeItem:not(.active) .nodeCheck", "visibility", "hidden"],
    [".currentTag", "font-size", "11px"],
    [".nodeList", "overflow-y", "auto"],
    [".windowNote", "color", "rgb(105, 121, 135)"],
    ["#subscriptionInput", "display", "none"],
  ];
  const values = await styles(page, table.map(([selector, property]) => [selector, property]));
  table.forEach(([selector, property, expected], index) => {
    if (expected !== null) assert.equal(values[index], expected, `${selector} ${property}`);
  });
  assert.match(values[table.findIndex((row) => row[1] === "grid-template-columns")], /^190px .+ 86px$/);
  const grid = await page.evaluate(() => {
    const status = document.querySelector(".statusCard").getBoundingClientRect();
    const traffic = document.querySelector(".trafficCard").getBoundingClientRect();
    const list = document.querySelector(".nodeListPanel").getBoundingClientRect();
    return { status: status.width, traffic: traffic.width, gap: traffic.left - status.right, list: list.width };
  });
  assert.ok(Math.abs(grid.traffic / grid.status - 1.12) < 0.01, JSON.stringify(grid));
  assert.equal(grid.gap, 18);
  assert.equal(grid.list, 648);
  await page.context().close();
});

test("long texts stay on one line with an ellipsis", async () => {
  const page = await dashboard({ width: 680, height: 570 });
  const cut = await page.evaluate(() =>
    ["#profileTitle", ".accountInfo p", "#planBadge", ".nodeItem .nodeItemName", "#trafficUsed"].map((selector) => {
      const node = document.querySelector(selector);
      const style = getComputedStyle(node);
      return {
        selector,
        overflowing: node.scrollWidth > node.clientWidth,
        ellipsis: style.textOverflow === "ellipsis" && style.whiteSpace === "nowrap",
        oneLine: node.getBoundingClientRect().height < parseFloat(style.fontSize) * 2,
      };
    }),
  );
  for (const item of cut) {
    assert.ok(item.ellipsis && item.oneLine, JSON.stringify(item));
  }
  assert.ok(cut[0].overflowing && cut[3].overflowing, "the long account and node names are cut");
  await page.context().close();
});

test("the node list scrolls inside the card and its last row can be reached", async () => {
  const page = await dashboard({ width: 680, height: 570 });
  const result = await page.evaluate(async () => {
    const list = document.getElementById("quickNodes");
    const card = document.querySelector(".nodeListPanel").getBoundingClientRect();
    list.scrollTop = list.scrollHeight;
    // The list draws the rows in view when it hears of the scroll, before the next frame.
    await new Promise((resolve) => requestAnimationFrame(resolve));
    const rows = list.querySelectorAll(".nodeItem");
    const last = rows[rows.length - 1].getBoundingClientRect();
    if (rows[rows.length - 1].dataset.node !== encodeURIComponent(state.nodes[state.nodes.length - 1].name)) return {};
    const box = list.getBoundingClientRect();
    return {
      scrolls: list.scrollHeight > list.clientHeight,
      height: list.clientHeight,
      cardHeight: card.height,
      lastVisible: last.bottom <= box.bottom + 1 && box.bottom <= card.bottom,
    };
  });
  assert.ok(result.scrolls);
  assert.ok(result.height <= 160);
  assert.ok(result.cardHeight >= 218 && result.cardHeight <= 230, `card ${result.cardHeight}`);
  assert.ok(result.lastVisible);
  await page.context().close();
});

test("the login screen covers the window below the title bar, whose buttons stay usable", async () => {
  const page = await openPage(suite.browser, suite.service, {
    bridge: function (command, args) {
      return window.__standardAnswer(command, args);
    },
  });
  await settled(page);
  const view = await page.evaluate(() => {
    const screen = document.getElementById("loginScreen");
    const style = getComputedStyle(screen);
    const close = document.getElementById("closeBtn").getBoundingClientRect();
    const top = document.elementFromPoint(close.left + close.width / 2, close.top + close.height / 2);
    return {
      top: screen.getBoundingClientRect().top,
      zIndex: style.zIndex,
      position: style.position,
      closeOnTop: top && top.id === "closeBtn",
      box: document.querySelector(".loginBox").getBoundingClientRect().width,
      mark: getComputedStyle(document.querySelector(".loginBox .brandMark")).width,
      heading: getComputedStyle(document.querySelector(".loginBox h1")).fontSize,
      button: getComputedStyle(document.getElementById("loginBtn")).fontSize,
      message: getComputedStyle(document.getElementById("loginMessage")).color,
    };
  });
  assert.deepEqual(view, {
    top: 38,
    zIndex: "20",
    position: "fixed",
    closeOnTop: true,
    box: 464,
    mark: "68px",
    heading: "26px",
    button: "19px",
    message: "rgb(199, 67, 56)",
  });
  await page.click("#closeBtn");
  assert.equal((await page.evaluate(() => window.__bridgeCalls)).filter((c) => c.command === "close").length, 1);

  await page.evaluate(() => {
    document.getElementById("loginBtn").disabled = true;
  });
  assert.deepEqual(await styles(page, [["#loginBtn", "cursor"], ["#loginBtn", "opacity"]]), ["wait", "0.7"]);
  await page.context().close();
});

test("a window 620 px wide or narrower stacks the cards in one column", async () => {
  for (const [width, stacked] of [
    [621, false],
    [620, true],
    [600, true],
  ]) {
    const page = await dashboard({ width, height: 900 });
    const view = await page.evaluate(() => {
      const status = document.querySelector(".statusCard").getBoundingClientRect();
      const traffic = document.querySelector(".trafficCard").getBoundingClientRect();
      const actions = document.querySelector(".topActions").getBoundingClientRect();
      const info = document.querySelector(".accountInfo").getBoundingClientRect();
      return {
        sameColumn: status.left === traffic.left,
        actionsBelow: actions.top >= info.bottom,
        title: getComputedStyle(document.getElementById("profileTitle")).fontSize,
        figure: getComputedStyle(document.getElementById("trafficTotal")).fontSize,
        avatar: getComputedStyle(document.querySelector(".avatar")).width,
        columns: getComputedStyle(document.querySelector(".nodeHeader")).gridTemplateColumns,
        padding: getComputedStyle(document.querySelector(".app main")).paddingLeft,
        titleBar: document.querySelector(".appTitle").getBoundingClientRect().width,
      };
    });
    assert.equal(view.sameColumn, stacked, `${width}px`);
    assert.equal(view.actionsBelow, stacked);
    assert.equal(view.title, stacked ? "20px" : "24px");
    assert.equal(view.figure, stacked ? "19px" : "23px");
    assert.equal(view.avatar, stacked ? "42px" : "50px");
    assert.match(view.columns, stacked ? /^118px .+ 70px$/ : /^190px .+ 86px$/);
    assert.equal(view.padding, stacked ? "12px" : "16px");
    assert.equal(view.titleBar, width, "the title bar spans the window");
    await page.context().close();
  }
});
