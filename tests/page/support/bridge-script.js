"use strict";

// The script the host puts into its page to define `hostBridge`, exactly as the host ships it: it lives in the host's
// source as one raw string, into which the host writes the bridge key and the function that carries a message to it.

const fs = require("node:fs");
const path = require("node:path");

const hostSource = path.join(__dirname, "..", "..", "..", "src", "host", "app", "page_messages.cpp");

// `postExpression`: JavaScript giving a function that takes one message text and returns a promise of the host's
// answer ({resolve: value} or {reject: text}, or its JSON text), as the webview's channel does.
function bridgeScript(postExpression, key = "0123456789abcdef0123456789abcdef") {
  const source = fs.readFileSync(hostSource, "utf8");
  const match = /R"JS\(([\s\S]*?)\)JS"/.exec(source);
  if (!match) throw new Error(`no bridge script found in ${hostSource}`);
  return match[1].replace("@KEY@", () => JSON.stringify(key)).replace("@POST@", () => postExpression);
}

module.exports = { bridgeScript };
