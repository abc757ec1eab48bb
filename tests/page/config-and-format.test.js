"use strict";

// The proxy-core configuration text and the dashboard's figure, date, description and escaping rules.

const { test } = require("node:test");
const assert = require("node:assert/strict");
const { useBrowserAndService, openPage, settled } = require("./support/harness");

const suite = useBrowserAndService({ withPage: true });
const run = (fn, ...args) => suite.page.evaluate(([name, list]) => window[name](...list), [fn, args]);

// Builds with a fresh default state overlaid with `fields`.
function build(fields) {
  return suite.page.evaluate((overlay) => {
    state = Object.assign(defaultState(), overlay);
    return buildRedaConfig();
  }, fields);
}

const head = `mixed-port: 7890
external-controller: 127.0.0.1:9090
allow-lan: false
mode: rule
log-level: warning
ipv6: false

tun:
  enable: true
  stack: gvisor
  device: Didedu
  mtu: 1500
  dns-hijack:
    - 0.0.0.0:53
    - '[::]:53'
  auto-route: true
  auto-detect-interface: true
  strict-route: true

dns:
  enable: true
  ipv6: false
  enhanced-mode: fake-ip
  nameserver:
    - 223.5.5.5
    - 119.29.29.29
  fallback:
    - https://1.1.1.1/dns-query
    - https://8.8.8.8/dns-query

proxies:
`;

const rules = `
rules:
  - GEOIP,LAN,DIRECT
  - GEOSITE,CN,DIRECT
  - GEOIP,CN,DIRECT,no-resolve
  - MATCH,节点选择`;

// The groups of both texts for the nodes A and B with B selected.
const groupsWithBSelected = `
proxy-groups:
  - name: 节点选择
    type: select
    proxies:
      - 'B'
      - 'A'
      - DIRECT
  - name: GLOBAL
    type: select
    proxies:
      - 节点选择
      - DIRECT
      - 'B'
`;

test("buildRedaConfig: two nodes with the second selected, byte for byte", async () => {
  const text = await build({
    activeNode: "B",
    nodes: [
      {
        name: "A",
        type: "hysteria2",
        server: "a.example.net",
        port: "8443",
        password: "pa",
        up: "50 Mbps",
        down: "200 Mbps",
        obfs: "salamander",
        "obfs-password": "op",
        sni: "sni.a",
        "skip-cert-verify": "TRUE",
        latency: "57 ms",
      },
      { name: "B", type: "", server: "b.example.net", port: " 443 ", password: "", "skip-cert-verify": "yes" },
    ],
  });
  const expected =
    head +
    `  - name: 'A'
    type: hysteria2
    server: 'a.example.net'
    port: 8443
    password: 'pa'
    up: '50 Mbps'
    down: '200 Mbps'
    obfs: 'salamander'
    obfs-password: 'op'
    sni: 'sni.a'
    skip-cert-verify: true
  - name: 'B'
    type: hysteria2
    server: 'b.example.net'
    port: 443
    skip-cert-verify: false
` +
    groupsWithBSelected +
    rules;
  assert.equal(text, expected);
  assert.ok(!text.includes("\r") && !/ \n/.test(text) && !text.endsWith("\n"));
});

test("buildProbeConfig: the same nodes and groups, no TUN, DNS, local port or control address", async () => {
  // The measuring core's text: ports and mode of the state play no part; the host adds the control address line.
  const text = await suite.page.evaluate(() => {
    state = Object.assign(defaultState(), {
      mode: "global",
      activeNode: "B",
      settings: { mixedPort: 7891, controlPort: 9191 },
      nodes: [
        { name: "A", type: "hysteria2", server: "a.example.net", port: "8443", password: "pa", latency: "57 ms" },
        { name: "B", type: "", server: "b.example.net", port: "", sni: "sni.b", "skip-cert-verify": "true" },
      ],
    });
    return buildProbeConfig();
  });
  assert.equal(
    text,
    `mixed-port: 0
allow-lan: false
mode: rule
log-level: warning
ipv6: false

proxies:
  - name: 'A'
    type: hysteria2
    server: 'a.example.net'
    port: 8443
    password: 'pa'
    skip-cert-verify: false
  - name: 'B'
    type: hysteria2
    server: 'b.example.net'
    port: 443
    sni: 'sni.b'
    skip-cert-verify: true
` +
      groupsWithBSelected +
      `
rules:
  - MATCH,节点选择`,
  );
});

