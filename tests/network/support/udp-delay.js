"use strict";

// A UDP relay that holds every datagram from a client for DELAY_MS before passing it on to the target, standing for
// a slow path to a node (the kernels here lack netem). Answers come back at once.
//   node udp-delay.js LISTEN_HOST LISTEN_PORT TARGET_HOST TARGET_PORT DELAY_MS
// Prints "listening" once ready; ends on SIGTERM.

const dgram = require("node:dgram");

const [listenHost, listenPort, targetHost, targetPort, delayMs] = process.argv.slice(2);
const front = dgram.createSocket("udp4");
const upstreams = new Map(); // client "addr:port" -> socket towards the target

function upstreamFor(address, port) {
  const key = `${address}:${port}`;
  let socket = upstreams.get(key);
  if (!socket) {
    socket = dgram.createSocket("udp4");
    socket.on("message", (message) => front.send(message, port, address));
    socket.bind(0, listenHost);
    upstreams.set(key, socket);
  }
  return socket;
}

front.on("message", (message, from) => {
  const upstream = upstreamFor(from.address, from.port);
  setTimeout(() => upstream.send(message, Number(targetPort), targetHost), Number(delayMs));
});
front.bind(Number(listenPort), listenHost, () => process.stdout.write("listening\n"));
process.on("SIGTERM", () => process.exit(0));
