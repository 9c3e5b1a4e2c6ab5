// The AppleMIDI peer of the network timecode's process test: the pinned rtpmidi package of
// tools/peers, run by Node.js in the peer namespace.
//
//   node timecode_peer.js MODULES REFERENCE_PORT OUTPUT_PORT PTP_OFFSET_NS
//
// Two responder sessions wait for the engine's ports. Their RTP time stamps are the low 32 bits
// of PTP time in ns (the system's clock plus PTP_OFFSET_NS), as peers of the engine
// stamp them. Once the reference port has joined, 25 fps quarter frames go to it; every MIDI
// message the output port sends is reported as hex bytes. It ends by itself after 20 seconds.
'use strict';
const path = require('path');
const [modules, referencePort, outputPort, offset] = process.argv.slice(2);
const rtpmidi = require(path.join(modules, 'rtpmidi'));

rtpmidi.logger.level = 'error';
const base = BigInt(Date.now()) * 1000000n - process.hrtime.bigint() + BigInt(offset);
const ptpNow = () => process.hrtime.bigint() + base;

function say(line) {
  process.stdout.write(`${line}\n`);
}

function session(name, port) {
  const s = rtpmidi.manager.createSession({
    localName: name, bonjourName: name, port: Number(port), published: false,
  });
  // Only the MIDI packets carry PTP stamps: the library's clock exchange does 64-bit arithmetic
  // that a wrapping 32-bit nanosecond count would take negative.
  const ownNow = s.now.bind(s);
  let stamping = false;
  s.now = () => (stamping ? Number(ptpNow() & 0xffffffffn) : ownNow());
  const flush = s.flushQueue.bind(s);
  s.flushQueue = () => {
    stamping = true;
    try {
      flush();
    } finally {
      stamping = false;
    }
  };
  // The library writes the RTP time stamp as a signed 32-bit value: a stamp from 2^31 on is
  // written into the buffer here instead.
  const send = s.sendUdpMessage.bind(s);
  s.sendUdpMessage = (rinfo, message, callback) => {
    if (message.timestamp !== undefined && message.payloadType !== undefined) {
      const stamp = message.timestamp >>> 0;
      const generate = message.generateBuffer.bind(message);
      message.generateBuffer = () => {
        message.timestamp = 0;
        generate();
        message.timestamp = stamp;
        message.buffer.writeUInt32BE(stamp, 4);
        return message;
      };
    }
    send(rinfo, message, callback);
  };
  s.on('ready', () => say(`listening ${name}`));
  return s;
}

const reference = session('peer-reference', referencePort);
reference.on('streamAdded', () => {
  say('reference joined');
  // 01:00:00:00 on, two frames per cycle of eight pieces, one piece every 10 ms.
  let frame = 0;
  let piece = 0;
  setInterval(() => {
    const f = frame % 25;
    const s = Math.floor(frame / 25) % 60;
    const m = Math.floor(frame / 1500) % 60;
    const h = 1;
    const values = [f & 15, f >> 4, s & 15, s >> 4, m & 15, m >> 4, h & 15, (h >> 4) | (1 << 1)];
    reference.sendMessage(reference.now(), [0xf1, (piece << 4) | values[piece]]);
    piece = (piece + 1) % 8;
    if (piece === 0) frame += 2;
  }, 10);
});

const output = session('peer-output', outputPort);
output.on('streamAdded', () => say('output joined'));
output.on('message', (deltaTime, message) => {
  say(`midi ${Array.from(message).map((b) => b.toString(16).padStart(2, '0')).join(' ')}`);
});

setTimeout(() => process.exit(0), 20000);
