#!/usr/bin/env node
"use strict";

// Command line: node tools/demo-service/server.js [--port N]
// Prints "listening http://127.0.0.1:PORT" once ready, and a line for every sign-in, such as
// `login "demo" (password of 4 characters): accepted`; ends cleanly on SIGTERM or SIGINT.

const { startDemoService } = require("./service");

function parsePort(argv) {
  const index = argv.indexOf("--port");
  const inline = argv.find((arg) => arg.startsWith("--port="));
  const text = inline ? inline.slice("--port=".length) : index >= 0 ? argv[index + 1] : "0";
  const port = Number(text);
  if (!Number.isInteger(port) || port < 0 || port > 65535) {
    throw new Error(`invalid port: ${text}`);
  }
  return port;
}

async function main() {
  let port;
  try {
    port = parsePort(process.argv.slice(2));
  } catch (error) {
    process.stderr.write(`${error.message}\nusage: server.js [--port N]\n`);
    process.exit(2);
  }
  const onLogin = ({ account, passwordLength, ok }) =>
    process.stdout.write(
      `login ${JSON.stringify(account)} (password of ${passwordLength} characters): ${ok ? "accepted" : "refused"}\n`,
    );
  const service = await startDemoService({ port, onLogin });
  process.stdout.write(`listening ${service.origin}\n`);
  let stopping = false;
  const stop = () => {
    if (stopping) return;
    stopping = true;
    service.close().then(() => process.exit(0));
  };
  process.on("SIGTERM", stop);
  process.on("SIGINT", stop);
}

if (require.main === module) {
  main().catch((error) => {
    process.stderr.write(`demo service failed: ${error.message}\n`);
    process.exit(1);
  });
}

module.exports = { startDemoService };
