"use strict";

// A web server standing for a site on the internet (or on the LAN): it answers every request with the address the
// request came from and appends one JSON line per request to a log, so a test can tell which way traffic went.
//   node web-server.js LOG_FILE PORT [ADDRESS]
// GET /bytes/N answers N bytes (for download figures). Prints "listening" once ready; ends on SIGTERM.

const fs = require("node:fs");
const http = require("node:http");

const [logFile, portText, listenAddress = "0.0.0.0"] = process.argv.slice(2);
const chunk = Buffer.alloc(1 << 16, 0x61);

const server = http.createServer((request, response) => {
  const from = request.socket.remoteAddress.replace(/^::ffff:/, "");
  const to = request.socket.localAddress.replace(/^::ffff:/, "");
  fs.appendFileSync(logFile, `${JSON.stringify({ to, from, path: request.url, host: request.headers.host || "" })}\n`);
  const bytes = /^\/bytes\/(\d+)$/.exec(request.url);
  if (!bytes) {
    response.writeHead(200, { "content-type": "text/plain", connection: "close" });
    response.end(`from ${from}\n`);
    return;
  }
  let left = Number(bytes[1]);
  response.writeHead(200, { "content-type": "application/octet-stream", "content-length": String(left) });
  const pump = () => {
    while (left > 0) {
      const piece = left >= chunk.length ? chunk : chunk.subarray(0, left);
      left -= piece.length;
      if (!response.write(piece)) return response.once("drain", pump);
    }
    response.end();
  };
  pump();
});
server.listen(Number(portText), listenAddress, () => process.stdout.write("listening\n"));
process.on("SIGTERM", () => process.exit(0));
