"use strict";

// The page keeps its three service addresses as lines of the form `const NAME = "VALUE";` at the top of app.js.
// Whoever embeds or serves the page (the desktop build, this demo service) points them elsewhere by rewriting
// exactly those lines; nothing else in the script is touched.

const addressNames = ["customerPortalBase", "rechargeUrl", "defaultApiBase"];

function addressLinePattern(name) {
  return new RegExp(`^const ${name} = "[^"\\\\\\r\\n]*";$`, "m");
}

// An address goes into a double-quoted script literal: printable ASCII without quote or backslash keeps the line
// form intact and means the same to every reader of the file.
function checkAddress(name, value) {
  if (typeof value !== "string" || !/^[\x21\x23-\x5b\x5d-\x7e]+$/.test(value)) {
    throw new Error(`address ${name} must be printable ASCII without spaces, quotes or backslashes`);
  }
}

function substituteAddresses(appJsText, addresses) {
  let text = String(appJsText);
  for (const name of addressNames) {
    const value = addresses[name];
    if (value === undefined) continue;
    checkAddress(name, value);
    const pattern = addressLinePattern(name);
    if (!pattern.test(text)) throw new Error(`app.js has no line "const ${name} = \\"...\\";"`);
    text = text.replace(pattern, () => `const ${name} = "${value}";`);
  }
  return text;
}

function readAddresses(appJsText) {
  const found = {};
  for (const name of addressNames) {
    const match = new RegExp(`^const ${name} = "([^"\\\\\\r\\n]*)";$`, "m").exec(String(appJsText));
    if (match) found[name] = match[1];
  }
  return found;
}

module.exports = { addressNames, substituteAddresses, readAddresses };
