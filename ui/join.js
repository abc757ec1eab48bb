#!/usr/bin/env node
"use strict";

// The page's one script, app.js, joined from the files of ui/script/ in a fixed order behind a block that declares
// the three service addresses. The addresses come from ui/addresses.json: "service" holds the live ones; with an
// origin (a demo service, a test build) each is that origin followed by its path under "underOrigin".
//
// Used by the build that embeds the page, the demo service and the tests, so all three serve the same script.
// Command line: node ui/join.js --out FILE [--origin ORIGIN] [--without-addresses]
//   --without-addresses writes the script after its address block (for a build that puts the block in front itself).

const fs = require("node:fs");
const path = require("node:path");

const scriptDir = path.join(__dirname, "script");
const addressesFile = path.join(__dirname, "addresses.json");

// The order matters only for the top-level statements that run while the script loads: each file's state is declared
// before a later file's start-up code reads it, and start.js, which starts the page, comes last.
const scriptFiles = [
  "base.js",
  "storage.js",
  "host.js",
  "subscription.js",
  "config.js",
  "session.js",
  "dashboard.js",
  "node-list.js",
  "measurement.js",
  "connection.js",
  "start.js",
];

const addressNames = ["customerPortalBase", "defaultApiBase", "rechargeUrl"];

function readRecord() {
  return JSON.parse(fs.readFileSync(addressesFile, "utf8"));
}

// An address is a printable ASCII text without blanks, quotes or backslashes: it means the same in a script literal,
// in generated C++ and on a command line.
function checkAddress(name, value) {
  if (typeof value !== "string" || !/^[\x21\x23-\x5b\x5d-\x7e]*$/.test(value)) {
    throw new Error(`address ${name} must be printable ASCII without spaces, quotes or backslashes`);
  }
  return value;
}

// The three addresses: the live ones, or those of a service at `origin`.
function pageAddresses(origin) {
  const record = readRecord();
  const found = {};
  for (const name of addressNames) {
    found[name] = checkAddress(name, origin ? `${checkAddress("origin", origin)}${record.underOrigin[name]}` : record.service[name]);
  }
  return found;
}

function addressBlock(addresses) {
  const lines = addressNames.map((name) => `const ${name} = ${JSON.stringify(checkAddress(name, addresses[name]))};`);
  return `// The service addresses this build talks to.\n${lines.join("\n")}\n\n`;
}

// The script without its address block.
function scriptBody() {
  const parts = scriptFiles.map((file) => {
    const text = fs.readFileSync(path.join(scriptDir, file), "utf8");
    return `// ---- ${file} ${"-".repeat(Math.max(0, 110 - file.length))}\n${text.endsWith("\n") ? text : `${text}\n`}`;
  });
  return parts.join("\n");
}

// app.js as served: with the addresses of `origin`, or the live ones when there is none.
function pageScript(origin) {
  return addressBlock(pageAddresses(origin)) + scriptBody();
}

function main(argv) {
  const option = (name) => {
    const at = argv.indexOf(name);
    return at >= 0 ? argv[at + 1] : undefined;
  };
  const out = option("--out");
  if (!out) throw new Error("usage: join.js --out FILE [--origin ORIGIN] [--without-addresses]");
  const text = argv.includes("--without-addresses") ? scriptBody() : pageScript(option("--origin"));
  fs.writeFileSync(out, text);
}

if (require.main === module) {
  try {
    main(process.argv.slice(2));
  } catch (error) {
    process.stderr.write(`join.js: ${error.message}\n`);
    process.exit(1);
  }
}

module.exports = { scriptFiles, addressNames, pageAddresses, addressBlock, scriptBody, pageScript };
