"use strict";

// Subscription reading: the quote stripping, the Clash line scanner, the hysteria2 URI reader and the plan title.

const { test } = require("node:test");
const assert = require("node:assert/strict");
const { useBrowserAndService, openPage, settled } = require("./support/harness");

const suite = useBrowserAndService({ withPage: true });
const run = (fn, ...args) => suite.page.evaluate(([name, list]) => window[name](...list), [fn, args]);

test("yamlUnquote strips one pair of outer quotes and undoubles single quotes", async () => {
  const cases = [
    [undefined, ""],
    [null, ""],
    ["", ""],
    ["  plain  ", "plain"],
    ["'443'", "443"],
    ['"quoted"', "quoted"],
    ["'it''s'", "it's"],
    ['"it\'\'s"', "it's"],
    ["'", ""],
    ['"', ""],
    ["'mixed\"", "'mixed\""],
    ["\"a\\nb\"", "a\\nb"],
    ["value # comment", "value # comment"],
  ];
  for (const [input, expected] of cases) {
    assert.equal(await run("yamlUnquote", input), expected, `yamlUnquote(${JSON.stringify(input)})`);
  }
});

test("parseClashProxies reads the proxies list and stops at the next top-level key", async () => {
  const doc = [
    "mixed-port: 7890",
    "mode: rule",
    "proxies:",
    "  - name: 'HK 01'",
    "    type: hysteria2",
    "    server: hk.example.net",
    "    port: '443'",
    "    password: \"secret\"",
    "    up: 50 Mbps",
    "    down: 200 Mbps",
    "    obfs: salamander",
    "    obfs-password: pw",
    "    sni: sni.example.net",
    "    skip-cert-verify: TRUE",
    "    cipher: aes",
    "    uuid: 123",
    "    network: ws",
    "  - name: VM 02",
    "    type: vmess",
    "    server: vm.example.net",
    "    port: 8443",
    "    port: 9443",
    "  - name: \"No Type\"",
    "    server: nt.example.net",
    "  - name: ''",
    "    server: swallowed.example.net",
    "  - name: 'it''s'",
    "    ws-opts:",
    "      headers:",
    "        sni: nested.example.net",
    "proxy-groups:",
    "  - name: 节点选择",
    "    type: select",
  ].join("\r\n");
  const nodes = await run("parseClashProxies", doc);
  assert.deepEqual(nodes, [
    {
      name: "HK 01",
      type: "hysteria2",
      server: "hk.example.net",
      port: "443",
      password: "secret",
      up: "50 Mbps",
      down: "200 Mbps",
      obfs: "salamander",
      "obfs-password": "pw",
      sni: "sni.example.net",
      "skip-cert-verify": "TRUE",
    },
    { name: "VM 02", type: "vmess", server: "vm.example.net", port: "9443" },
    { name: "No Type", type: "hysteria2", server: "nt.example.net", port: "" },
    { name: "it''s", type: "hysteria2", server: "", port: "", sni: "nested.example.net" },
  ]);
});

test("parseClashProxies: name lines count before proxies, flow entries and tabs", async () => {
  const groupsFirst = ["proxy-groups:", "  - name: G1", "proxies:", "  - name: P1", "rules:", "  - name: R1"].join("\n");
  assert.deepEqual(
    (await run("parseClashProxies", groupsFirst)).map((node) => node.name),
    ["G1", "P1"],
  );
  assert.deepEqual(await run("parseClashProxies", "proxies:\n  - {name: a, type: hysteria2}\n"), []);
  assert.deepEqual(await run("parseClashProxies", "proxies:\n\t-\tname:\tTab\n\tport:\t8443 # main\n"), [
    { name: "Tab", type: "hysteria2", server: "", port: "8443 # main" },
  ]);
  assert.deepEqual(await run("parseClashProxies", "no nodes here\nproxies:\n"), []);
});

