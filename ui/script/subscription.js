// Subscription reading: the node list out of a Clash document or hysteria2 URI lines.

const clashNodeKeys = new Set([
  "type",
  "server",
  "port",
  "password",
  "up",
  "down",
  "obfs",
  "obfs-password",
  "sni",
  "skip-cert-verify",
]);

function yamlUnquote(value) {
  const text = textOf(value);
  return unquotedRange(text, 0, text.length);
}

// yamlUnquote of text.slice(from, to), cutting only the one string that is returned out of the text.
function unquotedRange(text, from, to) {
  while (from < to && isBlankCode(text.charCodeAt(from))) from += 1;
  while (to > from && isBlankCode(text.charCodeAt(to - 1))) to -= 1;
  return unquotedTrimmedRange(text, from, to);
}

// The same for a range that has no blanks at either end.
function unquotedTrimmedRange(text, from, to) {
  if (to > from) {
    const first = text.charCodeAt(from);
    if ((first === 39 || first === 34) && text.charCodeAt(to - 1) === first) {
      const inner = text.slice(from + 1, to - 1);
      return inner.indexOf("''") === -1 ? inner : inner.replace(doubledSingleQuotes, "'");
    }
  }
  return text.slice(from, to);
}

const doubledSingleQuotes = /''/g;

