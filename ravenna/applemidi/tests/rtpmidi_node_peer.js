// The independent AppleMIDI peer of the node port's network test: the pinned rtpmidi package
// of tools/peers, run by Node.js in the peer namespace, in one of three roles.
//
//   node rtpmidi_node_peer.js MODULES responder LOCAL_PORT
//   node rtpmidi_node_peer.js MODULES initiator LOCAL_PORT REMOTE_ADDRESS REMOTE_PORT
//   node rtpmidi_node_peer.js MODULES stranger BIND_ADDRESS REMOTE_ADDRESS REMOTE_PORT
//
// Responder and initiator report "joined", every MIDI message they get ("midi b0 07 40"), and
// once joined send a control change and a SysEx a few times (bounded). The stranger sends one
// invitation from BIND_ADDRESS and reports the answer's command. Each ends by itself after 30 s.
'use strict';
const path = require('path');
const dgram = require('dgram');
const [modules, role, ...rest] = process.argv.slice(2);

function say(line) {
  process.stdout.write(`${line}\n`);
}
setTimeout(() => process.exit(0), 30000);

if (role === 'stranger') {
  const [bindAddress, remoteAddress, remotePort] = rest;
  const socket = dgram.createSocket('udp4');
  socket.on('message', (m) => {
    say(`answer ${m.toString('latin1', 2, 4)}`);
    process.exit(0);
  });
  socket.bind(0, bindAddress, () => {
    const name = Buffer.from('stranger\0', 'latin1');
    const head = Buffer.alloc(16);
    head.writeUInt16BE(0xffff, 0);
    head.write('IN', 2, 'latin1');
    head.writeUInt32BE(2, 4);
    head.writeUInt32BE(0x12345678, 8);
    head.writeUInt32BE(0x0badcafe, 12);
    socket.send(Buffer.concat([head, name]), Number(remotePort), remoteAddress);
    say('sent');
  });
} else {
  const rtpmidi = require(path.join(modules, 'rtpmidi'));
  rtpmidi.logger.level = 'error';
  const [localPort, remoteAddress, remotePort] = rest;
  const session = rtpmidi.manager.createSession({
    localName: `peer-${role}`,
    bonjourName: `peer-${role}`,
    port: Number(localPort),
    published: false,
  });
  session.on('message', (deltaTime, message) => {
    say(`midi ${Array.from(message).map((b) => b.toString(16).padStart(2, '0')).join(' ')}`);
  });
  session.on('streamAdded', () => {
    say('joined');
    let sent = 0;
    const timer = setInterval(() => {
      session.sendMessage(session.now(), [0xb0, 0x07, 0x40 + sent]);
      session.sendMessage(session.now(), [0xf0, 0x7d, 0x01, 0x02, 0x03, 0x04, 0xf7]);
      if (++sent >= 10) clearInterval(timer);
    }, 200);
  });
  session.on('streamRemoved', () => say('left'));
  session.on('ready', () => {
    say(`listening ${localPort}`);
    if (role === 'initiator') session.connect({ address: remoteAddress, port: Number(remotePort) });
  });
}
