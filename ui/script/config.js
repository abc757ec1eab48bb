// The proxy core's configuration, built from the state or a snapshot of it.

const plainDnsResolvers = ["223.5.5.5", "119.29.29.29"];
const httpsDnsResolvers = ["https://1.1.1.1/dns-query", "https://8.8.8.8/dns-query"];

const optionalNodeKeys = ["password", "up", "down", "obfs", "obfs-password", "sni"];

function yamlQuote(value) {
  return `'${yamlQuoteBody(value)}'`;
}

// The text of a single-quoted YAML scalar without its outer quotes: every single quote doubled.
function yamlQuoteBody(value) {
  const text = textOf(value);
  return text.indexOf("'") === -1 ? text : text.replace(singleQuotes, "''");
}

const singleQuotes = /'/g;

function activeNode() {
  return selectedNodeIn(state);
}

// The node a configuration treats as chosen: the one named `activeNode`, else the first, else none.
function selectedNodeIn(source) {
  const nodes = Array.isArray(source.nodes) ? source.nodes : [];
  return nodes.find((node) => node.name === source.activeNode) || nodes[0] || null;
}

// What a configuration is built from, taken at the instant of a click so that the text can be built later (after the
// click has been painted) and still say what the user saw. Node records are shared: only their latency changes later,
// and no configuration reads it.
function configSnapshot() {
  return {
    nodes: Array.isArray(state.nodes) ? state.nodes.slice() : [],
    activeNode: state.activeNode,
    mode: state.mode,
    settings: isRecord(state.settings) ? { ...state.settings } : {},
  };
}

function configPort(value, fallback) {
  return value === undefined || value === null || value === "" ? fallback : value;
}

function nodePort(value) {
  const text = textOf(value).trim();
  return text === "" ? 443 : Number(text);
}

// The optional node fields of a configuration block, each with the start of its line.
const optionalNodeLines = optionalNodeKeys.map((key) => [key, `\n    ${key}: '`]);

const routingRules = ["  - GEOIP,LAN,DIRECT", "  - GEOSITE,CN,DIRECT", "  - GEOIP,CN,DIRECT,no-resolve", "  - MATCH,节点选择"];
// A measuring core sends everything to the selector and so needs no geodata files.
const probeRules = ["  - MATCH,节点选择"];

// The configuration of the core that carries the machine's traffic. `source` holds nodes, activeNode, mode and
// settings: the state itself, or a snapshot of it.
function buildRedaConfig(source = state) {
  const settings = isRecord(source.settings) ? source.settings : {};
  const mode = source.mode === "global" ? "global" : "rule";
  const head = [
    `mixed-port: ${configPort(settings.mixedPort, 7890)}`,
    `external-controller: 127.0.0.1:${configPort(settings.controlPort, 9090)}`,
    "allow-lan: false",
    `mode: ${mode}`,
    "log-level: warning",
    "ipv6: false",
    "",
    "tun:",
    "  enable: true",
    "  stack: gvisor",
    "  device: Didedu",
    "  mtu: 1500",
    "  dns-hijack:",
    "    - 0.0.0.0:53",
    "    - '[::]:53'",
    "  auto-route: true",
    "  auto-detect-interface: true",
    "  strict-route: true",
    "",
    "dns:",
    "  enable: true",
    "  ipv6: false",
    "  enhanced-mode: fake-ip",
    "  nameserver:",
    ...plainDnsResolvers.map((resolver) => `    - ${resolver}`),
    "  fallback:",
    ...httpsDnsResolvers.map((resolver) => `    - ${resolver}`),
    "",
    "proxies:",
  ];
  return head.join("\n") + proxiesGroupsAndRules(source, routingRules);
}

// The configuration of a short-lived core that only measures node delays: the same nodes and groups, but no TUN device,
// no DNS, no local proxy port. It names no control address: the host adds the line
// `external-controller: 127.0.0.1:{port}` for a free loopback port of its choosing.
function buildProbeConfig(source = state) {
  const head = ["mixed-port: 0", "allow-lan: false", "mode: rule", "log-level: warning", "ipv6: false", "", "proxies:"];
  return head.join("\n") + proxiesGroupsAndRules(source, probeRules);
}

// The node blocks, both selector groups and the rules, each line starting with its line break.
function proxiesGroupsAndRules(source, rules) {
  const nodes = Array.isArray(source.nodes) ? source.nodes : [];
  const selected = selectedNodeIn(source);

  // The node blocks and the groups hold most of the text: they are written as pieces and joined once at the end.
  const pieces = [];
  for (const node of nodes) {
    pieces.push(
      "\n  - name: '",
      yamlQuoteBody(node.name),
      "'\n    type: ",
      textOf(node.type) || "hysteria2",
      "\n    server: '",
      yamlQuoteBody(node.server),
      "'\n    port: ",
      String(nodePort(node.port)),
    );
    for (const [key, start] of optionalNodeLines) {
      const value = textOf(node[key]);
      if (value !== "") pieces.push(start, yamlQuoteBody(value), "'");
    }
    const skipCertVerify = textOf(node["skip-cert-verify"]).toLowerCase() === "true";
    pieces.push(skipCertVerify ? "\n    skip-cert-verify: true" : "\n    skip-cert-verify: false");
  }

  pieces.push(["", "", "proxy-groups:", "  - name: 节点选择", "    type: select", "    proxies:"].join("\n"));
  // The group order: the selected node first, then every other node in list order; DIRECT alone without a node.
  if (selected) {
    pieces.push("\n      - '", yamlQuoteBody(selected.name), "'");
    for (const node of nodes) {
      if (node.name !== selected.name) pieces.push("\n      - '", yamlQuoteBody(node.name), "'");
    }
  } else {
    pieces.push("\n      - 'DIRECT'");
  }
  pieces.push(
    ["", "      - DIRECT", "  - name: GLOBAL", "    type: select", "    proxies:", "      - 节点选择", "      - DIRECT"].join("\n"),
  );
  if (selected) pieces.push("\n      - '", yamlQuoteBody(selected.name), "'");
  pieces.push(["", "", "rules:", ...rules].join("\n"));
  return pieces.join("");
}