// The scanner reads name and field values by hand for speed; it must give exactly what the line patterns give.
test("parseClashProxies agrees with the plain line patterns on odd lines", async () => {
  const result = await suite.page.evaluate(() => {
    function reference(text) {
      const nodes = [];
      let current = null;
      let armed = false;
      for (const line of String(text).split(/\r?\n/)) {
        if (/^proxies:\s*$/.test(line)) {
          armed = true;
          continue;
        }
        if (armed && /^[a-zA-Z0-9_-]+:\s*$/.test(line)) break;
        const name = /^\s*-\s+name:\s+['"]?(.+?)['"]?\s*$/.exec(line);
        if (name) {
          if (current && current.name) nodes.push(current);
          current = { name: yamlUnquote(name[1]), type: "hysteria2", server: "", port: "" };
          continue;
        }
        if (!current) continue;
        const field = /^\s+([a-zA-Z0-9_-]+):\s+(.+?)\s*$/.exec(line);
        if (field && clashNodeKeys.has(field[1])) current[field[1]] = yamlUnquote(field[2]);
      }
      if (current && current.name) nodes.push(current);
      return nodes;
    }
    const fixed = [
      "- name: x",
      "  - name:  ",
      "  - name:   ",
      "  - name: '",
      "  - name: ''",
      "  - name: '''",
      "  - name: \"'",
      "  - name:  'a' ",
      "  - name: a\rb",
      "  - name: a\u2028",
      "  - name: \u00a0a\u00a0",
      "  - name: a' '",
      "  - name: a '",
      "    port: ",
      "    port:  ",
      "    port:   ",
      "    port: a\rb",
      "    port: 'x' ",
      "    sni:\t\t",
      "\tserver: \"h\"",
      "    -port: 1",
    ];
    const alphabet = [
      "a", "b", " ", " ", "\t", "'", '"', ":", "-", "_", "\r", "\u2028", "\u00a0", "\u3000", "\ufeff", "\u000b",
      "name", "port", "sni", "\u8282",
    ];
    let seed = 7;
    const random = (n) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    const prefixes = [
      "  - name:", "- name:", "    port:", "    sni:", "\tserver:", "  x:", "proxies:", "rules:", "a-b:", "-:", "-", "", " ",
    ];
    const lines = [...fixed];
    for (let i = 0; i < 4000; i += 1) {
      let line = prefixes[random(prefixes.length)];
      const length = random(8);
      for (let j = 0; j < length; j += 1) line += alphabet[random(alphabet.length)];
      lines.push(line);
    }
    const mismatches = [];
    for (const [index, line] of lines.entries()) {
      const armed = index % 2 === 0 ? "proxies:\n" : "";
      const doc = `${armed}  - name: first\n${line}\n    password: after\n${lines[(index * 7) % lines.length]}\n  - name: z\n`;
      const fast = JSON.stringify(parseClashProxies(doc));
      const slow = JSON.stringify(reference(doc));
      if (fast !== slow) mismatches.push({ line, fast, slow });
    }
    return { mismatches: mismatches.slice(0, 5), checked: lines.length };
  });
  assert.deepEqual(result.mismatches, []);
});

// Linear time, measured against a baseline from the same run: one text with runs eight times as long against eight
// texts of the short runs, the same number of bytes. A parser that goes back over a run for each of its characters
// takes eight times as long on the long runs; one that reads each byte a few times, about as long.
test("parseClashProxies stays fast on long runs of blanks inside a value", async () => {
  const { long, short } = await suite.page.evaluate(() => {
    const doc = (n) => `  - name: a${" ".repeat(2 * n)}b\n    server: ${"x ".repeat(n)}y\n`;
    const parse = (text) => {
      const nodes = parseClashProxies(text);
      if (nodes.length !== 1 || !nodes[0].name.endsWith("b")) throw new Error("wrong result");
    };
    const longDoc = doc(100000);
    const shortDoc = doc(12500);
    const timed = (text, times) => {
      const start = performance.now();
      for (let i = 0; i < times; i += 1) parse(text);
      return performance.now() - start;
    };
    // A sound parse is far quicker than the clock's step: it is repeated until the long text takes 50 ms (at most
    // 2^16 times; a parse that blows up takes that long at once).
    let times = 1;
    while (times < 65536 && timed(longDoc, times) < 50) times *= 2;
    // The best of five rounds each, taken in turn, so a pause of the machine weighs on neither side alone.
    let long = Infinity;
    let short = Infinity;
    for (let round = 0; round < 5; round += 1) {
      long = Math.min(long, timed(longDoc, times));
      short = Math.min(short, timed(shortDoc, 8 * times));
    }
    return { long, short };
  });
  assert.ok(long < 4 * Math.max(short, 1), `long runs ${long} ms against ${short} ms for the same bytes in short ones`);
});

test("parseUriProxies reads hysteria2 lines", async () => {
  const doc = [
    "ss://ignored@h:1#SS",
    "  hysteria2://p%40ss:ignored@hk.example.net:8443/?obfs=salamander&obfs-password=a+b&sni=s.example&insecure=1#HK%20%E9%A6%99%E6%B8%AF  ",
    "hysteria2://pw@us.example.net?insecure=true",
    "HYSTERIA2://upper@h:1#Upper",
    "hysteria2://@[2001:db8::1]:443/?sni=v6#V6",
  ].join("\r\n");
  assert.deepEqual(await run("parseUriProxies", doc), [
    {
      name: "HK 香港",
      type: "hysteria2",
      server: "hk.example.net",
      port: "8443",
      password: "p@ss",
      obfs: "salamander",
      "obfs-password": "a b",
      sni: "s.example",
      "skip-cert-verify": "true",
    },
    {
      name: "节点 2",
      type: "hysteria2",
      server: "us.example.net",
      port: "443",
      password: "pw",
      obfs: "",
      "obfs-password": "",
      sni: "",
      "skip-cert-verify": "false",
    },
    {
      name: "V6",
      type: "hysteria2",
      server: "[2001:db8::1]",
      port: "443",
      password: "",
      obfs: "",
      "obfs-password": "",
      sni: "v6",
      "skip-cert-verify": "false",
    },
  ]);
});

test("parseUriProxies fails as a whole on a malformed line", async () => {
  for (const bad of ["hysteria2://pw@host:99999#x", "hysteria2://pw@h#%E4", "hysteria2://%E4@h#x"]) {
    const outcome = await suite.page.evaluate((text) => {
      try {
        parseUriProxies(`hysteria2://ok@h#fine\n${text}`);
        return "no error";
      } catch (error) {
        return error.name;
      }
    }, bad);
    assert.notEqual(outcome, "no error", bad);
  }
});

test("reading a subscription prefers the Clash list and reads nothing out of Base64", async () => {
  const mixed = "proxies:\n  - name: Clash\nhysteria2://pw@h#Uri\n";
  assert.deepEqual((await run("parseSubscription", mixed)).map((node) => node.name), ["Clash"]);
  const uris = "hysteria2://a@h1#One\nhysteria2://b@h2\nhysteria2://c@h3#Three";
  assert.deepEqual((await run("parseSubscription", uris)).map((node) => node.name), ["One", "节点 2", "Three"]);
  const base64 = Buffer.from(uris).toString("base64");
  assert.deepEqual(await run("parseSubscription", base64), []);
  assert.deepEqual(await run("parseSubscription", ""), []);
});

test("parsePlanTitle decodes percent-encoded titles", async () => {
  const cases = [
    [undefined, "基础套餐"],
    ["   ", "基础套餐"],
    ["Didedu", "基础套餐"],
    [" %E6%BC%94%E7%A4%BA%E5%A5%97%E9%A4%90 ", "演示套餐"],
    ["100% 流量", "100% 流量"],
    ["a+b", "a+b"],
    ["Pro Plan", "Pro Plan"],
  ];
  for (const [input, expected] of cases) {
    assert.equal(await run("parsePlanTitle", input), expected, `parsePlanTitle(${JSON.stringify(input)})`);
  }
});