// The line patterns of the Clash reader. The scanner below applies them by hand, character by character, because a
// 10,000-node document must read in a few milliseconds and because the lazy value captures take time quadratic in
// the length of a run of blanks inside a value. The patterns themselves still read the rare lines where the hand-made
// reading could differ: blank values and values holding a line-breaking character.
const clashNameLine = /^\s*-\s+name:\s+['"]?(.+?)['"]?\s*$/;
const clashFieldLine = /^\s+([a-zA-Z0-9_-]+):\s+(.+?)\s*$/;
const clashOddBreak = /\r(?!\n)|[\u2028\u2029]/;
const lineBreakInValue = /[\r\u2028\u2029]/;

// White space as the script's \s pattern (and String.prototype.trim) sees it.
function isBlankCode(code) {
  if (code < 128) return code === 32 || (code >= 9 && code <= 13);
  return (
    code === 0xa0 ||
    code === 0x1680 ||
    (code >= 0x2000 && code <= 0x200a) ||
    code === 0x2028 ||
    code === 0x2029 ||
    code === 0x202f ||
    code === 0x205f ||
    code === 0x3000 ||
    code === 0xfeff
  );
}

function isKeyCode(code) {
  return (
    (code >= 97 && code <= 122) || (code >= 65 && code <= 90) || (code >= 48 && code <= 57) || code === 95 || code === 45
  );
}

function skipBlanks(text, index, end) {
  while (index < end && isBlankCode(text.charCodeAt(index))) index += 1;
  return index;
}

function restIsBlank(text, index, end) {
  return skipBlanks(text, index, end) === end;
}

// The unquoted value of a name or field line whose key ends just before `index` (where a blank must follow): the text
// after the blank run, less its trailing blanks and, for names, less one leading and one trailing quote, then passed
// through yamlUnquote. Null when the line's pattern does not match after all.
function clashLineValue(text, start, index, end, quotes, oddBreaks, pattern) {
  let from = index;
  while (text.charCodeAt(from) === 32) from += 1;
  if (from < end && isBlankCode(text.charCodeAt(from))) from = skipBlanks(text, from, end);
  let to = end;
  const last = text.charCodeAt(to - 1);
  if (last <= 32 || last >= 127) {
    while (to > from && isBlankCode(text.charCodeAt(to - 1))) to -= 1;
  }
  let slow = to === from;
  if (!slow && quotes) {
    const first = text.charCodeAt(from);
    if (first === 39 || first === 34) from += 1;
    const last = text.charCodeAt(to - 1);
    if (to - from >= 2 && (last === 39 || last === 34)) to -= 1;
    slow = to === from;
  }
  if (slow || (oddBreaks && lineBreakInValue.test(text.slice(from, to)))) {
    const match = pattern.exec(text.slice(start, end));
    return match ? yamlUnquote(match[match.length - 1]) : null;
  }
  return quotes ? unquotedRange(text, from, to) : unquotedTrimmedRange(text, from, to);
}

// The accepted node keys by length, so a key is found without cutting a string out of the document.
const clashKeysByLength = [];
for (const key of clashNodeKeys) {
  if (clashKeysByLength[key.length] === undefined) clashKeysByLength[key.length] = [];
  clashKeysByLength[key.length].push(key);
}

function clashKeyAt(text, start, end) {
  const length = end - start;
  const candidates = length < clashKeysByLength.length ? clashKeysByLength[length] : undefined;
  if (candidates === undefined) return null;
  const first = text.charCodeAt(start);
  for (let i = 0; i < candidates.length; i += 1) {
    const key = candidates[i];
    if (key.charCodeAt(0) === first && text.startsWith(key, start)) return key;
  }
  return null;
}

function parseClashProxies(text) {
  const source = textOf(text);
  const length = source.length;
  // A CR that does not end a line, or a Unicode line break, can sit inside a value; only then are values checked.
  const oddBreaks =
    source.indexOf("\u2028") !== -1 ||
    source.indexOf("\u2029") !== -1 ||
    (source.indexOf("\r") !== -1 && clashOddBreak.test(source));
  const nodes = [];
  let current = null;
  let armed = false;
  let position = 0;
  while (position <= length) {
    let lineEnd = source.indexOf("\n", position);
    if (lineEnd === -1) lineEnd = length;
    const start = position;
    let end = lineEnd;
    if (end > start && source.charCodeAt(end - 1) === 13) end -= 1;
    position = lineEnd + 1;
    if (start === end) continue;

    // Lines of a node are indented by spaces almost always; other blanks take the longer test.
    let index = start;
    let code = source.charCodeAt(index);
    while (code === 32) code = source.charCodeAt(++index);
    const indented = index > start || isBlankCode(code);
    if (!indented) {
      // A top-level key without a value: `proxies:` arms the stop; once armed, any other such key ends the scan. The
      // test runs on every top-level line, not only once armed, so that the engine has seen it run before the stop.
      while (index < end && isKeyCode(source.charCodeAt(index))) index += 1;
      if (index > start && source.charCodeAt(index) === 58 && restIsBlank(source, index + 1, end)) {
        if (index === start + 7 && source.startsWith("proxies", start)) {
          armed = true;
          continue;
        }
        if (armed) break;
      }
      index = start;
    } else if (index < end && isBlankCode(code)) {
      index = skipBlanks(source, index, end);
      code = source.charCodeAt(index);
    }

    // A name line: blanks, a dash, blanks, "name:", a blank, then the name.
    if (code === 45 && index + 1 < end && isBlankCode(source.charCodeAt(index + 1))) {
      const key = skipBlanks(source, index + 1, end);
      if (source.startsWith("name:", key) && key + 5 < end && isBlankCode(source.charCodeAt(key + 5))) {
        const name = clashLineValue(source, start, key + 5, end, true, oddBreaks, clashNameLine);
        if (name !== null) {
          if (current && current.name) nodes.push(current);
          current = { name, type: "hysteria2", server: "", port: "" };
          continue;
        }
      }
    }
    if (!current || !indented) continue;

    // A field line: blanks, a key, a colon, a blank, then the value.
    const keyStart = index;
    let keyEnd = keyStart;
    code = source.charCodeAt(keyEnd);
    while (keyEnd < end && ((code >= 97 && code <= 122) || code === 45 || isKeyCode(code))) {
      keyEnd += 1;
      code = source.charCodeAt(keyEnd);
    }
    if (keyEnd === keyStart || source.charCodeAt(keyEnd) !== 58) continue;
    if (keyEnd + 1 >= end || !isBlankCode(source.charCodeAt(keyEnd + 1))) continue;
    const key = clashKeyAt(source, keyStart, keyEnd);
    if (key === null) continue;
    const value = clashLineValue(source, start, keyEnd + 1, end, false, oddBreaks, clashFieldLine);
    if (value !== null) current[key] = value;
  }
  if (current && current.name) nodes.push(current);
  return nodes;
}

function parseUriProxies(text) {
  const lines = textOf(text)
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line.startsWith("hysteria2://"));
  return lines.map((line, index) => {
    const url = new URL(line);
    const name = decodeURIComponent(url.hash.replace(/^#/, ""));
    const query = url.searchParams;
    return {
      name: name || `节点 ${index + 1}`,
      type: "hysteria2",
      server: url.hostname,
      port: url.port || "443",
      password: decodeURIComponent(url.username),
      obfs: query.get("obfs") ?? "",
      "obfs-password": query.get("obfs-password") ?? "",
      sni: query.get("sni") ?? "",
      "skip-cert-verify": query.get("insecure") === "1" ? "true" : "false",
    };
  });
}

// Reads the node list out of a subscription document: the Clash list when it has one, else hysteria2 URI lines.
function parseSubscription(text) {
  if (typeof text !== "string") throw new TypeError("订阅内容缺失");
  const clashNodes = parseClashProxies(text);
  return clashNodes.length > 0 ? clashNodes : parseUriProxies(text);
}

function parsePlanTitle(value) {
  const text = textOf(value).trim();
  if (!text || text === defaultSubscriptionTitle) return defaultPlanName;
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}