test("buildRedaConfig: empty node list", async () => {
  const text = await build({ nodes: [] });
  assert.equal(
    text,
    head +
      `
proxy-groups:
  - name: 节点选择
    type: select
    proxies:
      - 'DIRECT'
      - DIRECT
  - name: GLOBAL
    type: select
    proxies:
      - 节点选择
      - DIRECT
` +
      rules,
  );
});

test("buildRedaConfig: selection fallback, duplicates, quoting, ports and mode", async () => {
  const groupsOf = (text) => text.split("\nproxy-groups:\n")[1].split("\n\nrules:")[0];
  const nodes = [
    { name: "O'Neil", port: "" },
    { name: "Dup", port: "abc", type: "vmess" },
    { name: "Dup" },
    { name: "Other" },
    { name: "Other" },
  ];

  const stale = await build({ nodes, activeNode: "gone", mode: "weird" });
  assert.match(stale, /^mode: rule$/m);
  assert.ok(stale.includes("  - name: 'O''Neil'\n    type: hysteria2\n    server: ''\n    port: 443\n"));
  assert.ok(stale.includes("  - name: 'Dup'\n    type: vmess\n    server: ''\n    port: NaN\n    skip-cert-verify: false"));
  assert.equal(
    groupsOf(stale),
    "  - name: 节点选择\n    type: select\n    proxies:\n      - 'O''Neil'\n      - 'Dup'\n      - 'Dup'\n" +
      "      - 'Other'\n      - 'Other'\n      - DIRECT\n  - name: GLOBAL\n    type: select\n    proxies:\n" +
      "      - 节点选择\n      - DIRECT\n      - 'O''Neil'",
  );

  const dup = await build({ nodes, activeNode: "Dup", mode: "global", settings: { mixedPort: 7891, controlPort: 9191 } });
  assert.ok(dup.startsWith("mixed-port: 7891\nexternal-controller: 127.0.0.1:9191\nallow-lan: false\nmode: global\n"));
  assert.equal((dup.match(/^ {2}- name: 'Dup'$/gm) || []).length, 2, "both blocks are written");
  assert.match(groupsOf(dup), /proxies:\n {6}- 'Dup'\n {6}- 'O''Neil'\n {6}- 'Other'\n {6}- 'Other'\n {6}- DIRECT\n/);

  const other = await build({ nodes, activeNode: "Other", settings: { mixedPort: 7891, controlPort: 9191 } });
  const dflt = await build({ nodes, activeNode: "Other" });
  const differing = other.split("\n").filter((line, index) => line !== dflt.split("\n")[index]);
  assert.deepEqual(differing, ["mixed-port: 7891", "external-controller: 127.0.0.1:9191"]);
});

test("yamlQuote and activeNode", async () => {
  const cases = [
    ["", "''"],
    [null, "''"],
    [undefined, "''"],
    [443, "'443'"],
    ["O'Neil", "'O''Neil'"],
    ["a: b # c", "'a: b # c'"],
  ];
  for (const [input, expected] of cases) assert.equal(await run("yamlQuote", input), expected);
  const picked = await suite.page.evaluate(() => {
    const pick = (nodes, name) => {
      state = Object.assign(defaultState(), { nodes, activeNode: name });
      const node = activeNode();
      return node ? node.server : null;
    };
    return [
      pick([], ""),
      pick([{ name: "a", server: "1" }, { name: "b", server: "2" }], "b"),
      pick([{ name: "a", server: "1" }, { name: "b", server: "2" }], "B"),
      pick([{ name: "a", server: "1" }, { name: "a", server: "2" }], "a"),
    ];
  });
  assert.deepEqual(picked, [null, "2", "1", "1"]);
});

