// A remote preamp device for the preamp tests: the pinned rtpmidi package of tools/peers, run by
// Node.js in the peer namespace, answering the node's session on LOCAL_PORT.
//
//   node preamp_device.js MODULES LOCAL_PORT MIDI_CHANNEL PRE_CHANNEL GAIN
//
// It reports "joined", every MIDI message it gets ("midi b2 39 0b"), echoes function 7, answers
// the device query (function 10), and once a gain has reached it reports GAIN (tenths of a dB)
// of PRE_CHANNEL as the gain SysEx and the coarse control change, a few times. Ends by itself
// after 30 s.
'use strict';
const path = require('path');
const [modules, localPort, midiChannel, preChannel, gain] = process.argv.slice(2);
const rtpmidi = require(path.join(modules, 'rtpmidi'));
rtpmidi.logger.level = 'error';

function say(line) {
  process.stdout.write(`${line}\n`);
}
setTimeout(() => process.exit(0), 30000);

const channel = Number(midiChannel);
const pre = Number(preChannel);
const g = Number(gain);
const session = rtpmidi.manager.createSession({
  localName: 'preamp-device',
  bonjourName: 'preamp-device',
  port: Number(localPort),
  published: false,
});
let reporting = false;
function report() {
  if (reporting) return;
  reporting = true;
  let sent = 0;
  const timer = setInterval(() => {
    const t = Math.floor(g / 10);
    session.sendMessage(session.now(), [0xf0, 0x42, 0x7f, 0x0a, 0x0d, t, g % 10, 0x00, 0xf7]);
    session.sendMessage(session.now(), [0xb0 | channel, pre * 16 + 9, Math.floor(g / 30)]);
    if (++sent >= 10) clearInterval(timer);
  }, 200);
}
session.on('message', (deltaTime, message) => {
  const bytes = Array.from(message);
  say(`midi ${bytes.map((b) => b.toString(16).padStart(2, '0')).join(' ')}`);
  if ((bytes[0] & 0xf0) !== 0xb0 || bytes.length < 3) return;
  const fn = bytes[1] & 0x0f;
  if (fn === 7) session.sendMessage(session.now(), bytes.slice(0, 3));
  if (fn === 10) session.sendMessage(session.now(), [0xb0 | (bytes[0] & 0x0f), 0x0a, 0x7f]);
  if (fn === 9) report();
});
session.on('streamAdded', () => say('joined'));
session.on('streamRemoved', () => say('left'));
session.on('ready', () => say(`listening ${localPort}`));