test("formatBytes", async () => {
  const KiB = 1024;
  const GiB = 1024 ** 3;
  const TiB = 1024 ** 4;
  const cases = [
    [undefined, "0 GB"],
    [null, "0 GB"],
    [0, "0 GB"],
    [-5, "0 GB"],
    ["abc", "0 GB"],
    [Infinity, "0 GB"],
    [512, "512 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1536, "1.50 KB"],
    [1152, "1.13 KB"],
    [1048576, "1 MB"],
    [10.5 * GiB, "10.5 GB"],
    [99.995 * KiB, "100 KB"],
    [5000 * TiB, "5000 TB"],
    ["2048", "2 KB"],
  ];
  for (const [input, expected] of cases) assert.equal(await run("formatBytes", input), expected, `formatBytes(${input})`);
  assert.equal(
    await run("splitBytes", 1536),
    '<span class="trafficValue">1.50<small>KB</small></span>',
  );
});

test("formatDate", async () => {
  const cases = [
    [undefined, "以客户中心为准"],
    [null, "以客户中心为准"],
    ["", "以客户中心为准"],
    ["以客户中心为准", "以客户中心为准"],
    ["2025-06-30T20:00:00-08:00", "2025-07-01"],
    ["2025-01-31", "2025-01-31"],
    ["2025-03-04T23:59:59Z", "2025-03-04"],
    [0, "1970-01-01"],
    [1735689600000, "2025-01-01"],
    ["not a date at all", "not a date"],
  ];
  for (const [input, expected] of cases) assert.equal(await run("formatDate", input), expected, `formatDate(${input})`);
});

test("nodeDescription", async () => {
  const cases = [
    ["HK-Russia 01", 0, "香港优化线路"],
    ["Russia 01", 0, "美国通用线路"],
    ["Node 1", 0, "德国访问线路"],
    ["新加坡 A", 3, "新加坡高速线路"],
    ["JP tokyo", 0, "日本低延迟线路"],
    ["德国", 0, "德国访问线路"],
    ["Alpha", 0, "新加坡高速线路"],
    ["Beta", 1, "美国通用线路"],
    ["Gamma", 2, "香港优化线路"],
    ["Omega", 8, "日本低延迟线路"],
    ["Zeta", 9, "德国访问线路"],
  ];
  for (const [name, index, expected] of cases) {
    assert.equal(await run("nodeDescription", { name }, index), expected, `${name} at ${index}`);
  }
});

test("escapeHtml", async () => {
  assert.equal(await run("escapeHtml", `<a href="x" onclick='y'>&amp;</a>`),
    "&lt;a href=&quot;x&quot; onclick=&#39;y&#39;&gt;&amp;amp;&lt;/a&gt;");
  assert.equal(await run("escapeHtml", null), "");
  assert.equal(await run("escapeHtml", 42), "42");
});

test("todayTrafficBytes picks today's UTC record", async () => {
  const result = await suite.page.evaluate(() => {
    const today = new Date().toISOString().slice(0, 10);
    return [
      todayTrafficBytes(null),
      todayTrafficBytes({}),
      todayTrafficBytes({ traffic_days: "x" }),
      todayTrafficBytes({ traffic_days: [{ date: "1999-01-01", total_used_bytes: 9 }] }),
      todayTrafficBytes({
        traffic_days: [
          null,
          { date: `${today}T08:00:00+08:00`, total_used_bytes: "2048" },
          { date: today, total_used_bytes: 5 },
        ],
      }),
      todayTrafficBytes({ traffic_days: [{ date: today }] }),
    ];
  });
  assert.deepEqual(result, [0, 0, 0, 0, 2048, 0]);
});
